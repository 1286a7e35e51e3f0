function p = mcem_mstep(s, p, N, nx, ny)
%MCEM_MSTEP  M-step of the full model from the sums of MCSUMS_FULL.
%   P = MCEM_MSTEP(S, P, N, NX, NY) updates the parameters P (MX, MY, Cx, Cy,
%   S2X, S2Y, Sw, A, Se) from the E-step sums S computed at P, for N curve
%   pairs with NX and NY grid points inside the ranges.
%
%   With E_i the posterior expectation for pair i, d = w - muw, u = v - muv
%   and x_i, y_i the observed curves, the expected complete-data log
%   likelihood is, up to constants, the sum over i of
%     - (nx log S2X + E_i|x_i - Bx (MX + Cx a)|^2 / S2X) / 2      (X curve)
%     - (ny log S2Y + E_i|y_i - By (MY + Cy b)|^2 / S2Y) / 2      (Y curve)
%     - (log det Sw + E_i[d' inv(Sw) d]) / 2                      (w)
%     - sum_k (log Se_kk + E_i[(u - A d)_k^2] / Se_kk) / 2        (v given w)
%   with a = w(1:KX), b = v(1:KY), and Bx, By the designs on the warped
%   grids.  Each block is maximised given the current values of the others.
KX = size(p.Cx, 2);
KY = size(p.Cy, 2);

% Noise variances: setting the derivative in S2X to zero gives
% S2X = sum_i E_i|x_i - Bx (MX + Cx a)|^2 / (N nx), the residual sum at the
% current mean parameters (whose update does not involve S2X).
p.S2X = s.SumRSSx / (N * nx);
p.S2Y = s.SumRSSy / (N * ny);

% Mean coefficients: the gradient in MX is sum_i E_i[Bx'(x_i - Bx Cx a)]
% - sum_i E_i[Bx' Bx] MX, so MX = SumBBx \ SumBRx (given Cx).
MX = s.SumBBx \ s.SumBRx;
MY = s.SumBBy \ s.SumBRy;
% Component k: the gradient in Cx(:,k) is sum_i E_i[a_k Bx'(x_i - Bx h_k)]
% - sum_i E_i[a_k^2 Bx' Bx] Cx(:,k), h_k the coefficients without component k,
% so Cx(:,k) = SumBBZx(:,:,k) \ SumBRZx(:,k) (given MX and the others).
Cx = zeros(size(p.Cx));
for k = 1:KX
    Cx(:, k) = s.SumBBZx(:, :, k) \ s.SumBRZx(:, k);
end
Cy = zeros(size(p.Cy));
for k = 1:KY
    Cy(:, k) = s.SumBBZy(:, :, k) \ s.SumBRZy(:, k);
end
p.MX = MX;
p.MY = MY;
p.Cx = Cx;
p.Cy = Cy;

% Random effects.  The mean muw is fixed by the reference knots, so
% Sw = sum_i E_i[d d'] / N.
p.Sw = symmetric(s.SumWW / N);
% Regression of v on w: every row of A has the same regressors d, so A is
% least squares whatever Se: A = SumVW / SumWW.
Aold = p.A;
p.A = s.SumVW / s.SumWW;
% Residual variances (diagonal): Se_kk = sum_i E_i[(u - A d)_k^2] / N at the
% new A.  SumEE holds these sums at the old A; since the new A solves the
% normal equations, the sums at the new A are smaller by exactly the
% diagonal of D SumWW D', D = Anew - Aold.
D = p.A - Aold;
p.Se = diag((s.SumEE - sum((D * s.SumWW) .* D, 2)) / N);
end

function S = symmetric(S)
S = (S + S') / 2;
end
