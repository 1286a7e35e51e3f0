function r = mcem_missing(R, share, N, seeds)
%MCEM_MISSING  How well a fit with missing points recovers the mean curves.
%   R = MCEM_MISSING(REPS, SHARE, N) simulates REPS data sets of N curve
%   pairs from the model of MCEM_TRUTH (30 points per curve), fits each twice
%   with WARPMC_FIT (its default draws, 40 iterations at most): once complete, once with a share SHARE of the points
%   dropped at random (the same curves: WARPMC_SIMULATE drops points with
%   rand after every randn). For both it also computes the complete-data
%   estimate (the effects as if observed, MCEM_COMPLETE_FIT) of the points
%   the fit saw. The error of a mean curve is its relative L2 distance from
%   the true one on [0, 1]. R holds per replication (rows) the errors of MX
%   and MY: full (fit to all points), missing (fit with points dropped),
%   and the complete-data errors full_cd and missing_cd; and seeds. It
%   prints each replication and then the mean errors with their Monte Carlo
%   standard errors and the ratio missing / full with its delta-method
%   standard error. Defaults: REPS = 10, SHARE = 0.1, N = 200; SEEDS
%   (default 1:REPS) sets the generators per replication.
if nargin < 1, R = 10; end
if nargin < 2, share = 0.1; end
if nargin < 3, N = 200; end
if nargin < 4, seeds = 1:R; end
u = linspace(0, 1, 401)';
B = warpmc_bspline(u, 4, 7, [0 1]);
rel = @(e, t) norm(B * (e(:) - t(:))) / norm(B * t(:));
opts = {'quiet', true, 'maxiter', 40, 'base_iterations', 4};
r = struct('full', zeros(R, 2), 'missing', zeros(R, 2), 'full_cd', zeros(R, 2), 'missing_cd', zeros(R, 2), ...
           'seeds', seeds(:), 'converged', false(R, 2), 'share', share, 'N', N);
for k = 1:R
    [truth, design] = mcem_truth(30, 30, N);
    form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
    randn('seed', seeds(k));
    full = warpmc_simulate(truth, design);
    randn('seed', seeds(k));
    rand('seed', seeds(k));
    design.missing = share;
    part = warpmc_simulate(truth, design);
    randn('seed', 1000 + seeds(k));
    f = warpmc_fit(full, form, opts{:});
    randn('seed', 1000 + seeds(k));
    g = warpmc_fit(part, form, opts{:});
    qf = mcem_complete_fit(full, form);
    qg = mcem_complete_fit(part, form);
    r.full(k, :) = [rel(f.model.MX, truth.MX), rel(f.model.MY, truth.MY)];
    r.missing(k, :) = [rel(g.model.MX, truth.MX), rel(g.model.MY, truth.MY)];
    r.full_cd(k, :) = [rel(qf.MX, truth.MX), rel(qf.MY, truth.MY)];
    r.missing_cd(k, :) = [rel(qg.MX, truth.MX), rel(qg.MY, truth.MY)];
    r.converged(k, :) = [f.converged, g.converged];
    fprintf('rep %2d (seed %d, %.1f%% dropped): MX %.4f / %.4f (complete data %.4f / %.4f), MY %.4f / %.4f (%.4f / %.4f)\n', ...
            k, seeds(k), 100 * mean([part.dropx(:); part.dropy(:)]), r.full(k, 1), r.missing(k, 1), ...
            r.full_cd(k, 1), r.missing_cd(k, 1), r.full(k, 2), r.missing(k, 2), r.full_cd(k, 2), r.missing_cd(k, 2));
    if exist('OCTAVE_VERSION', 'builtin')
        fflush(stdout);
    end
end
names = {'MX', 'MY'};
for c = 1:2
    a = r.full(:, c);
    b = r.missing(:, c);
    ratio = mean(b) / mean(a);
    % Delta method for a ratio of means of paired replications.
    C = cov([a, b]) / R;
    se = ratio * sqrt(C(2, 2) / mean(b)^2 + C(1, 1) / mean(a)^2 - 2 * C(1, 2) / (mean(a) * mean(b)));
    fprintf(['%s: error full %.4f (MC s.e. %.4f), %g%% missing %.4f (%.4f); ratio of means %.3f (s.e. %.3f); ' ...
             'per-replication ratio median %.3f, max %.3f; complete-data errors %.4f and %.4f\n'], ...
            names{c}, mean(a), std(a) / sqrt(R), 100 * share, mean(b), std(b) / sqrt(R), ratio, se, ...
            median(b ./ a), max(b ./ a), mean(r.full_cd(:, c)), mean(r.missing_cd(:, c)));
end
end
