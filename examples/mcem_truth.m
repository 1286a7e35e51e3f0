function [design, truth] = mcem_truth(nS, nT)
%MCEM_TRUTH  Design and true parameters of the simulated example.
%   [DESIGN, TRUTH] = MCEM_TRUTH(NS, NT) returns the fixed part of the model
%   (grids of NS and NT points, ranges, spline bases, reference warping
%   knots, numbers of amplitude components) and the true parameters that
%   the EM fit is to recover.
%
%   X curves: cubic B-splines on 7 interior knots of [0, 1], one amplitude
%   component (the height of the first peak), two warping knots.  Y curves:
%   the same bases, one amplitude component (the second peak), two warping
%   knots.  The random effects are w = [a; phiX] on the X side and
%   v = [b; phiY] on the Y side, with v regressed on w.
design.S = linspace(0, 1, nS);
design.T = linspace(0, 1, nT);
design.RNGS = [0 1];
design.RNGT = [0 1];
design.NKS = 7;
design.NKT = 7;
design.ORS = 4;
design.ORT = 4;
design.TAUX0 = [0.3 0.65];
design.TAUY0 = [0.35 0.7];
design.KX = 1;
design.KY = 1;

% Mean curves and components as splines: least-squares fits of smooth
% shapes on a fine grid.
u = linspace(0, 1, 401)';
bump = @(c, s) exp(-((u - c) / s).^2);
Bs = mcem_bspline(u, design.RNGS, design.NKS, design.ORS);
Bt = mcem_bspline(u, design.RNGT, design.NKT, design.ORT);
truth.MX = Bs \ (1.6 * bump(0.3, 0.09) - 1.1 * bump(0.65, 0.1) + 0.3 * u);
truth.MY = Bt \ (0.4 + 1.3 * bump(0.35, 0.1) + 0.9 * bump(0.7, 0.09));
truth.Cx = Bs \ (0.45 * bump(0.3, 0.12));
truth.Cy = Bt \ (0.35 * bump(0.7, 0.12));
truth.S2X = 0.3^2;
truth.S2Y = 0.2^2;

% Random effects.  w = [a; phiX1; phiX2]: score of unit variance, warping
% coordinates of standard deviation 0.25, the score mildly correlated with
% the first coordinate.
sd = [1; 0.25; 0.25];
R = [1 0.3 0; 0.3 1 -0.3; 0 -0.3 1];
truth.Sw = (sd * sd') .* R;
% v = muv + A (w - muw) + e: the Y score follows the X score, the Y warping
% follows the X warping, and the off-diagonal entries make A clearly
% non-symmetric.
truth.A = [0.6 0 0; 0.08 0.7 0; 0 0.25 0.6];
% Residual variances; the first is set so that the Y score has unit
% variance, the same scale convention the fit uses.
se = [0; 0.15^2; 0.15^2];
V = truth.A * truth.Sw * truth.A';
se(1) = 1 - V(1, 1);
truth.Se = diag(se);
end
