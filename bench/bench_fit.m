function bench_fit(outdir)
%BENCH_FIT  The fit with adaptive draws against the fit with prior draws.
%   BENCH_FIT(OUTDIR) runs both fits of WARPMC_FIT on the same data sets in
%   one session, on the same threads, and writes OUTDIR/fit.csv with one row
%   per data set and fit, after printing the table:
%   - demo: the demo's data (400 pairs, examples/mcem_demo.m), with the
%     demo's former settings for prior draws (M0 2000, Mmax 100000) and the
%     defaults for adaptive ones; the seconds of the whole fit, its stop, the
%     median ESS/M of the last E-step, the log likelihood's standard error
%     there, and the log likelihood at the estimates evaluated again with
%     100 times the last E-step's draws per pair (from the fit's proposals,
%     in chunks), which shows how far off the fit's own figure is;
%   - four simulated scenarios of other shapes: grids of 25 and 45 points,
%     two amplitude components per curve, low noise, and the base model
%     (warping only): the coverage of the true effects by Ew +- 2 posterior
%     sd (nominal 95.4%; of all effects, of the warping coordinates, and of
%     all effects by the posteriors at the true parameters), the noise
%     variances against the complete-data estimates (MCEM_COMPLETE_FIT), the
%     stop;
%   - a handwriting-like case: 20 pairs of 201 points, little phase
%     variation, low noise, fitted without options.
%   The modules run on the threads that warpmc_options sets (the
%   environment's WARPMC_NUM_THREADS, or all).
if nargin < 1
    outdir = pwd;
end
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'examples'));
warpmc_options('quiet', true);
if ~exist(outdir, 'dir')
    mkdir(outdir);
end
rows = {};

% The demo's data.
rng(7);
[truth, design] = mcem_truth(30, 30, 400);
data = warpmc_simulate(truth, design);
form = strip(truth);
old = {'draws', 'prior', 'M0', 2000, 'Mmax', 100000, 'maxiter', 60};
for run = {{'prior', old}, {'adaptive', {}}}
    [name, args] = run{1}{:};
    randn('state', 11);
    t0 = tic;
    fit = warpmc_fit(data, form, 'quiet', true, 'stderr', false, args{:});
    secs = toc(t0);
    ref = reevaluate(fit, data, 100);
    r = summary('demo', name, fit, secs, data, truth, []);
    r.loglik_100x = ref.loglik;
    r.loglik_100x_se = ref.loglik_se;
    r.M_100x = ref.M;
    rows{end + 1} = r;
end
fprintf('demo: the adaptive fit took %.2f s, the prior-draw fit %.2f s: %.1f times faster\n', ...
    rows{end}.seconds, rows{end - 1}.seconds, rows{end - 1}.seconds / rows{end}.seconds);

% Simulated scenarios.
for sc = {'grids', 'two components', 'low noise', 'base model'}
    [truth, design] = scenario(sc{1});
    randn('state', 21); rand('state', 21);
    data = warpmc_simulate(truth, design);
    form = strip(truth);
    complete = mcem_complete_fit(data, form);
    for run = {{'prior', {'draws', 'prior'}}, {'adaptive', {}}}
        [name, args] = run{1}{:};
        randn('state', 12);
        t0 = tic;
        fit = warpmc_fit(data, form, 'quiet', true, 'stderr', false, args{:});
        rows{end + 1} = summary(sc{1}, name, fit, toc(t0), data, truth, complete);
    end
end

% Handwriting-like: few pairs, long curves, little phase variation.
[truth, design] = scenario('handwriting');
randn('state', 31); rand('state', 31);
data = warpmc_simulate(truth, design);
form = strip(truth);
complete = mcem_complete_fit(data, form);
for run = {{'prior', {'draws', 'prior'}}, {'adaptive', {}}}
    [name, args] = run{1}{:};
    randn('state', 13);
    t0 = tic;
    fit = warpmc_fit(data, form, 'quiet', true, 'stderr', false, args{:});
    rows{end + 1} = summary('handwriting', name, fit, toc(t0), data, truth, complete);
end

write_table(rows, fullfile(outdir, 'fit.csv'));
end

