%MCEM_DEMO  Simulate warped curve pairs and fit them by Monte Carlo EM.
%   Simulates N pairs of curves from the model of MCSUMS_FULL (warped B-spline
%   means with one amplitude component per curve, the Y random effect
%   regressed on the X random effect, Gaussian noise), fits the model by
%   Monte Carlo EM (a start with MCSUMS_BASE, then MCSUMS_FULL once per
%   iteration, per-curve posterior covariances from MCPERCURVE), prints the
%   Monte Carlo log likelihood per iteration and a table of true against
%   estimated parameters, and writes PNG figures into the folder FIGDIR
%   (set it before running the script; default: mcem_figures in the current
%   folder).  The compiled modules must be on the path (build/mex).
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
% 400 pairs of 30 points per curve: enough pairs for the estimates to land
% near the truth, few enough points that the prior draws still find each
% pair's posterior (the draws are weighted by the likelihood alone).
N = 400;
[design, truth] = mcem_truth(30, 30);
data = mcem_simulate(design, truth, N);
% Six base-model iterations, then fifty of the full model whose draws grow
% from 2000 to 100000: about a minute.
opts.base = 6;
opts.Mbase = 2000;
opts.full = 50;
opts.M0 = 2000;
opts.Mmax = 100000;
opts.warp_sd = 0.2;
opts.verbose = true;
fprintf('\nSimulated %d curve pairs, %d points per curve, noise sd %.2f (X) and %.2f (Y).\n', ...
    N, numel(design.S), sqrt(truth.S2X), sqrt(truth.S2Y));
fprintf('Monte Carlo EM: %d base-model iterations (mcsums_base), then %d full-model\n', opts.base, opts.full);
fprintf('iterations (mcsums_full) with %d to %d fresh draws.\n\n', opts.M0, opts.Mmax);
fprintf('  iter  model      M   sum log Lik        S2X       S2Y\n');
[p, hist, final] = mcem_fit(data, design, opts);
q = mcem_complete_fit(data, design);
at_truth = mcem_estep(data, design, truth, opts.Mmax);
fprintf('\nLog likelihood at the estimates %.1f, at the true parameters %.1f (%d draws each).\n', ...
    final.loglik, at_truth.loglik, opts.Mmax);
fprintf('\nTrue against estimated parameters (EM: from the curves alone; complete:\n');
fprintf('from the simulated random effects, the sampling error of this data set).\n');
mcem_report(truth, p, q, design);

% Per-curve posterior spread of the random effects (MCPERCURVE): the mean
% posterior standard deviation against the prior one, and how often the true
% effect lies within two posterior standard deviations of the posterior mean.
label = @(name, n) arrayfun(@(j) sprintf('%s(%d)', name, j), 1:n, 'UniformOutput', false);
names = [label('a', design.KX), label('phiX', numel(design.TAUX0)), ...
    label('b', design.KY), label('phiY', numel(design.TAUY0))];
prior_sd = sqrt([diag(p.Sw); diag(p.A * p.Sw * p.A' + p.Se)]);
post_sd = zeros(N, numel(names));
err = [data.W - final.s.Ew, data.V - final.s.Ev];
for i = 1:N
    post_sd(i, :) = sqrt(max(0, [diag(final.covW(:, :, i)); diag(final.covV(:, :, i))]))';
end
fprintf('\nPer-curve posteriors of the random effects (mcpercurve):\n');
fprintf('  %-9s %9s %14s %22s\n', 'effect', 'prior sd', 'mean post. sd', 'true within 2 post. sd');
for k = 1:numel(names)
    fprintf('  %-9s %9.3f %14.3f %21.0f%%\n', names{k}, prior_sd(k), mean(post_sd(:, k)), ...
        100 * mean(abs(err(:, k)) <= 2 * post_sd(:, k)));
end

files = mcem_figures(figdir, data, design, truth, p, hist, final, at_truth.loglik);
fprintf('\nFigures:\n');
for k = 1:numel(files)
    fprintf('  %s\n', files{k});
end
fprintf('\nDone in %.0f s.\n', toc(started));
