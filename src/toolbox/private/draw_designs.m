function [Bx, By] = draw_designs(model, data, z, d, W, V, i)
%DRAW_DESIGNS  The mean curves' spline designs of many draws of the random effects.
%   [BX, BY] = DRAW_DESIGNS(MODEL, DATA, Z, D, W, V): W (pe x C) and V
%   (pw x C) are draws of the random effects, Z the sizes of CHECK_MODEL and
%   D the kept points of CHECK_DATA. BX(:, :, c) (nx x QX) is the design of
%   the X mean curve at the kept points of DATA.S under the warping of draw
%   c, as the modules form it: the warping function tabulated on the 500
%   points of its range, the discrete inverse looked up in that table, then
%   the B-splines (WARPMC_WARP, WARPMC_WARPINV, WARPMC_BSPLINE give the same
%   values for one draw; here all draws at once, with the same arithmetic).
%   BY likewise. With I, the designs of pair I at its own kept points (a
%   grid per pair of CHECK_DATA: the row of that pair).
if nargin < 7
    s = reshape(data.S(d.inx), [], 1);
    t = reshape(data.T(d.iny), [], 1);
else
    s = pair_row(data.S, d.inx, i);
    t = pair_row(data.T, d.iny, i);
end
Bx = designs(s, W(z.KX + 1:end, :), model.TAUX0, model.RNGS, model.ORS, model.NKS);
By = designs(t, V(z.KY + 1:end, :), model.TAUY0, model.RNGT, model.ORT, model.NKT);
end

function v = pair_row(G, in, i)
% Pair i's kept points of one axis: its row of a grid matrix, or the
% shared grid.
v = reshape(G(min(i, size(G, 1)), in(min(i, size(in, 1)), :)), [], 1);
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
chunk = 2000;
for c0 = 1:chunk:C
    cols = c0:min(C, c0 + chunk - 1);
    if size(phi, 1) == 1
        % WARPMC_JUPP takes a vector for one sequence: one knot per draw.
        tau = arrayfun(@(u) warpmc_jupp(u, rng, 'inverse'), phi(:, cols)');
    else
        tau = warpmc_jupp(phi(:, cols)', rng, 'inverse');
    end
    hg = warp_rows(g, tau, ref, rng);            % 500 x numel(cols)
    sstar = lookup(hg, g, s, hi);                % n x numel(cols)
    b = warpmc_bspline(sstar(:), order, nknots, rng);
    B(:, :, cols) = permute(reshape(b, n, numel(cols), Q), [1 3 2]);
end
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
