function [coef, s2] = start_means(G, X, in, rng, order, nknots)
%START_MEANS  A mean curve by least squares on the unwarped curves.
%   [COEF, S2] = START_MEANS(G, X, IN, RNG, ORDER, NKNOTS): the spline
%   coefficients of one axis fitted to every kept point of the curves X
%   (IN from CHECK_DATA) at its unwarped time, and the mean squared
%   residual. On a shared grid with every point there this is the fit to
%   the mean curve; otherwise all kept points of all curves are pooled.
if isvector(in) && size(G, 1) == 1
    B = warpmc_bspline(G(in), order, nknots, rng);
    coef = B \ mean(X(:, in), 1)';
    s2 = mean(mean((X(:, in) - repmat((B * coef)', size(X, 1), 1)).^2));
    return;
end
% Kept points of a grid per curve (or a shared grid with missing points).
if size(G, 1) == 1
    G = repmat(G, size(X, 1), 1);
end
x = X(in);
B = warpmc_bspline(G(in), order, nknots, rng);
coef = B \ x;
s2 = mean((x - B * coef).^2);
end
