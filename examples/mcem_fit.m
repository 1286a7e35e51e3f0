function [p, hist, final] = mcem_fit(data, design, opts)
%MCEM_FIT  Monte Carlo EM fit of the warped-curve model.
%   [P, HIST, FINAL] = MCEM_FIT(DATA, DESIGN, OPTS) fits the model to the
%   curves DATA.X and DATA.Y in three stages:
%     1. a start without warping: the mean curves by least squares on the
%        observed grids, the noise variances from their residuals;
%     2. OPTS.base iterations of the base model (warping only, MCSUMS_BASE),
%        with OPTS.Mbase draws each;
%     3. amplitude components started from the principal components of the
%        curves' deviations from the mean after alignment by the base fit's
%        posterior mean warpings, then OPTS.full iterations of the full model
%        (MCSUMS_FULL), the number of draws growing geometrically from OPTS.M0
%        to OPTS.Mmax.
%   Every iteration draws fresh standard normal draws.  With OPTS.verbose
%   each iteration prints a line with its Monte Carlo log likelihood.
%
%   P holds the estimates (MX, MY, Cx, Cy, S2X, S2Y, Sw, A, Se).  HIST has
%   one entry per iteration: HIST.model ('base' or 'full'), HIST.M and
%   HIST.loglik, the Monte Carlo log likelihood sum(log(Lik)) at the
%   parameters the iteration started from.  FINAL is a last E-step at P with
%   OPTS.Mmax draws: its sums (FINAL.s, with the final log likelihood and the
%   posterior means Ew, Ev) and the per-curve posterior covariances of the
%   random effects from MCPERCURVE on the same draws (FINAL.covW, pe x pe x N,
%   FINAL.covV, pw x pw x N, and FINAL.covVW, pw x pe x N; FINAL.ZZ,
%   FINAL.WZ, and FINAL.VV, FINAL.WV of the call with X and Y exchanged, are
%   the module's raw outputs).
N = size(data.X, 1);
inx = design.S >= design.RNGS(1) & design.S <= design.RNGS(2);
iny = design.T >= design.RNGT(1) & design.T <= design.RNGT(2);
nx = sum(inx);
ny = sum(iny);
JX = numel(design.TAUX0);
JY = numel(design.TAUY0);
hist.model = {};
hist.M = [];
hist.loglik = [];

% 1. Start: mean curves fitted to the unwarped curves.
Bx = mcem_bspline(design.S(inx), design.RNGS, design.NKS, design.ORS);
By = mcem_bspline(design.T(iny), design.RNGT, design.NKT, design.ORT);
b.MX = Bx \ mean(data.X(:, inx), 1)';
b.MY = By \ mean(data.Y(:, iny), 1)';
b.S2X = mean(mean((data.X(:, inx) - repmat((Bx * b.MX)', N, 1)).^2));
b.S2Y = mean(mean((data.Y(:, iny) - repmat((By * b.MY)', N, 1)).^2));
b.Sw = opts.warp_sd^2 * eye(JX);
b.A = zeros(JY, JX);
b.Se = opts.warp_sd^2 * eye(JY);

% 2. The base model: warping only.
for it = 1:opts.base
    s = mcem_estep_base(data, design, b, opts.Mbase);
    hist = record(hist, opts, 'base', opts.Mbase, s.loglik, b);
    b = mcem_mstep_base(s, b, N, nx, ny);
end

% 3. Amplitude components, then the full model.
p = mcem_start_components(data, design, b, s.Ew, s.Ev);
growth = (opts.Mmax / opts.M0)^(1 / max(1, opts.full - 1));
for it = 1:opts.full
    M = round(opts.M0 * growth^(it - 1));
    s = mcem_estep(data, design, p, M);
    hist = record(hist, opts, 'full', M, s.loglik, p);
    p = mcem_normalise(mcem_mstep(s, p, N, nx, ny));
end

% A last E-step at the estimates, and the per-curve moments on its draws.
[final.s, draws] = mcem_estep(data, design, p, opts.Mmax);
final.loglik = final.s.loglik;
mcem_flush();
[ZZ, WZ] = mcpercurve(design.S, design.T, data.X, data.Y, design.RNGS, design.RNGT, ...
    zeros(1, design.NKS), zeros(1, design.NKT), zeros(1, design.ORS), zeros(1, design.ORT), ...
    draws.Zmc, draws.Wmc, p.MX, p.MY, p.Cx, p.Cy, p.S2X, p.S2Y, design.TAUX0, design.TAUY0);
% With the roles of X and Y exchanged the weights are the same (they are the
% product of the two curves' likelihoods), and the first output is then the
% second moment of v (and the second the transposes of the slices of WZ).
[VV, WV] = mcpercurve(design.T, design.S, data.Y, data.X, design.RNGT, design.RNGS, ...
    zeros(1, design.NKT), zeros(1, design.NKS), zeros(1, design.ORT), zeros(1, design.ORS), ...
    draws.Wmc, draws.Zmc, p.MY, p.MX, p.Cy, p.Cx, p.S2Y, p.S2X, design.TAUY0, design.TAUX0);
% These are posterior second moments about muw and muv; subtracting the
% outer products of the posterior means gives the posterior covariances.
[muw, muv] = mcem_means(design);
final.ZZ = ZZ;
final.WZ = WZ;
final.VV = VV;
final.WV = WV;
final.covW = ZZ;
final.covV = VV;
final.covVW = WZ;
for i = 1:N
    dw = final.s.Ew(i, :)' - muw;
    dv = final.s.Ev(i, :)' - muv;
    final.covW(:, :, i) = ZZ(:, :, i) - dw * dw';
    final.covV(:, :, i) = VV(:, :, i) - dv * dv';
    final.covVW(:, :, i) = WZ(:, :, i) - dv * dw';
end
end

function hist = record(hist, opts, model, M, loglik, q)
hist.model{end + 1} = model;
hist.M(end + 1) = M;
hist.loglik(end + 1) = loglik;
if opts.verbose
    fprintf('  %4d  %-4s  %6d  %12.2f   %8.5f  %8.5f\n', numel(hist.loglik), ...
        model, M, loglik, q.S2X, q.S2Y);
    mcem_flush();
end
end
