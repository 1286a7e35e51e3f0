% The whole fit: curve pairs simulated from the model by warpmc_simulate are
% fitted by warpmc_fit (mcsums_base for the start, mcsums_full per iteration,
% mcpercurve at the end). The yardstick is the estimate from the complete
% data (the simulated effects as if observed, examples/mcem_complete_fit.m):
% its error is the sampling error of the data set, and the EM estimate, which
% sees only the curves, must come within stated margins of it. The margins
% are the sampling error of N pairs (about 1/sqrt(N) relative for variances,
% sqrt(Se(r,r) / (N Sw(c,c))) for A(r,c)), widened for the effects being
% unobserved and for the Monte Carlo error; a wrong sum or a wrong update (a
% transposed A, a missing factor) exceeds them.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples'));
rand ('seed', 11); randn ('seed', 11);
N = 200;
[truth, design] = mcem_truth (30, 30, N);
data = warpmc_simulate (truth, design);
form = rmfield (truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
fit = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'maxiter', 40, 'base_iterations', 4);
q = mcem_complete_fit (data, form);
p = fit.model;

u = linspace (0, 1, 401)';
B = warpmc_bspline (u, 4, 7, [0 1]);
rel = @(e, t) norm (B * (e - t)) / norm (B * t);
check = @(ok, what) assert (ok, 'EM fit: %s', what);
curves = {'MX', 0.05; 'MY', 0.04; 'Cx', 0.25; 'Cy', 0.2};
for k = 1:rows (curves)
  [f, margin] = curves{k, :};
  check (rel (p.(f), truth.(f)) < rel (q.(f), truth.(f)) + margin, ...
         sprintf ('%s off by %.3f, complete data %.3f', f, rel (p.(f), truth.(f)), rel (q.(f), truth.(f))));
end
for f = {'S2X', 'S2Y'}
  check (abs (p.(f{1}) - truth.(f{1})) < abs (q.(f{1}) - truth.(f{1})) + 0.06 * truth.(f{1}), ...
         sprintf ('%s %.4f, complete data %.4f, true %.4f', f{1}, p.(f{1}), q.(f{1}), truth.(f{1})));
end
sd = sqrt (diag (truth.Sw));
check (all (all (abs (p.Sw - truth.Sw) <= abs (q.Sw - truth.Sw) + 0.3 * (sd * sd'))), ...
       sprintf ('Sw off by %s', mat2str (p.Sw - truth.Sw, 3)));
tolA = 5 * sqrt (diag (truth.Se) * (1 ./ diag (truth.Sw))' / N);
check (all (all (abs (p.A - truth.A) <= abs (q.A - truth.A) + tolA)), sprintf ('A off by %s', mat2str (p.A - truth.A, 3)));
check (all (abs (diag (p.Se) ./ diag (truth.Se) - 1) < abs (diag (q.Se) ./ diag (truth.Se) - 1) + 0.6), ...
       sprintf ('Se %s, true %s', mat2str (diag (p.Se)', 3), mat2str (diag (truth.Se)', 3)));

% The likelihood: it rises from the start of the full model, and ends at the
% level of the true parameters (the estimates maximise it up to Monte Carlo
% noise; the prior draws at the truth, many as they are, err low).
full = find (strcmp (fit.trace.stage, 'full'));
ll = fit.trace.loglik(full);
check (mean (ll(end-2:end)) > ll(1) + 100, sprintf ('log likelihood from %.1f to %.1f', ll(1), mean (ll(end-2:end))));
at_truth = warpmc_estep (truth, data, 20000);
se = sqrt (fit.loglik_se^2 + at_truth.loglik_se^2);
if (isnan (se))
  se = 5;
end
check (fit.loglik > at_truth.loglik - 3 * se, ...
       sprintf ('log likelihood %.1f at the estimates, %.1f at the truth', fit.loglik, at_truth.loglik));

% The result: per-pair posteriors that cover the true effects about as often
% as they should, and draws within their bounds.
psd = @(C) sqrt (max (0, reshape (C(repmat (logical (eye (rows (C))), [1 1 size(C, 3)])), rows (C), [])'));
inside = abs ([data.W - fit.Ew, data.V - fit.Ev]) <= 2 * [psd(fit.covW), psd(fit.covV)];
% (1200 effects at a nominal 95.4%, 200 per effect: a binomial error of
% 1.5% per effect; a covariance about the wrong centre or of the wrong
% effect misses by far.)
check (all (mean (inside) > 0.88) && mean (inside(:)) < 0.99, sprintf ('coverage %s', mat2str (mean (inside), 2)));
% (adaptation rounds may take up to 10 Mmax draws per pair)
check (all (fit.M >= fit.options.M0 & fit.M <= 10 * fit.options.Mmax), 'M outside [M0, 10 Mmax]');
check (numel (fit.ess) == N && size (fit.covVW, 3) == N, 'per-pair results');
