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
for c = 1:size(knots, 1)
    check_knots(knots(c, :), lo, hi, sprintf('KNOTS (curve %d)', c));
end
h = warp_rows(points, knots, ref, [lo hi]);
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
