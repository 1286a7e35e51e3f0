function data = mcem_simulate(design, p, N)
%MCEM_SIMULATE  N curve pairs from the warped-curve model.
%   DATA = MCEM_SIMULATE(DESIGN, P, N) draws, for each pair i,
%     w = muw + chol(Sw)' z1,  v = muv + A (w - muw) + chol(Se)' z2,
%   with muw = [zeros(KX,1); Jupp coordinates of TAUX0] (muv likewise), turns
%   the warping coordinates of w into the knots of the X warping function,
%   and samples
%     X(i,:) = B(h^-1(S)) (MX + Cx w(1:KX)) + noise of variance S2X,
%   B the B-spline design and h^-1 the discrete inverse of the warping
%   function (MCEM_WARP); Y(i,:) likewise from v.  DATA holds X, Y and the
%   true effects W (N x pe) and V (N x pw), one row per pair.
KX = design.KX;
KY = design.KY;
[muw, muv] = mcem_means(design);
pe = numel(muw);
pw = numel(muv);
Lw = chol(p.Sw)';
Le = chol(p.Se)';
data.X = zeros(N, numel(design.S));
data.Y = zeros(N, numel(design.T));
data.W = zeros(N, pe);
data.V = zeros(N, pw);
for i = 1:N
    w = muw + Lw * randn(pe, 1);
    v = muv + p.A * (w - muw) + Le * randn(pw, 1);
    data.W(i, :) = w';
    data.V(i, :) = v';
    data.X(i, :) = mcem_curve(design.S, design.RNGS, design.NKS, design.ORS, ...
        design.TAUX0, p.MX + p.Cx * w(1:KX), w(KX + 1:end))' ...
        + sqrt(p.S2X) * randn(1, numel(design.S));
    data.Y(i, :) = mcem_curve(design.T, design.RNGT, design.NKT, design.ORT, ...
        design.TAUY0, p.MY + p.Cy * v(1:KY), v(KY + 1:end))' ...
        + sqrt(p.S2Y) * randn(1, numel(design.T));
end
end
