function stderr_coverage(which, reps, seed0, out, varargin)
%STDERR_COVERAGE  Coverage of the nominal 95% intervals of warpmc_stderr.
%   STDERR_COVERAGE(WHICH, REPS, SEED0, OUT) simulates REPS data sets from
%   the model WHICH ('base': one warping knot per axis, no amplitude
%   components, 100 pairs of 15 points; 'full': one component and one
%   warping knot per axis, 100 pairs of 15 points), fits each with
%   warpmc_fit, adds warpmc_stderr, and saves per replication to the file
%   OUT: the estimates, standard errors and truth of S2X, S2Y, diag(Sw),
%   diag(Se) (est, se, t), the interval bounds of fit.interval for them
%   (lower, upper), and the Newton step I^-1 g from the estimates, g the
%   total score of the information (step: near 0 at a maximum, so a step
%   of the order of se says the fit stopped short of it). Seeds SEED0 + 1
%   .. SEED0 + REPS. STDERR_COVERAGE(..., NAME, VALUE) passes options to
%   warpmc_fit (e.g. 'tol', 0.05). Run several at once and join the files
%   with STDERR_COVERAGE_REPORT (not part of the tests: minutes). The
%   models are those of STDERR_MODELS.
warpmc_options('quiet', true);
warning('off', 'warpmc_stderr:information');
warning('off', 'warpmc_fit:Mmax');
[truth, M] = stderr_models(which);
form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
t = [truth.S2X, truth.S2Y, diag(truth.Sw)', diag(truth.Se)'];
names = parameter_names(truth);
est = zeros(reps, numel(t)); se = est; step = est; lower = est; upper = est; secs = zeros(reps, 1);
for r = 1:reps
    randn('state', seed0 + r); rand('state', seed0 + r);
    data = warpmc_simulate(truth, struct('S', linspace(0, 1, 15), 'T', linspace(0, 1, 15), 'N', 100));
    tic;
    fit = warpmc_fit(data, form, 'quiet', true, 'M0', 500, 'Mmax', 4000, 'maxiter', 40, 'stderr', false, varargin{:});
    fit = warpmc_stderr(fit, data, 'M', M);
    secs(r) = toc;
    est(r, :) = [fit.model.S2X, fit.model.S2Y, diag(fit.model.Sw)', diag(fit.model.Se)'];
    se(r, :) = [fit.se.S2X, fit.se.S2Y, diag(fit.se.Sw)', diag(fit.se.Se)'];
    k = cellfun(@(n) find(strcmp(fit.names, n)), names);
    s = fit.cov * sum(fit.information.scores, 1)';
    step(r, :) = s(k)';
    if isfield(fit, 'interval')
        lower(r, :) = fit.interval.lower(k)';
        upper(r, :) = fit.interval.upper(k)';
    else
        lower(r, :) = est(r, :) - 1.96 * se(r, :);
        upper(r, :) = est(r, :) + 1.96 * se(r, :);
    end
    save('-binary', out, 'est', 'se', 't', 'step', 'lower', 'upper', 'secs', 'r');
end
end

function names = parameter_names(p)
% The names of S2X, S2Y, diag(Sw), diag(Se) in the parameter vector.
pe = size(p.Sw, 1);
pw = size(p.Se, 1);
names = [{'S2X', 'S2Y'}, arrayfun(@(j) sprintf('Sw(%d,%d)', j, j), 1:pe, 'UniformOutput', false), ...
    arrayfun(@(j) sprintf('Se(%d,%d)', j, j), 1:pw, 'UniformOutput', false)];
end
