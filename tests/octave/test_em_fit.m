% End-to-end check that the three modules compute the sums a Monte Carlo EM
% fit needs: curve pairs simulated from the model (by the example's own
% implementation of it in examples/) are fitted with the example's EM, which
% calls mcsums_base for its start, mcsums_full once per iteration and
% mcpercurve at the end.  The estimates must land near the true parameters,
% within tolerances that a wrong sum or a wrong update (a transposed A, a
% missing factor) exceeds, and the Monte Carlo log likelihood must reach the
% level of the true parameters.  A small version of examples/mcem_demo.m.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples'));

% The example's model is the modules' model: for one curve pair and a single
% draw, the sums of mcsums_full are the draw's own design products and
% residuals as the example's spline, Jupp and warping code computes them.
rng (3);
[design, truth] = mcem_truth (30, 30);
one = mcem_simulate (design, truth, 1);
for trial = 1:5
  [s, draws] = mcem_estep (one, design, truth, 1);
  w = draws.Zmc; v = draws.Wmc;
  [fx, sx] = mcem_curve (design.S, design.RNGS, design.NKS, design.ORS, design.TAUX0, ...
                         truth.MX + truth.Cx * w(1), w(2:end));
  [fy, ty] = mcem_curve (design.T, design.RNGT, design.NKT, design.ORT, design.TAUY0, ...
                         truth.MY + truth.Cy * v(1), v(2:end));
  Bx = mcem_bspline (sx, design.RNGS, design.NKS, design.ORS);
  By = mcem_bspline (ty, design.RNGT, design.NKT, design.ORT);
  x = one.X(:); y = one.Y(:);
  expect_close (s.SumBBx, Bx' * Bx, 1e-12, 'model: SumBBx');
  expect_close (s.SumBRx, Bx' * (x - Bx * truth.Cx * w(1)), 1e-12, 'model: SumBRx');
  expect_close (s.SumRSSx, sum ((x - fx).^2), 1e-12, 'model: SumRSSx');
  expect_close (s.SumBBZx, w(1)^2 * (Bx' * Bx), 1e-12, 'model: SumBBZx');
  expect_close (s.SumBRZx, w(1) * Bx' * (x - Bx * truth.MX), 1e-12, 'model: SumBRZx');
  expect_close (s.SumBBy, By' * By, 1e-12, 'model: SumBBy');
  expect_close (s.SumRSSy, sum ((y - fy).^2), 1e-12, 'model: SumRSSy');
  expect_close (s.SumBRZy, v(1) * By' * (y - By * truth.MY), 1e-12, 'model: SumBRZy');
end

% The fit.
rng (11);
N = 200;
data = mcem_simulate (design, truth, N);
opts = struct ('base', 4, 'Mbase', 1000, 'full', 45, 'M0', 1000, 'Mmax', 8000, ...
               'warp_sd', 0.2, 'verbose', false);
[p, hist, final] = mcem_fit (data, design, opts);

% mcpercurve on the draws of the last E-step weights them as mcsums_full
% does: its per-curve moments add up to that call's sums.
expect_close (sum (final.ZZ, 3), final.s.SumWW, 1e-10, 'mcpercurve ZZmc against SumWW');
expect_close (sum (final.WZ, 3), final.s.SumVW, 1e-10, 'mcpercurve WZmc against SumVW');
% With X and Y exchanged it weights the draws alike: its cross moments are
% the transposed slices.
expect_close (final.WV, permute (final.WZ, [2 1 3]), 1e-12, 'mcpercurve with X and Y exchanged');
% The quadratic form in invSw is the trace of invSw times SumWW.
expect_close (final.s.SumQW, trace (p.Sw \ final.s.SumWW), 1e-10, 'SumQW against SumWW');

% Tolerances: the sampling error of N curve pairs (about 1/sqrt(N) relative
% for variances, sqrt(Se(r,r) / (N Sw(c,c))) for A(r,c) were the effects
% observed), widened for the effects being unobserved and for the Monte Carlo
% error; on ten simulated data sets the errors stayed within two thirds of them.
u = linspace (0, 1, 401)';
B = mcem_bspline (u, design.RNGS, design.NKS, design.ORS);
rel = @(e, t) norm (B * (e - t)) / norm (B * t);
check = @(ok, what) assert (ok, 'EM fit: %s', what);
check (rel (p.MX, truth.MX) < 0.1, sprintf ('mean X curve off by %.3f', rel (p.MX, truth.MX)));
check (rel (p.MY, truth.MY) < 0.06, sprintf ('mean Y curve off by %.3f', rel (p.MY, truth.MY)));
check (rel (p.Cx, truth.Cx) < 0.35, sprintf ('X component off by %.3f', rel (p.Cx, truth.Cx)));
check (rel (p.Cy, truth.Cy) < 0.3, sprintf ('Y component off by %.3f', rel (p.Cy, truth.Cy)));
check (abs (p.S2X / truth.S2X - 1) < 0.1, sprintf ('S2X %.4f, true %.4f', p.S2X, truth.S2X));
check (abs (p.S2Y / truth.S2Y - 1) < 0.1, sprintf ('S2Y %.4f, true %.4f', p.S2Y, truth.S2Y));
sd = sqrt (diag (truth.Sw));
tolSw = 0.4 * (sd * sd');
check (all (all (abs (p.Sw - truth.Sw) <= tolSw)), sprintf ('Sw off by %s', mat2str (p.Sw - truth.Sw, 3)));
tolA = 6 * sqrt (diag (truth.Se) * (1 ./ diag (truth.Sw))' / N);
check (all (all (abs (p.A - truth.A) <= tolA)), sprintf ('A off by %s', mat2str (p.A - truth.A, 3)));
check (all (abs (diag (p.Se) ./ diag (truth.Se) - 1) < 0.75), ...
       sprintf ('Se %s, true %s', mat2str (diag (p.Se)', 3), mat2str (diag (truth.Se)', 3)));

% The log likelihood rises from the start of the full model and ends at the
% level of the true parameters (the estimates maximise it up to Monte Carlo
% noise), with the same number of draws.
fitted = strcmp (hist.model, 'full');
ll = hist.loglik(fitted);
check (mean (ll(end-2:end)) > ll(1) + 100, sprintf ('log likelihood from %.1f to %.1f', ll(1), mean (ll(end-2:end))));
at_truth = mcem_estep (data, design, truth, opts.Mmax);
check (final.loglik > at_truth.loglik - 15, ...
       sprintf ('log likelihood %.1f at the estimates, %.1f at the truth', final.loglik, at_truth.loglik));
