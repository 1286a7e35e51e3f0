function [Bx, By] = draw_designs(model, data, z, d, W, V)
%DRAW_DESIGNS  The mean curves' spline designs of many draws of the random effects.
%   [BX, BY] = DRAW_DESIGNS(MODEL, DATA, Z, D, W, V): W (pe x C) and V
%   (pw x C) are draws of the random effects, Z the sizes of CHECK_MODEL and
%   D the kept points of CHECK_DATA. BX(:, :, c) (nx x QX) is the design of
%   the X mean curve at the kept points of DATA.S under the warping of draw
%   c, as the modules form it: the warping function tabulated on the 500
%   points of its range, the discrete inverse looked up in that table, then
%   the B-splines (WARPMC_WARP, WARPMC_WARPINV, WARPMC_BSPLINE give the same
%   values for one draw; here all draws at once, with the same arithmetic).
%   BY likewise.
s = reshape(data.S(d.inx), [], 1);
t = reshape(data.T(d.iny), [], 1);
Bx = designs(s, W(z.KX + 1:end, :), model.TAUX0, model.RNGS, model.ORS, model.NKS);
By = designs(t, V(z.KY + 1:end, :), model.TAUY0, model.RNGT, model.ORT, model.NKT);
end

function B = designs(s, phi, tau0, rng, order, nknots)
C = size(phi, 2);
Q = nknots + order;
n = numel(s);
B = zeros(n, Q, C);
if n == 0 || C == 0
    return;
end
lo = rng(1);
hi = rng(2);
g = ((0:499)' * (hi - lo)) * 0.002004008016032064 + lo;
g(g > hi) = hi;
ref = reshape(tau0, 1, []);
[H0, H1] = hermite_weights(g', ref, lo, hi);
chunk = 2000;
for c0 = 1:chunk:C
    cols = c0:min(C, c0 + chunk - 1);
    if size(phi, 1) == 1
        % WARPMC_JUPP takes a vector for one sequence: one knot per draw.
        tau = arrayfun(@(u) warpmc_jupp(u, rng, 'inverse'), phi(:, cols)');
    else
        tau = warpmc_jupp(phi(:, cols)', rng, 'inverse');
    end
    hg = table(tau, ref, lo, hi, H0, H1);        % 500 x numel(cols)
    sstar = lookup(hg, g, s, hi);                % n x numel(cols)
    b = warpmc_bspline(sstar(:), order, nknots, rng);
    B(:, :, cols) = permute(reshape(b, n, numel(cols), Q), [1 3 2]);
end
end

function hg = table(tau, ref, lo, hi, H0, H1)
% The warping functions of the rows of TAU on the table's points: node
% values times their weights summed node by node, then the slopes' terms
% summed and added, as for one curve.
C = size(tau, 1);
s = [lo, ref, hi];
y = [repmat(lo, C, 1), tau, repmat(hi, C, 1)];
mt = slopes(s, y);
values = zeros(C, size(H0, 2));
slope_sum = zeros(C, size(H0, 2));
for k = 1:numel(s)
    values = values + H0(k, :) .* y(:, k);
    slope_sum = slope_sum + H1(k, :) .* mt(:, k);
end
hg = (values + slope_sum)';
end

function sstar = lookup(hg, g, s, hi)
% For each point, the table point whose value is the smallest one not below
% it, the first among equal values; hi where the table stays below it. In a
% nondecreasing column that is the first point not below it, found by
% bisection; other columns (rounding can make a table dip by an ulp) are
% searched in full.
[n, C] = size(hg);
ns = numel(s);
x = repmat(reshape(s, [], 1), 1, C);
col = repmat((0:C - 1) * n, ns, 1);
lo = zeros(ns, C);
up = repmat(n + 1, ns, C);
active = up - lo > 1;
while any(active(:))
    mid = floor((lo + up) / 2);
    go = hg(min(max(mid, 1), n) + col) >= x;
    up(active & go) = mid(active & go);
    lo(active & ~go) = mid(active & ~go);
    active = up - lo > 1;
end
sstar = repmat(hi, ns, C);
found = up <= n;
sstar(found) = g(up(found));
for c = find(any(diff(hg, 1, 1) < 0, 1))
    for j = 1:ns
        cand = hg(:, c) >= s(j);
        if any(cand)
            v = hg(:, c);
            v(~cand) = Inf;
            sstar(j, c) = g(find(v == min(v), 1));
        else
            sstar(j, c) = hi;
        end
    end
end
end

function [H0, H1] = hermite_weights(x, ref, lo, hi)
% Weights of the node values (H0) and slopes (H1) at the points, one column
% per point, for the nodes (lo, ref, hi).
s = [lo, ref, hi];
n = numel(s);
D = diff(s);
H0 = zeros(n, numel(x));
H1 = zeros(n, numel(x));
rt = zeros(n - 1, numel(x));
lf = zeros(n - 1, numel(x));
for k = 1:n - 1
    R = 1.0 / D(k);
    rt(k, :) = (x - s(k)) * R;
    lf(k, :) = (s(k + 1) - x) * R;
end
H0(1, :) = h00(rt(1, :));
H1(1, :) = D(1) * h10(rt(1, :));
for k = 2:n - 1
    on_node = double(x == s(k));
    H0(k, :) = (h00(lf(k - 1, :)) + h00(rt(k, :))) - on_node;
    H1(k, :) = h10(rt(k, :)) * D(k) - h10(lf(k - 1, :)) * D(k - 1);
end
H0(n, :) = h00(lf(n - 1, :));
H1(n, :) = -(D(n - 1) * h10(lf(n - 1, :)));
end

function h = h00(u)
h = zeros(size(u));
in = u >= 0 & u <= 1;
v = u(in);
h(in) = (v + v + 1) .* ((1 - v) .* (1 - v));
end

function h = h10(u)
h = zeros(size(u));
in = u >= 0 & u <= 1;
v = u(in);
h(in) = v .* ((1 - v) .* (1 - v));
end

function mt = slopes(s, y)
% Fritsch-Carlson slopes of every row of Y (Fritsch and Carlson, SIAM J.
% Numer. Anal. 1980): averaged secants, then each interval's pair of slopes
% pulled into the circle of radius 3 in units of its secant, interval by
% interval from the left.
delta = (y(:, 2:end) - y(:, 1:end-1)) ./ (s(2:end) - s(1:end-1));
mt = [delta(:, 1), (delta(:, 2:end) + delta(:, 1:end-1)) * 0.5, delta(:, end)];
for k = 1:size(delta, 2)
    dk = delta(:, k);
    flat = dk == 0 | isnan(dk);
    a = mt(:, k) ./ dk;
    b = mt(:, k + 1) ./ dk;
    q = a .* a + b .* b;
    t = ones(size(q));
    big = q > 9;
    t(big) = 3 ./ sqrt(q(big));
    mk = (a .* t) .* dk;
    mk1 = (b .* t) .* dk;
    mk(flat) = 0;
    mk1(flat) = 0;
    mt(:, k) = mk;
    mt(:, k + 1) = mk1;
end
end