function form = strip(model)
form = rmfield(model, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
end

function r = summary(set, draws, fit, secs, data, truth, complete)
% One row of the table.
r = struct('set', set, 'draws', draws, 'seconds', secs, 'iterations', fit.iterations, ...
    'converged', fit.converged, 'stop', fit.stop, 'M_last', NaN, 'ess_ratio_median', NaN, ...
    'ess_ratio_min', NaN, 'loglik', fit.loglik, 'loglik_se', fit.loglik_se, ...
    'loglik_100x', NaN, 'loglik_100x_se', NaN, 'M_100x', NaN, 'coverage', NaN, ...
    'coverage_min', NaN, 'coverage_warp', NaN, 'coverage_at_truth', NaN, 'S2X_ratio', NaN, 'S2Y_ratio', NaN);
if isempty(fit.Ew) || isempty(fit.covW)
    return;
end
r.M_last = fit.trace.M(end);
if isfield(fit, 'M_last')
    r.M_last = fit.M_last;
end
r.ess_ratio_median = median(fit.ess / r.M_last);
r.ess_ratio_min = min(fit.ess / r.M_last);
psd = @(C) sqrt(max(0, reshape(C(repmat(logical(eye(size(C, 1))), [1 1 size(C, 3)])), size(C, 1), [])'));
inside = abs([data.W - fit.Ew, data.V - fit.Ev]) <= 2 * [psd(fit.covW), psd(fit.covV)];
r.coverage = mean(inside(:));
r.coverage_min = min(mean(inside, 1));
% The warping coordinates alone: amplitude scores are identified only up to
% a rotation of the components (two per curve) and, with little noise, their
% posterior sd is below the error of the estimated components, which the
% posterior at the estimates does not carry.
KX = size(fit.model.Cx, 2);
KY = size(fit.model.Cy, 2);
warp = [false(1, KX), true(1, size(fit.Ew, 2) - KX), false(1, KY), true(1, size(fit.Ev, 2) - KY)];
r.coverage_warp = mean(mean(inside(:, warp)));
% The sampler itself: coverage by the posteriors at the true parameters
% (proposals adapted there, no EM step).
if strcmp(draws, 'adaptive')
    t = warpmc_fit(data, truth, 'start', truth, 'maxiter', 1, 'quiet', true, 'adapt', 10, 'ess_target', 0.5, 'stderr', false);
    at = abs([data.W - t.Ew, data.V - t.Ev]) <= 2 * [psd(t.covW), psd(t.covV)];
    r.coverage_at_truth = mean(at(:));
end
if ~isempty(complete)
    r.S2X_ratio = fit.model.S2X / complete.S2X;
    r.S2Y_ratio = fit.model.S2Y / complete.S2Y;
end
fprintf('%-15s %-8s %7.2f s %3d it  ESS/M %.4f  loglik %10.2f (%.2f)  cover %.3f (min %.3f, warp %.3f, at truth %.3f)  S2 %.3f %.3f  %s\n', ...
    set, draws, secs, fit.iterations, r.ess_ratio_median, r.loglik, r.loglik_se, r.coverage, ...
    r.coverage_min, r.coverage_warp, r.coverage_at_truth, r.S2X_ratio, r.S2Y_ratio, fit.stop);
fflush(stdout);
end

function ref = reevaluate(fit, data, times)
% The log likelihood at the fit's estimates with TIMES the last E-step's
% draws per pair from the fit's proposals (for a prior-draw fit, 20000 per
% pair from proposals adapted at its estimates), in chunks of at most 20000
% draws per pair: per pair the mean of the chunks' likelihoods.
p = fit.model;
P = fit.proposal;
M = fit.trace.M(end);
total = times * M;
if isempty(P)
    % Prior draws: proposals adapted at the estimates, and 20000 draws per
    % pair (100 times the prior fit's last M would be 10^7 per pair).
    a = warpmc_fit(data, p, 'start', p, 'maxiter', 1, 'quiet', true, 'adapt', 10, 'ess_target', 0.5, 'stderr', false);
    P = a.proposal;
    total = 20000;
elseif isfield(fit, 'M_last')
    total = times * fit.M_last;
end
chunk = min(total, 20000);
n = ceil(total / chunk);
L = zeros(size(data.X, 1), n);
S = L;
for k = 1:n
    E = warpmc_estep(p, data, struct('proposal', P, 'M', chunk));
    L(:, k) = E.diagnostics.loglik;
    S(:, k) = E.diagnostics.loglik_se;
end
m = max(L, [], 2);
pair = m + log(mean(exp(L - m), 2));
% The chunks' standard errors of their log likelihoods, on the likelihood
% scale, averaged.
se = sqrt(sum((exp(L - pair) .* S).^2, 2)) / n;
ref = struct('loglik', sum(pair), 'loglik_se', sqrt(sum(se.^2)), 'M', n * chunk);
fprintf('  re-evaluated with %d draws per pair: %.2f (%.2f), the fit''s own %.2f (%.2f)\n', ...
    ref.M, ref.loglik, ref.loglik_se, fit.loglik, fit.loglik_se);
fflush(stdout);
end

function [truth, design] = scenario(name)
% The simulated scenarios: the demo's model changed in one respect each.
[truth, design] = mcem_truth(30, 30, 200);
u = linspace(0, 1, 401)';
bump = @(c, s) exp(-((u - c) / s).^2);
B = warpmc_bspline(u, 4, 7, [0 1]);
switch name
    case 'grids'
        design = struct('S', linspace(0, 1, 25), 'T', linspace(0, 1, 45), 'N', 200);
    case 'two components'
        truth.KX = 2; truth.KY = 2;
        truth.Cx = [truth.Cx, B \ (0.35 * bump(0.65, 0.1))];
        truth.Cy = [truth.Cy, B \ (0.3 * bump(0.35, 0.1))];
        w = truth.Sw;
        truth.Sw = blkdiag(1, w);
        truth.Sw = truth.Sw([2 1 3 4], [2 1 3 4]);
        a = truth.A;
        truth.A = zeros(4);
        truth.A([1 3 4], [1 3 4]) = a;
        truth.A(2, 2) = 0.6;
        se = diag(truth.Se);
        truth.Se = diag([se(1); 1 - 0.36; se(2:3)]);
    case 'low noise'
        truth.S2X = 0.05^2;
        truth.S2Y = 0.04^2;
    case 'base model'
        truth.KX = 0; truth.KY = 0;
        truth.Cx = zeros(11, 0); truth.Cy = zeros(11, 0);
        truth.Sw = truth.Sw(2:3, 2:3);
        truth.A = truth.A(2:3, 2:3);
        truth.Se = truth.Se(2:3, 2:3);
    case 'handwriting'
        % Pen coordinates over time: rich curves on 15 knots, three warping
        % knots with little phase variation (sd 0.05), noise sd 0.05.
        truth = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 15, 'NKT', 15, 'ORS', 4, 'ORT', 4, ...
            'TAUX0', [0.25 0.5 0.75], 'TAUY0', [0.25 0.5 0.75], 'KX', 1, 'KY', 1);
        B = warpmc_bspline(u, 4, 15, [0 1]);
        truth.MX = B \ (sin(6 * pi * u) .* (1 + u) + 0.8 * bump(0.4, 0.05));
        truth.MY = B \ (cos(4 * pi * u) + 0.6 * bump(0.7, 0.05));
        truth.Cx = B \ (0.2 * sin(2 * pi * u));
        truth.Cy = B \ (0.2 * cos(2 * pi * u));
        truth.S2X = 0.05^2;
        truth.S2Y = 0.05^2;
        truth.Sw = blkdiag(1, 0.05^2 * eye(3));
        truth.A = blkdiag(0.5, 0.8 * eye(3));
        truth.Se = blkdiag(0.75, 0.02^2 * eye(3));
        design = struct('S', linspace(0, 1, 201), 'T', linspace(0, 1, 201), 'N', 20);
end
end

function write_table(rows, file)
f = fopen(file, 'w');
names = fieldnames(rows{1});
fprintf(f, '%s\n', strjoin(names', ','));
for k = 1:numel(rows)
    vals = cell(1, numel(names));
    for j = 1:numel(names)
        v = rows{k}.(names{j});
        if ischar(v)
            vals{j} = ['"' strrep(v, '"', '''') '"'];
        else
            vals{j} = sprintf('%.6g', v);
        end
    end
    fprintf(f, '%s\n', strjoin(vals, ','));
end
fclose(f);
fprintf('wrote %s\n', file);
end
