function [sstar, g, hg] = warpmc_warpinv(points, knots, ref_knots, range)
%WARPMC_WARPINV  The discrete inverse of a warping function, as the modules take it.
%
%  SSTAR = warpmc_warpinv(POINTS, KNOTS, REF_KNOTS, RANGE)
%  [SSTAR, G, HG] = warpmc_warpinv(...)
%
%  The warping function h (WARPMC_WARP) is tabulated on the grid G of 500
%  equally spaced points of RANGE = [lo hi] (HG = h(G), both 500 x 1), and
%  SSTAR(i) is the grid point whose tabulated value is the smallest one not
%  below POINTS(i), the first such point among equal values: for a monotone h
%  the first grid point at which h reaches POINTS(i); hi when h stays below
%  it. The curve's mean at time POINTS(i) is the mean curve's B-spline
%  evaluated at SSTAR(i), so
%    warpmc_bspline(warpmc_warpinv(s, tau, model.TAUX0, model.RNGS), ...
%                   model.ORS, model.NKS, model.RNGS)
%  is the design of a curve whose X warping knots are tau.
%
%  This is a lookup, not an interpolation: a change in the last bit of a
%  tabulated value can move SSTAR by a whole grid step. The grid and the
%  tabulation use the modules' arithmetic, so SSTAR is theirs on the same
%  processor. SSTAR has the shape of POINTS. KNOTS is one curve's knots.
%
%  See also WARPMC_WARP, WARPMC_BSPLINE, WARPMC_JUPP.
if nargin ~= 4
    error('warpmc_warpinv: wrong number of inputs (help warpmc_warpinv gives the calling forms)');
end
if ~isvector(knots) && ~isempty(knots)
    error('warpmc_warpinv: KNOTS must be the knots of one curve (a vector), not a %dx%d matrix', ...
        size(knots, 1), size(knots, 2));
end
lo = range(1);
hi = range(2);
% The grid ((i-1)(hi-lo)) c + lo with c the double nearest 1/499, kept within
% the range (the last point can round above hi).
g = ((0:499)' * (hi - lo)) * 0.002004008016032064 + lo;
g(g > hi) = hi;
hg = warpmc_warp(g, knots, ref_knots, range);
x = reshape(points, 1, []);
sstar = repmat(hi, size(x));
cand = bsxfun(@ge, hg, x);
found = any(cand, 1);
if any(found)
    v = hg;
    V = repmat(v, 1, numel(x));
    V(~cand) = Inf;
    best = min(V, [], 1);
    [~, D] = max(bsxfun(@eq, V, best) & cand, [], 1);
    sstar(found) = g(D(found))';
end
sstar = reshape(sstar, size(points));
end

%!test
%! % The identity warping: each point goes to the first grid point not below it.
%! g = linspace (0, 1, 500)';
%! s = [0; 0.1; 0.5; 0.99; 1];
%! ss = warpmc_warpinv (s, [0.3 0.7], [0.3 0.7], [0 1]);
%! assert (all (ss >= s - 1e-12) & all (ss - s < 1 / 499 + 1e-12));
%! % A point above the range maps to its upper end, a point below to lo.
%! assert (warpmc_warpinv ([2 -1], [0.3 0.7], [0.3 0.7], [0 1]), [1 0]);
%!test
%! % Inverse of the warping function up to the grid step.
%! tau = [0.2 0.5]; ref = [0.35 0.7];
%! [ss, g, hg] = warpmc_warpinv (linspace (0.05, 0.95, 19), tau, ref, [0 1]);
%! assert (warpmc_warp (ss, tau, ref, [0 1]) >= linspace (0.05, 0.95, 19));
%! assert (numel (g), 500); assert (g(end), 1, eps); assert (hg, warpmc_warp (g, tau, ref, [0 1]));
%!error <one curve> warpmc_warpinv (0.5, [0.2 0.3; 0.4 0.5], [0.3 0.6], [0 1])
