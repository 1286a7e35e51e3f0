function y = mcem_jupp(x, rng, direction)
%MCEM_JUPP  Jupp coordinates of a knot sequence, and back.
%   PHI = MCEM_JUPP(TAU, RNG, 'direct') maps the strictly increasing interior
%   knots TAU of the range RNG = [lo hi] to their coordinates
%   PHI(j) = log(spacing right of knot j / spacing left of knot j), the range
%   ends acting as outer knots.
%   TAU = MCEM_JUPP(PHI, RNG, 'inverse') rebuilds the knots: the spacings are
%   d(1), d(1)*exp(PHI(1)), d(1)*exp(PHI(1))*exp(PHI(2)), ..., scaled so that
%   they fill the range.  Any real PHI gives increasing knots inside RNG.
%   Both return a column with one entry per knot.
lo = rng(1);
hi = rng(2);
x = x(:);
if strcmp(direction, 'direct')
    d = diff([lo; x; hi]);
    y = log(d(2:end) ./ d(1:end-1));
elseif strcmp(direction, 'inverse')
    ratio = cumprod([1; exp(x)]);
    d = (hi - lo) * ratio / sum(ratio);
    y = lo + cumsum(d(1:end-1));
else
    error('mcem_jupp: direction must be ''direct'' or ''inverse''');
end
end
