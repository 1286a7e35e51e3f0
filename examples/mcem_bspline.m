function B = mcem_bspline(x, rng, nknots, order)
%MCEM_BSPLINE  B-spline design on equally spaced knots.
%   B = MCEM_BSPLINE(X, RNG, NKNOTS, ORDER) is the numel(X) x (NKNOTS + ORDER)
%   matrix whose column c holds the c-th B-spline of the given ORDER (degree
%   + 1) at the points X.  The breakpoints are RNG(1), NKNOTS equally spaced
%   interior knots and RNG(2); each range end is repeated ORDER times.  The
%   basis is continuous from the right at a knot, and a point at (or above)
%   the upper end is evaluated on the last interval, so every row sums to 1
%   on [RNG(1), RNG(2)].  This is the basis of the mean curves of the model.
lo = rng(1);
hi = rng(2);
brk = lo + (0:nknots + 1) * ((hi - lo) / (nknots + 1));
t = [repmat(lo, 1, order - 1), brk, repmat(hi, 1, order - 1)];
L = numel(t);
x = x(:);
n = numel(x);
% Order 1: the indicator of the interval t(l) <= x < t(l+1) holding each point.
B = zeros(n, L - 1);
for i = 1:n
    l = find(t <= x(i), 1, 'last');
    if l == L
        l = L - order;
    end
    B(i, l) = 1;
end
% Cox-de Boor recursion up to the requested order (0/0 taken as 0).
for k = 2:order
    ncol = L - k;
    Bk = zeros(n, ncol);
    for c = 1:ncol
        left = t(c + k - 1) - t(c);
        right = t(c + k) - t(c + 1);
        if left > 0
            Bk(:, c) = Bk(:, c) + (x - t(c)) / left .* B(:, c);
        end
        if right > 0
            Bk(:, c) = Bk(:, c) + (t(c + k) - x) / right .* B(:, c + 1);
        end
    end
    B = Bk;
end
end
