function [truth, design] = mcem_truth(nS, nT, N)
%MCEM_TRUTH  The model and the sampling design of the simulated example.
%   [TRUTH, DESIGN] = MCEM_TRUTH(NS, NT, N): TRUTH is a model for
%   WARPMC_SIMULATE (its structure and its true parameters), DESIGN the grids
%   of NS and NT points on [0, 1] and the number N of curve pairs.
%
%   X curves: cubic B-splines on 7 interior knots of [0, 1], one amplitude
%   component (the height of the first peak), two warping knots. Y curves:
%   the same bases, one amplitude component (the second peak), two warping
%   knots. The random effects are w = [a; phiX] on the X side and
%   v = [b; phiY] on the Y side, with v regressed on w.
truth = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 7, 'NKT', 7, 'ORS', 4, 'ORT', 4, ...
    'TAUX0', [0.3 0.65], 'TAUY0', [0.35 0.7], 'KX', 1, 'KY', 1);
design = struct('S', linspace(0, 1, nS), 'T', linspace(0, 1, nT), 'N', N);

% Mean curves and components as splines: least-squares fits of smooth
% shapes on a fine grid.
u = linspace(0, 1, 401)';
bump = @(c, s) exp(-((u - c) / s).^2);
B = warpmc_bspline(u, 4, 7, [0 1]);
truth.MX = B \ (1.6 * bump(0.3, 0.09) - 1.1 * bump(0.65, 0.1) + 0.3 * u);
truth.MY = B \ (0.4 + 1.3 * bump(0.35, 0.1) + 0.9 * bump(0.7, 0.09));
truth.Cx = B \ (0.45 * bump(0.3, 0.12));
truth.Cy = B \ (0.35 * bump(0.7, 0.12));
truth.S2X = 0.3^2;
truth.S2Y = 0.2^2;

% w = [a; phiX1; phiX2]: a score of unit variance, warping coordinates of
% standard deviation 0.25, the score mildly correlated with the first one.
sd = [1; 0.25; 0.25];
R = [1 0.3 0; 0.3 1 -0.3; 0 -0.3 1];
truth.Sw = (sd * sd') .* R;
% v = muv + A (w - muw) + e: the Y score follows the X score, the Y warping
% follows the X warping; the residual variance of the Y score makes its
% variance 1, the scale convention of the fit.
truth.A = [0.6 0 0; 0.08 0.7 0; 0 0.25 0.6];
se = [0; 0.15^2; 0.15^2];
V = truth.A * truth.Sw * truth.A';
se(1) = 1 - V(1, 1);
truth.Se = diag(se);
end
