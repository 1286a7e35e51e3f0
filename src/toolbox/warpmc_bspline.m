function [B, knots] = warpmc_bspline(points, order, knots, range)
%WARPMC_BSPLINE  B-spline design matrix, as the modules compute it.
%
%  B = warpmc_bspline(POINTS, ORDER, KNOTS)
%  [B, KNOTS] = warpmc_bspline(POINTS, ORDER, NKNOTS, RANGE)
%
%  B(i, c) is the c-th B-spline of order ORDER (degree + 1; 4 for cubic
%  splines) at POINTS(i): one row per point, numel(KNOTS) + ORDER - 2
%  columns. KNOTS are the breakpoints with both range ends included,
%  nondecreasing; each end is repeated ORDER times in the augmented knot
%  sequence. The basis is continuous from the right at a breakpoint, and a
%  point at or above the upper end is evaluated on the last interval, so every
%  row sums to 1 on [KNOTS(1), KNOTS(end)]. Points below KNOTS(1) (and NaN
%  points) get a row of zeros. Points of an integer or single class are
%  taken as doubles; KNOTS (and RANGE) must be finite.
%
%  With a count NKNOTS and a RANGE = [lo hi] instead of KNOTS, the
%  breakpoints are lo, NKNOTS equally spaced interior knots and hi, placed as
%  the modules place them: the basis of the mean curves of the model, NKNOTS
%  + ORDER columns (NKS and ORS on the X axis, NKT and ORT on the Y axis).
%  The breakpoints are returned as the second output.
%
%  The values are those of the modules' own routine, operation for operation
%  (the triangular recurrence of de Boor, A Practical Guide to Splines).
%
%  Example: the X mean curve of a model at 200 points
%    s = linspace(model.RNGS(1), model.RNGS(2), 200)';
%    plot(s, warpmc_bspline(s, model.ORS, model.NKS, model.RNGS) * model.MX)
%
%  See also WARPMC_WARPINV, WARPMC_SIMULATE.
if nargin < 3 || nargin > 4
    error('warpmc_bspline: wrong number of inputs (help warpmc_bspline gives the calling forms)');
end
if nargin == 4
    if ~isnumeric(knots) || ~isreal(knots) || ~isscalar(knots) || knots < 0 || knots ~= round(knots) || ...
       knots > intmax('int32')
        error('warpmc_bspline: NKNOTS must be a count of interior knots, not a %s of size %s', ...
              class(knots), mat2str(size(knots)));
    end
    [lo, hi] = check_range(range, 'warpmc_bspline', 'RANGE');
    knots = equally_spaced(lo, hi, double(knots));
end
if ~isnumeric(order) || ~isreal(order) || ~isscalar(order) || order < 1 || order ~= round(order) || ...
   order > intmax('int32')
    error('warpmc_bspline: ORDER must be a positive integer (4 for cubic splines), not a %s of size %s', ...
          class(order), mat2str(size(order)));
end
if ~isnumeric(knots) || ~isreal(knots) || ~isnumeric(points) || ~isreal(points)
    error('warpmc_bspline: POINTS and KNOTS must be real numbers, not a %s and a %s', class(points), class(knots));
end
% Integer or single inputs are computed in double, as the modules compute.
knots = double(reshape(knots, 1, []));
order = double(order);
if ~all(isfinite(knots))
    error('warpmc_bspline: KNOTS must be finite, not %s', mat2str(knots, 4));
end
if numel(knots) < 2 || any(diff(knots) < 0)
    error('warpmc_bspline: KNOTS must hold at least both range ends, in nondecreasing order');
end
x = double(points(:));
n = numel(x);
t = [repmat(knots(1), 1, order - 1), knots, repmat(knots(end), 1, order - 1)];
L = numel(t);
B = zeros(n, numel(knots) + order - 2);
% Interval of each point: the last augmented knot not above it, the last
% interval for points at or beyond the upper end.
l = sum(bsxfun(@le, t, x), 2);
l(l == L) = L - order;
in = l > 0;
x = x(in);
l = l(in);
m = numel(x);
% Triangular recurrence for the ORDER splines that are nonzero on the
% interval, all points at once (the same operations as point by point).
b = [ones(m, 1), zeros(m, order - 1)];
dr = zeros(m, order - 1);
dl = zeros(m, order - 1);
for j = 1:order - 1
    dr(:, j) = t(l + j)' - x;
    dl(:, j) = x - t(l + 1 - j)';
    saved = zeros(m, 1);
    for r = 1:j
        term = b(:, r) ./ (dr(:, r) + dl(:, j + 1 - r));
        b(:, r) = saved + dr(:, r) .* term;
        saved = dl(:, j + 1 - r) .* term;
    end
    b(:, j + 1) = saved;
end
rows = find(in);
for r = 1:order
    B(sub2ind(size(B), rows, l - order + r)) = b(:, r);
end
end

function k = equally_spaced(a, b, nk)
% ((k-1)(b-a)) r + a with r = 1/(nk+1), as the modules place the knots.
r = 1 / (nk + 1);
k = ((0:nk + 1) * (b - a)) * r + a;
end

%!test
%! % Partition of unity for orders 1 to 6, equally spaced and uneven knots,
%! % at points inside the range and at both ends.
%! x = [0; 0.1; 0.37; 0.5; 0.999; 1];
%! for order = 1:6
%!   for knots = {[0 1], [0 0.5 1], [0 0.1 0.15 0.6 1]}
%!     B = warpmc_bspline (x, order, knots{1});
%!     assert (size (B), [6, numel(knots{1}) + order - 2]);
%!     assert (sum (B, 2), ones (6, 1), 1e-14);
%!     assert (all (B(:) >= 0));
%!   end
%! end
%!test
%! % Order 4 without interior knots: the cubic Bernstein polynomials.
%! u = [0; 0.2; 0.7; 1];
%! B = warpmc_bspline (2 + 3 * u, 4, [2 5]);
%! assert (B, [(1-u).^3, 3*u.*(1-u).^2, 3*u.^2.*(1-u), u.^3], 1e-14);
%!test
%! % Order 2 is the hat functions; a point on a breakpoint takes the interval
%! % to its right; a point below the range gets zeros.
%! B = warpmc_bspline ([0.5; 0.25; -1], 2, [0 0.5 1]);
%! assert (B, [0 1 0; 0.5 0.5 0; 0 0 0]);
%!test
%! % The modules' knots: a count and a range.
%! [B, k] = warpmc_bspline (linspace (0, 1, 5), 4, 3, [0 1]);
%! assert (k, [0 0.25 0.5 0.75 1], 1e-15);
%! assert (size (B), [5 7]);
%!error <ORDER> warpmc_bspline (0.5, 0, [0 1])
%!error <NKNOTS> warpmc_bspline (0.5, 4, 2.5, [0 1])
%!test
%! % Points of an integer class give the design of the same points in double.
%! x = int32 ([0; 1; 3; 4; 7; 10]);
%! assert (warpmc_bspline (x, 4, 3, [0 10]), warpmc_bspline (double (x), 4, 3, [0 10]));
%! assert (warpmc_bspline (single (x), 2, [0 5 10]), warpmc_bspline (double (x), 2, [0 5 10]));
%!error <KNOTS must be finite, not \[0 NaN 1\]> warpmc_bspline (0.5, 4, [0 NaN 1])
%!error <KNOTS must be finite> warpmc_bspline (0.5, 2, [0 0.5 Inf])
%!error <RANGE must hold the two finite ends> warpmc_bspline (0.5, 4, 3, [0 NaN])
