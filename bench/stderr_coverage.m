function stderr_coverage(which, reps, seed0, out)
%STDERR_COVERAGE  Coverage of the nominal 95% intervals of warpmc_stderr.
%   STDERR_COVERAGE(WHICH, REPS, SEED0, OUT) simulates REPS data sets from
%   the model WHICH ('base': one warping knot per axis, no amplitude
%   components, 100 pairs of 15 points; 'full': one component and one
%   warping knot per axis, 100 pairs of 15 points), fits each with
%   warpmc_fit, adds warpmc_stderr, and saves per replication the
%   estimates, standard errors and truth of S2X, S2Y, diag(Sw), diag(Se) to
%   the file OUT. Seeds SEED0 + 1 .. SEED0 + REPS. Run several at once and
%   join the files for the coverage (not part of the tests: minutes).
warpmc_options('quiet', true);
warning('off', 'warpmc_stderr:information');
switch which
    case 'base'
        truth = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 1, 'NKT', 1, 'ORS', 3, 'ORT', 3, ...
            'TAUX0', 0.45, 'TAUY0', 0.55, 'KX', 0, 'KY', 0);
        truth.MX = [0; 1.5; -1; 0.5]; truth.MY = [1; -0.5; 1.2; 0];
        truth.Cx = zeros(4, 0); truth.Cy = zeros(4, 0);
        truth.S2X = 0.04; truth.S2Y = 0.03; truth.Sw = 0.05; truth.A = 0.6; truth.Se = 0.02;
        M = 500;
    case 'full'
        truth = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
            'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 1);
        truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
        truth.Cx = [0 0.5 0.5 0 0 0 0]'; truth.Cy = [0 0 0 0.4 0.4 0 0]';
        truth.S2X = 0.02; truth.S2Y = 0.02;
        truth.Sw = [1 0; 0 0.1]; truth.A = [0.5 0; 0 0.7]; truth.Se = diag([0.75 0.05]);
        M = 1000;
end
form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
t = [truth.S2X, truth.S2Y, diag(truth.Sw)', diag(truth.Se)'];
est = zeros(reps, numel(t)); se = est; secs = zeros(reps, 1);
for r = 1:reps
    randn('state', seed0 + r); rand('state', seed0 + r);
    data = warpmc_simulate(truth, struct('S', linspace(0, 1, 15), 'T', linspace(0, 1, 15), 'N', 100));
    tic;
    fit = warpmc_fit(data, form, 'quiet', true, 'M0', 500, 'Mmax', 4000, 'maxiter', 40);
    fit = warpmc_stderr(fit, data, 'M', M);
    secs(r) = toc;
    est(r, :) = [fit.model.S2X, fit.model.S2Y, diag(fit.model.Sw)', diag(fit.model.Se)'];
    se(r, :) = [fit.se.S2X, fit.se.S2Y, diag(fit.se.Sw)', diag(fit.se.Se)'];
    save('-binary', out, 'est', 'se', 't', 'secs', 'r');
end
end
