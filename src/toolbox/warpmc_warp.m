function h = warpmc_warp(points, knots, ref_knots, range)
%WARPMC_WARP  The warping function of a curve.
%
%  H = warpmc_warp(POINTS, KNOTS, REF_KNOTS, RANGE)
%
%  The warping function maps RANGE = [lo hi] onto itself, fixes both ends and
%  sends each reference knot to the curve's knot, h(REF_KNOTS(j)) =
%  KNOTS(j); between these nodes it is the cubic Hermite interpolant with
%  Fritsch-Carlson slopes (Fritsch and Carlson, SIAM J. Numer. Anal. 1980),
%  which is monotone. H(i) = h(POINTS(i)); points outside RANGE give 0.
%  RANGE must be finite, and the knots strictly inside it.
%
%  A feature of the mean curve at time u appears in the curve at time h(u);
%  the curve at time s shows the mean curve at h^-1(s) (WARPMC_WARPINV).
%  The knots of a curve follow from the warping coordinates of its random
%  effect by WARPMC_JUPP (..., 'inverse'); REF_KNOTS are TAUX0 or TAUY0.
%
%  KNOTS may hold one curve's knots per row: H then has one column per curve.
%  The arithmetic is that of the modules (the Hermite weights as a product of
%  the local coordinate with the interval's reciprocal, the value sum over
%  the nodes and then the slope sum added to it).
%
%  Example: the X warping functions of the first five curves of a fit
%    g = linspace(0, 1, 101)';
%    tau = warpmc_jupp(fit.Ew(1:5, fit.model.KX + 1:end), [0 1], 'inverse');
%    plot(g, warpmc_warp(g, tau, fit.model.TAUX0, [0 1]) - g)
%
%  See also WARPMC_WARPINV, WARPMC_JUPP.
if nargin ~= 4
    error('warpmc_warp: wrong number of inputs (help warpmc_warp gives the calling forms)');
end
[lo, hi] = check_range(range, 'warpmc_warp', 'RANGE');
if ~isnumeric(knots) || ~isreal(knots) || ~isnumeric(ref_knots) || ~isreal(ref_knots) || ...
   ~isnumeric(points) || ~isreal(points)
    error('warpmc_warp: POINTS, KNOTS and REF_KNOTS must be real numbers');
end
ref = double(reshape(ref_knots, 1, []));
knots = double(knots);
nk = numel(ref);
if isvector(knots) || isempty(knots)
    knots = reshape(knots, 1, []);
end
if size(knots, 2) ~= nk
    error('warpmc_warp: each curve needs %d knots (one per reference knot), KNOTS has %d columns', ...
        nk, size(knots, 2));
end
check_knots(ref, lo, hi, 'REF_KNOTS');
x = reshape(points, 1, []);
[H0, H1] = hermite_weights(x, ref, lo, hi);
h = zeros(numel(x), size(knots, 1));
s = [lo, ref, hi];
for c = 1:size(knots, 1)
    check_knots(knots(c, :), lo, hi, sprintf('KNOTS (curve %d)', c));
    y = [lo, knots(c, :), hi];
    mt = slopes(s, y);
    values = zeros(1, numel(x));
    slope_sum = zeros(1, numel(x));
    for k = 1:nk + 2
        values = values + H0(k, :) * y(k);
        slope_sum = slope_sum + H1(k, :) * mt(k);
    end
    h(:, c) = (values + slope_sum)';
end
if size(knots, 1) == 1
    h = reshape(h, size(points));
end
end

function check_knots(tau, lo, hi, name)
% The modules' conditions on the knots of a warping function.
if any(tau <= lo | tau >= hi | isnan(tau))
    error('warpmc_warp: %s must lie strictly inside the range [%g, %g]: %s', name, lo, hi, mat2str(tau, 4));
end
if any(diff(tau) < 0)
    error('warpmc_warp: %s must be nondecreasing: %s', name, mat2str(tau, 4));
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
% Fritsch-Carlson slopes: averaged secants, then each interval's pair of
% slopes pulled into the circle of radius 3 in units of its secant, interval
% by interval from the left.
delta = (y(2:end) - y(1:end-1)) ./ (s(2:end) - s(1:end-1));
mt = [delta(1), (delta(2:end) + delta(1:end-1)) * 0.5, delta(end)];
for k = 1:numel(delta)
    if delta(k) == 0 || isnan(delta(k))
        mt(k) = 0;
        mt(k + 1) = 0;
    else
        a = mt(k) / delta(k);
        b = mt(k + 1) / delta(k);
        q = a * a + b * b;
        tau = 1;
        if q > 9
            tau = 3 / sqrt(q);
        end
        mt(k) = (a * tau) * delta(k);
        mt(k + 1) = (b * tau) * delta(k);
    end
end
end

%!test
%! % The reference knots map to the knots, the ends stay, and the function is
%! % monotone even for knots far from the reference.
%! ref = [0.3 0.6];
%! tau = [0.1 0.9];
%! assert (warpmc_warp ([0 0.3 0.6 1], tau, ref, [0 1]), [0 0.1 0.9 1], 1e-15);
%! g = linspace (0, 1, 1001);
%! assert (all (diff (warpmc_warp (g, tau, ref, [0 1])) >= 0));
%!test
%! % Knots equal to the reference knots give the identity, and no knots too;
%! % one column per curve.
%! g = linspace (-1, 2, 31)';
%! assert (warpmc_warp (g, [0.4 1.1], [0.4 1.1], [-1 2]), g, 1e-14);
%! assert (warpmc_warp (g, zeros (1, 0), zeros (1, 0), [-1 2]), g, 1e-14);
%! assert (size (warpmc_warp (g, [0.3 1.2; 0.5 1.0; 0.4 1.1], [0.4 1.1], [-1 2])), [31 3]);
%!error <strictly inside> warpmc_warp (0.5, [0.2 1], [0.3 0.6], [0 1])
%!error <nondecreasing> warpmc_warp (0.5, [0.7 0.2], [0.3 0.6], [0 1])
%!error <2 knots> warpmc_warp (0.5, 0.2, [0.3 0.6], [0 1])
%!error <RANGE must hold the two finite ends> warpmc_warp (0.5, [0.2 0.7], [0.3 0.6], [0 NaN])
%!error <RANGE must hold the two finite ends> warpmc_warp (0.5, zeros (1, 0), zeros (1, 0), [-Inf 1])
