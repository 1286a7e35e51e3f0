function stderr_coverage(which, reps, seed0, out)
%STDERR_COVERAGE  Coverage of the nominal 95% intervals of warpmc_stderr.
%   STDERR_COVERAGE(WHICH, REPS, SEED0, OUT) simulates REPS data sets from
%   the model WHICH ('base': one warping knot per axis, no amplitude
%   components, 100 pairs of 15 points; 'full': one component and one
%   warping knot per axis, 100 pairs of 15 points), fits each with
%   warpmc_fit, adds warpmc_stderr, and saves per replication the
%   estimates, standard errors and truth of S2X, S2Y, diag(Sw), diag(Se) to
%   the file OUT. Seeds SEED0 + 1 .. SEED0 + REPS. Run several at once and
%   join the files with STDERR_COVERAGE_REPORT (not part of the tests:
%   minutes). The models are those of STDERR_MODELS.
warpmc_options('quiet', true);
warning('off', 'warpmc_stderr:information');
[truth, M] = stderr_models(which);
form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
t = [truth.S2X, truth.S2Y, diag(truth.Sw)', diag(truth.Se)'];
est = zeros(reps, numel(t)); se = est; secs = zeros(reps, 1);
for r = 1:reps
    randn('state', seed0 + r); rand('state', seed0 + r);
    data = warpmc_simulate(truth, struct('S', linspace(0, 1, 15), 'T', linspace(0, 1, 15), 'N', 100));
    tic;
    fit = warpmc_fit(data, form, 'quiet', true, 'M0', 500, 'Mmax', 4000, 'maxiter', 40, 'stderr', false);
    fit = warpmc_stderr(fit, data, 'M', M);
    secs(r) = toc;
    est(r, :) = [fit.model.S2X, fit.model.S2Y, diag(fit.model.Sw)', diag(fit.model.Se)'];
    se(r, :) = [fit.se.S2X, fit.se.S2Y, diag(fit.se.Sw)', diag(fit.se.Se)'];
    save('-binary', out, 'est', 'se', 't', 'secs', 'r');
end
end
