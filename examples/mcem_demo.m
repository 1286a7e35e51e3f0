%MCEM_DEMO  Simulate warped curve pairs and fit them by Monte Carlo EM.
%   Simulates 400 pairs of curves (warped B-spline means with one amplitude
%   component per curve, the Y random effect regressed on the X random
%   effect, Gaussian noise) with WARPMC_SIMULATE, fits them with WARPMC_FIT
%   (per-pair importance sampling from adapted proposals, its default),
%   prints true against estimated parameters, and writes the figures of
%   WARPMC_PLOT as PNG files into the folder FIGDIR (set it before running
%   the script; default: mcem_figures in the current folder). The warpmc
%   functions and modules must be on the path (build/mex, or pkg load
%   warpmc), and this folder too (the demo's model, MCEM_TRUTH, the
%   complete-data yardstick, MCEM_COMPLETE_FIT, and its table, MCEM_REPORT).
%
%   The modules write two lines holding 0 on standard output for every
%   draw, a few million here: the demo turns them off first with
%   warpmc_options('quiet', true), which stays set in the session.
warpmc_options('quiet', true);
started = tic;
if ~exist('figdir', 'var')
    figdir = fullfile(pwd, 'mcem_figures');
end
rng(7);

% The model: its structure (ranges, spline bases, reference warping knots,
% numbers of amplitude components) and its true parameters; 400 pairs of 30
% points per curve.
[truth, design] = mcem_truth(30, 30, 400);
data = warpmc_simulate(truth, design);
form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
fprintf('\nSimulated %d curve pairs, %d points per curve, noise sd %.2f (X) and %.2f (Y).\n\n', ...
    design.N, numel(design.S), sqrt(truth.S2X), sqrt(truth.S2Y));

% The fit, from the curves alone: per pair draws from proposals adapted to
% its posterior (the default; the report shows the median ESS/M).
fit = warpmc_fit(data, form, 'stderr', false);

% The yardstick: the estimates from the simulated random effects, as if
% they had been observed (the sampling error of this data set).
complete = mcem_complete_fit(data, form);
% The likelihood at the truth: no EM step, only E-steps whose proposals adapt
% to the posteriors at the true parameters.
at_truth = warpmc_fit(data, truth, 'start', truth, 'maxiter', 1, 'quiet', true, 'adapt', 10, 'ess_target', 0.5, 'stderr', false);
fprintf('\nLog likelihood at the estimates %.1f (s.e. %.1f), at the true parameters %.1f (s.e. %.1f).\n', ...
    fit.loglik, fit.loglik_se, at_truth.loglik, at_truth.loglik_se);
fprintf('Last E-step: %d draws per pair, ESS/M median %.2f (smallest %.2f).\n', ...
    fit.M_last, median(fit.ess_ratio), min(fit.ess_ratio));
fprintf('True against estimated parameters (EM: from the curves; complete: from the effects).\n');
mcem_report(truth, fit.model, complete);

% How well the per-pair posteriors cover the true effects.
sd = @(C) sqrt(max(0, reshape(C(repmat(logical(eye(size(C, 1))), [1 1 size(C, 3)])), size(C, 1), [])'));
inside = abs([data.W - fit.Ew, data.V - fit.Ev]) <= 2 * [sd(fit.covW), sd(fit.covV)];
fprintf('\nTrue effects within 2 posterior sd of the posterior mean: %s%% (per effect).\n', ...
    mat2str(round(100 * mean(inside, 1))));

% The figures.
device = figure_device(figdir);
fprintf('\nFigures:\n');
for what = {'curves', 'aligned', 'means', 'warping', 'loglik'}
    file = fullfile(figdir, [what{1} '.png']);
    h = warpmc_plot(fit, data, what{1}, 'visible', 'off');
    print(h, file, device);
    close(h);
    fprintf('  %s\n', file);
end
fprintf('\nDone in %.0f s.\n', toc(started));
