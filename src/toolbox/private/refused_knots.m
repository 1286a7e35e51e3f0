function bad = refused_knots(W, V, model, z)
%REFUSED_KNOTS  Draws whose warping knots the modules would refuse.
%   BAD = REFUSED_KNOTS(W, V, MODEL, Z): W (pe x M x N) and V (pw x M x N)
%   random effects, BAD (M x N) true where the knots of w or v, rebuilt from
%   their warping coordinates as the modules rebuild them (WARPMC_JUPP), are
%   not inside the range (by a margin of a few units in the last place) or
%   not nondecreasing. In exact arithmetic
%   every coordinate gives valid knots; in doubles an extreme coordinate
%   (about -37 and beyond) rounds a spacing away and puts a knot on the
%   range's end, and an overflowing exponential gives no knots at all.
[~, M, N] = size(W);
bad = side(W, z.KX, model.RNGS, M, N) | side(V, z.KY, model.RNGT, M, N);
end

function bad = side(W, K, rng, M, N)
phi = reshape(W(K + 1:end, :, :), size(W, 1) - K, M * N)';
bad = false(M, N);
if isempty(phi)
    return;
end
% The spacings are proportional to the exponentials of the partial sums of
% the coordinates (and 1): while those sums span less than 25, every
% spacing is above e^-25 / (J + 1) of the range, far above rounding, so
% only the other draws need their knots rebuilt.
c = cumsum(phi, 2);
span = max(max(c, [], 2), 0) - min(min(c, [], 2), 0);
near = find(~(span < 25));
if isempty(near)
    return;
end
phi = phi(near, :);
if size(phi, 2) == 1
    % One knot: WARPMC_JUPP would read a column as one sequence; this is its
    % arithmetic for one coordinate, operation for operation.
    tau = rng(1) + (rng(2) - rng(1)) ./ (exp(phi) + 1.0);
else
    tau = warpmc_jupp(phi, rng, 'inverse');
end
% The modules rebuild the effects from innovations in their own order of
% operations, which may move a knot by a few units in the last place: a knot
% that close to a range end counts as refused too. (Knots rebuilt from finite
% spacings are nondecreasing; NaN knots fail the comparisons.)
margin = 16 * eps * (rng(2) - rng(1));
ok = all(tau > rng(1) + margin & tau < rng(2) - margin, 2) & all(diff(tau, 1, 2) >= 0, 2);
bad(near) = ~ok;
end
