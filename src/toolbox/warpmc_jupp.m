function y = warpmc_jupp(x, range, direction)
%WARPMC_JUPP  Jupp coordinates of warping knots, and back.
%
%  PHI = warpmc_jupp(TAU, RANGE, 'direct')
%  TAU = warpmc_jupp(PHI, RANGE, 'inverse')
%
%  The warping knots of a curve are strictly increasing points inside
%  RANGE = [lo hi]. Their Jupp coordinates are unconstrained reals,
%    PHI(j) = log((TAU(j+1) - TAU(j)) / (TAU(j) - TAU(j-1))),
%  with TAU(0) = lo and TAU(J+1) = hi: the log ratio of the spacings right and
%  left of knot j. Any real PHI gives back nondecreasing knots in RANGE: the
%  spacings are proportional to 1, e^PHI(1), e^(PHI(1)+PHI(2)), ... and fill
%  the range. In exact arithmetic they are strictly increasing and strictly
%  inside; in floating point a spacing below the rounding of the knots
%  (coordinates of some tens in absolute value) gives tied knots or a knot
%  on a range end (on [0, 1], PHI(J) of about -37 puts knot J at 1), which
%  the modules refuse, and an exponential that overflows gives knots that
%  are not finite; WARPMC_ESTEP leaves such draws out. The random effects
%  of the model hold these coordinates (after the amplitude scores), and
%  their means are the coordinates of the reference knots TAUX0 and TAUY0.
%
%  Each row of X is one knot sequence (a vector is one sequence); Y has the
%  same shape. The arithmetic is that of the modules, operation for
%  operation, so the knots agree with theirs to the last bit on the same
%  processor (the exponential and the logarithm are the processor's own).
%  Knots that are not nondecreasing, or not finite, have no coordinates:
%  'direct' raises an error naming the sequence. RANGE must be finite.
%
%  Example:
%    tau = warpmc_jupp([0 0], [0 1], 'inverse')   % [1/3 2/3]
%
%  See also WARPMC_WARP, WARPMC_WARPINV, WARPMC_SIMULATE.
if nargin ~= 3
    error('warpmc_jupp: wrong number of inputs (help warpmc_jupp gives the calling forms)');
end
[lo, hi] = check_range(range, 'warpmc_jupp', 'RANGE');
% A vector is one sequence, and keeps its orientation.
row = size(x, 1) == 1;
if isvector(x) || isempty(x)
    x = reshape(x, 1, []);
end
[n, J] = size(x);
if ~ischar(direction)
    direction = sprintf('a %s', class(direction));
end
if ~isnumeric(x) || ~isreal(x)
    error('warpmc_jupp: the knots or coordinates must be real numbers, not a %s', class(x));
end
x = double(x);
switch direction
    case 'direct'
        bad = find(any(~isfinite(x), 2), 1);
        if ~isempty(bad)
            error('warpmc_jupp: knot sequence %d holds a value that is not finite: %s', ...
                bad, mat2str(x(bad, :), 4));
        end
        v = [repmat(lo, n, 1), x, repmat(hi, n, 1)];
        bad = find(any(v(:, 1:end-1) > v(:, 2:end), 2), 1);
        if ~isempty(bad)
            error('warpmc_jupp: knot sequence %d is not nondecreasing in [%g, %g]: %s', ...
                bad, lo, hi, mat2str(x(bad, :), 4));
        end
        a = v(:, 1:J);
        b = v(:, 2:J + 1);
        c = v(:, 3:J + 2);
        y = zeros(n, J);
        both = c > b & b > a;
        y(both) = log((c(both) - b(both)) ./ (b(both) - a(both)));
        y(c > b & b == a) = realmax;
        y(c == b & b > a) = -realmax;
    case 'inverse'
        % Horner for z = 1 + e1 + e1 e2 + ..., then the spacings from the
        % first one, and each knot as lo plus the sum of its spacings in
        % ascending order (as the modules add them).
        e = exp(x);
        z = ones(n, 1);
        for c = J:-1:1
            z = z .* e(:, c) + 1.0;
        end
        d = zeros(n, J);
        if J > 0
            d(:, 1) = (hi - lo) ./ z;
        end
        for r = 1:J - 1
            d(:, r + 1) = e(:, r) .* d(:, r);
        end
        y = zeros(n, J);
        s = zeros(n, 1);
        for r = 1:J
            s = s + d(:, r);
            y(:, r) = lo + s;
        end
    otherwise
        error('warpmc_jupp: DIRECTION must be ''direct'' or ''inverse'', not ''%s''', direction);
end
if n == 1 && ~row
    y = y(:);
end
end

%!test
%! % Equally spaced knots have zero coordinates, and back.
%! assert (warpmc_jupp ([0.25 0.5 0.75], [0 1], 'direct'), [0 0 0], 1e-15);
%! assert (warpmc_jupp ([0 0 0], [0 1], 'inverse'), [0.25 0.5 0.75], 1e-15);
%!test
%! % The two maps are inverse to each other, row by row, for any range.
%! phi = [0.3 -0.2; -1 2; 0 0];
%! tau = warpmc_jupp (phi, [-2 3], 'inverse');
%! assert (all (diff ([-2*ones(3,1), tau, 3*ones(3,1)], 1, 2)(:) > 0));
%! assert (warpmc_jupp (tau, [-2 3], 'direct'), phi, 1e-12);
%!test
%! % A column stays a column; no knots give no coordinates.
%! assert (size (warpmc_jupp ([0.1; 0.2], [0 1], 'inverse')), [2 1]);
%! assert (isempty (warpmc_jupp (zeros (1, 0), [0 1], 'inverse')));
%!error <not nondecreasing> warpmc_jupp ([0.5 0.4], [0 1], 'direct')
%!error <DIRECTION> warpmc_jupp ([0.5], [0 1], 'forward')
%!error <RANGE must hold the two finite ends> warpmc_jupp ([0.5], [0 NaN], 'direct')
%!error <RANGE must hold the two finite ends> warpmc_jupp ([0 0], [-Inf 1], 'inverse')
%!error <knot sequence 2 holds a value that is not finite> warpmc_jupp ([0.2 0.5; NaN 0.6], [0 1], 'direct')
%!error <knot sequence 1 holds a value that is not finite> warpmc_jupp ([0.2 Inf], [0 1], 'direct')
