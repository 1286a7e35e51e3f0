function p = mcem_start_components(data, design, b, Ew, Ev)
%MCEM_START_COMPONENTS  Start of the full model from a base-model fit.
%   P = MCEM_START_COMPONENTS(DATA, DESIGN, B, EW, EV).  B holds base-model
%   parameters, EW and EV the posterior means of its random effects (one row
%   per curve).  Each curve is aligned by its posterior mean warping, its
%   deviation from the mean curve is projected on the spline basis, and the
%   leading KX (KY) principal components of these coefficient deviations
%   start the amplitude components.  The scores start independent of
%   everything else with unit variance; the warping blocks of Sw, A and Se
%   are those of B.
N = size(data.X, 1);
JX = numel(design.TAUX0);
JY = numel(design.TAUY0);
KX = design.KX;
KY = design.KY;
p = b;
p.Cx = components(data.X, design.S, design.RNGS, design.NKS, design.ORS, design.TAUX0, b.MX, Ew, KX);
p.Cy = components(data.Y, design.T, design.RNGT, design.NKT, design.ORT, design.TAUY0, b.MY, Ev, KY);
p.Sw = [eye(KX), zeros(KX, JX); zeros(JX, KX), b.Sw];
p.A = [zeros(KY, KX + JX); zeros(JY, KX), b.A];
p.Se = [eye(KY), zeros(KY, JY); zeros(JY, KY), b.Se];
p = mcem_normalise(p);
end

function C = components(X, s, rng, nknots, order, tau0, M0, E, K)
in = s >= rng(1) & s <= rng(2);
s = s(in);
N = size(X, 1);
Q = numel(M0);
dev = zeros(N, Q);
for i = 1:N
    tau = mcem_jupp(E(i, :), rng, 'inverse');
    B = mcem_bspline(mcem_warp(s(:), tau, tau0, rng), rng, nknots, order);
    % A little ridge keeps the projection defined when the warped grid
    % leaves a basis function with few points.
    dev(i, :) = ((B' * B + 1e-6 * eye(Q)) \ (B' * (X(i, in)' - B * M0)))';
end
[U, L] = eig(dev' * dev / N);
[l, order] = sort(diag(L), 'descend');
C = U(:, order(1:K)) .* repmat(sqrt(l(1:K))', Q, 1);
end
