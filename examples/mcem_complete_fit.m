function q = mcem_complete_fit(data, form)
%MCEM_COMPLETE_FIT  Estimates from the complete data of a simulation.
%   Q = MCEM_COMPLETE_FIT(DATA, FORM) estimates the parameters as if the
%   random effects DATA.W and DATA.V of a simulation (WARPMC_SIMULATE) were
%   observed: least squares for MX and Cx (and MY, Cy) given the warpings and
%   the scores, the mean squared residuals for S2X and S2Y, the sample second
%   moments about muw for Sw, the regression of v on w for A and its residual
%   variances for Se. Their distance from the truth is the sampling error of
%   the data set itself, the yardstick for the EM estimates (which see only
%   the curves). NaN values of X and Y (missing points) are left out, and
%   DATA.S and DATA.T may hold a grid per curve (a row per pair).
N = size(data.X, 1);
KX = form.KX;
KY = form.KY;
muw = [zeros(KX, 1); reshape(warpmc_jupp(form.TAUX0, form.RNGS, 'direct'), [], 1)];
muv = [zeros(KY, 1); reshape(warpmc_jupp(form.TAUY0, form.RNGT, 'direct'), [], 1)];
q = form;
[q.MX, q.Cx, q.S2X] = curves(data.X, data.W, data.S, form.RNGS, form.NKS, form.ORS, form.TAUX0, KX);
[q.MY, q.Cy, q.S2Y] = curves(data.Y, data.V, data.T, form.RNGT, form.NKT, form.ORT, form.TAUY0, KY);
D = data.W - repmat(muw', N, 1);
U = data.V - repmat(muv', N, 1);
q.Sw = D' * D / N;
q.A = (U' * D) / (D' * D);
R = U - D * q.A';
q.Se = diag(sum(R.^2, 1) / N);
end

function [m, C, s2] = curves(X, W, s, rng, nknots, order, tau0, K)
% s is the grid shared by the curves, or one per curve (a row per pair);
% each curve uses the points inside the range where it has a value.
N = size(X, 1);
if size(s, 1) == 1
    s = repmat(s, N, 1);
end
kept = s >= rng(1) & s <= rng(2) & ~isnan(X);
Q = nknots + order;
G = zeros(Q * (K + 1));
r = zeros(Q * (K + 1), 1);
Z = cell(N, 1);
x = cell(N, 1);
for i = 1:N
    tau = warpmc_jupp(W(i, K + 1:end), rng, 'inverse');
    B = warpmc_bspline(warpmc_warpinv(s(i, kept(i, :)), tau, tau0, rng), order, nknots, rng);
    Z{i} = [B, kron(W(i, 1:K), B)];
    x{i} = X(i, kept(i, :))';
    G = G + Z{i}' * Z{i};
    r = r + Z{i}' * x{i};
end
c = G \ r;
m = c(1:Q);
C = reshape(c(Q + 1:end), Q, K);
rss = 0;
for i = 1:N
    rss = rss + sum((x{i} - Z{i} * c).^2);
end
s2 = rss / sum(kept(:));
end
