function [r, BtR] = draw_residuals(x, B, M0, C, a)
%DRAW_RESIDUALS  One pair's residuals from the mean curve of each draw.
%   [R, BTR] = DRAW_RESIDUALS(X, B, M0, C, A): X holds the pair's values at
%   its n kept points, B (n x Q x M) the designs of DRAW_DESIGNS, M0 (Q x 1)
%   and C (Q x K) the mean curve's and components' coefficients, A (K x M)
%   the draws' amplitude scores. R (1 x M) holds the sums of squared
%   residuals and BTR (Q x M) the products B_m' r_m, formed only when asked.
[n, Q, M] = size(B);
beta = M0 + C * a;
f = reshape(sum(B .* reshape(beta, 1, Q, M), 2), n, M);
R = x(:) - f;
r = sum(R.^2, 1);
if nargout > 1
    BtR = reshape(sum(B .* reshape(R, n, 1, M), 1), Q, M);
end
end
