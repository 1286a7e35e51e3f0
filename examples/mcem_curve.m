function [f, sstar] = mcem_curve(s, rng, nknots, order, tau0, coef, phi)
%MCEM_CURVE  A warped spline curve of the model, without noise.
%   [F, SSTAR] = MCEM_CURVE(S, RNG, NKNOTS, ORDER, TAU0, COEF, PHI) is the
%   spline with coefficients COEF (equally spaced knots, MCEM_BSPLINE)
%   evaluated at SSTAR, the points S mapped back through the warping function
%   whose knots have the Jupp coordinates PHI (reference knots TAU0).
%   Only points of S inside RNG are meaningful.
tau = mcem_jupp(phi, rng, 'inverse');
sstar = mcem_warp(s(:), tau, tau0, rng);
f = mcem_bspline(sstar, rng, nknots, order) * coef(:);
end
