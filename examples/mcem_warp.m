function [sstar, g, hg] = mcem_warp(s, tau, tau0, rng)
%MCEM_WARP  Warping function of a curve and its discrete inverse.
%   [SSTAR, G, HG] = MCEM_WARP(S, TAU, TAU0, RNG).  The warping function h maps
%   the range RNG = [lo hi] onto itself, fixes both ends and sends each
%   reference knot TAU0(j) to the curve's knot TAU(j); between the nodes it is
%   the cubic Hermite interpolant with Fritsch-Carlson slopes, so it is
%   monotone.  It is tabulated on the grid G of 500 equally spaced points of
%   RNG (HG = h(G)), and SSTAR(j) is the first grid point at which h reaches
%   S(j) (RNG(2) when h stays below S(j)): the time of the mean curve that the
%   curve shows at time S(j).  The curve's mean at S is the B-spline mean
%   evaluated at SSTAR.
lo = rng(1);
hi = rng(2);
xs = [lo; tau0(:); hi];
ys = [lo; tau(:); hi];
nint = numel(xs) - 1;
% Fritsch-Carlson slopes: averaged secants, then each interval's pair of
% slopes pulled into the circle of radius 3 (in units of its secant).
delta = diff(ys) ./ diff(xs);
m = [delta(1); (delta(1:end-1) + delta(2:end)) / 2; delta(end)];
for k = 1:nint
    if delta(k) == 0 || isnan(delta(k))
        m(k) = 0;
        m(k + 1) = 0;
    else
        a = m(k) / delta(k);
        b = m(k + 1) / delta(k);
        q = a * a + b * b;
        if q > 9
            f = 3 / sqrt(q);
            m(k) = a * f * delta(k);
            m(k + 1) = b * f * delta(k);
        end
    end
end
% Tabulate h on the grid, interval by interval.
g = ((0:499)' * (hi - lo)) * (1 / 499) + lo;
hg = zeros(500, 1);
for k = 1:nint
    D = xs(k + 1) - xs(k);
    if k < nint
        in = g >= xs(k) & g < xs(k + 1);
    else
        in = g >= xs(k) & g <= hi;
    end
    u = (g(in) - xs(k)) / D;
    h00 = (2 * u + 1) .* (1 - u).^2;
    h10 = u .* (1 - u).^2;
    h01 = u.^2 .* (3 - 2 * u);
    h11 = u.^2 .* (u - 1);
    hg(in) = ys(k) * h00 + ys(k + 1) * h01 + D * (m(k) * h10 + m(k + 1) * h11);
end
% Discrete inverse: the grid point with the smallest tabulated value not
% below s (the first such point among equal values).
sstar = zeros(size(s));
for j = 1:numel(s)
    cand = find(hg >= s(j));
    if isempty(cand)
        sstar(j) = hi;
    else
        [~, k] = min(hg(cand));
        sstar(j) = g(cand(k));
    end
end
end
