function [p, scores] = start_components(data, b, Ew, Ev, KX, KY)
%START_COMPONENTS  The full model's start from a fit of the base model.
%   P = START_COMPONENTS(DATA, B, EW, EV, KX, KY). DATA as CHECK_DATA returns
%   it (grids shared or per pair). B is a base-model fit (no
%   amplitude components), EW and EV the posterior means of its random
%   effects (one row per pair). Each curve is aligned by its posterior mean
%   warping, its deviation from the mean curve is projected on the spline
%   basis, and the leading principal components of these deviations start
%   the amplitude components (components of zero would stay zero: their
%   scores would carry no information). The scores start independent of
%   everything else with unit variance; the warping blocks of Sw, A and Se
%   are those of B.
%   [P, SCORES] = START_COMPONENTS(...) also gives each pair's posterior of
%   its scores under P with its warping fixed at EW and EV (a normal prior
%   of variance 1 and a linear model in the scores): SCORES.Ew (N x KX) and
%   SCORES.Ev (N x KY) the means, SCORES.covW (KX x KX x N) and SCORES.covV
%   the covariances, where proposals for the scores can start.
JX = numel(b.TAUX0);
JY = numel(b.TAUY0);
p = b;
p.KX = KX;
p.KY = KY;
[p.Cx, fx] = components(data.X, data.S, b.RNGS, b.NKS, b.ORS, b.TAUX0, b.MX, Ew, KX);
[p.Cy, fy] = components(data.Y, data.T, b.RNGT, b.NKT, b.ORT, b.TAUY0, b.MY, Ev, KY);
p.Sw = [eye(KX), zeros(KX, JX); zeros(JX, KX), b.Sw];
p.A = [zeros(KY, KX + JX); zeros(JY, KX), b.A];
p.Se = [eye(KY), zeros(KY, JY); zeros(JY, KY), b.Se];
p = normalise_scores(p);
if nargout > 1
    [scores.Ew, scores.covW] = score_posteriors(fx, p.Cx, p.S2X);
    [scores.Ev, scores.covV] = score_posteriors(fy, p.Cy, p.S2Y);
end
end

function [m, V] = score_posteriors(f, C, s2)
% Per pair, scores a ~ N(0, I) and the curve's residual r = B C a + noise of
% variance s2, B its design at its warped grid: a | r is normal with
% covariance (I + C'B'B C / s2)^-1 and mean that times C'B' r / s2.
N = numel(f.B);
K = size(C, 2);
m = zeros(N, K);
V = zeros(K, K, N);
for i = 1:N * (K > 0)
    BC = f.B{i} * C;
    Vi = inv(eye(K) + (BC' * BC) / s2);
    Vi = (Vi + Vi') / 2;
    m(i, :) = (Vi * (BC' * f.r{i}) / s2)';
    V(:, :, i) = Vi;
end
end

function [C, f] = components(X, G, rng, nknots, order, tau0, M0, E, K)
% G is a grid shared by the curves or one per curve (a row per pair, NaN at
% its missing points); each curve uses its kept points only.
N = size(X, 1);
Q = numel(M0);
% The knots of every pair at once (row by row, as for one), then the
% warped grids (WARPMC_WARPINV's lookup, all pairs at once), and one design
% for all of them: the per-call checks of the spline evaluation would
% otherwise cost more than the projections.
tau = warpmc_jupp(E, rng, 'inverse');
Grows = repmat(G, N / size(G, 1), 1);
kept = Grows >= rng(1) & Grows <= rng(2) & ~isnan(X);
points = Grows;
points(~kept) = NaN;
warped = warped_grids(points, tau, tau0, rng);
keep = cell(N, 1);
sstar = cell(N, 1);
for i = 1:N
    keep{i} = kept(i, :);
    sstar{i} = reshape(warped(i, keep{i}), [], 1);
end
Ball = warpmc_bspline(vertcat(sstar{:}), order, nknots, rng);
dev = zeros(N, Q);
f = struct('B', {cell(N, 1)}, 'r', {cell(N, 1)});
last = 0;
for i = 1:N
    n = numel(sstar{i});
    B = Ball(last + (1:n), :);
    last = last + n;
    % A little ridge keeps the projection defined when the warped grid
    % leaves a basis function with few points.
    r = X(i, keep{i})' - B * M0(:);
    dev(i, :) = ((B' * B + 1e-6 * eye(Q)) \ (B' * r))';
    f.B{i} = B;
    f.r{i} = r;
end
[U, L] = eig(dev' * dev / max(N, 1));
[l, order] = sort(diag(L), 'descend');
C = bsxfun(@times, U(:, order(1:K)), reshape(sqrt(max(l(1:K), 0)), 1, []));
end

function sstar = warped_grids(points, tau, tau0, rng)
% SSTAR(i, j) = warpmc_warpinv(POINTS(i, j), TAU(i, :), TAU0, RNG) for every
% pair i at once (NaN points give hi, and are not used): the warping
% functions tabulated on the 500-point grid, and per point the grid point of
% the smallest tabulated value not below it, the first such.
lo = rng(1);
hi = rng(2);
g = ((0:499)' * (hi - lo)) * 0.002004008016032064 + lo;
g(g > hi) = hi;
% Knots the warping function refuses: its own error, for the first such pair.
bad = find(any(tau <= lo | tau >= hi | isnan(tau), 2) | any(diff(tau, 1, 2) < 0, 2), 1);
if ~isempty(bad)
    warpmc_warp(g, tau(bad, :), tau0, rng);
end
H = warp_rows(g, tau, tau0, rng);
[N, n] = size(points);
sstar = repmat(hi, N, n);
% Pairs in blocks that keep the 500 x n x pairs comparisons small.
block = max(1, floor(2e6 / (500 * max(n, 1))));
for first = 1:block:N
    idx = first:min(N, first + block - 1);
    c = numel(idx);
    V = repmat(reshape(H(:, idx), 500, 1, c), 1, n);
    cand = V >= reshape(points(idx, :)', 1, n, c);
    V(~cand) = Inf;
    [~, D] = max(V == min(V, [], 1) & cand, [], 1);
    found = reshape(any(cand, 1), n, c)';
    s = reshape(g(D), n, c)';
    rows = sstar(idx, :);
    rows(found) = s(found);
    sstar(idx, :) = rows;
end
end
