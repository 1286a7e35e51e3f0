function varargout = mcsums_base(varargin)
%MCSUMS_BASE  Monte Carlo E-step sums for warped curve pairs, no amplitude components.
%
%  [SumWW, SumEE, SumVW, SumBBx, SumBRx, SumRSSx, SumBBy, SumBRy, SumRSSy, ...
%   Lik, Ew, Ev] = mcsums_base(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
%                              Emc0, Wmc0, MX, MY, S2X, S2Y, A, Sw, sqSw, invSw, ...
%                              Se, sqSe, TAUX0, TAUY0)
%
%  The model is that of MCSUMS_FULL without amplitude components: the random
%  effects hold warping coordinates only, w (pe = JX entries) for X and v
%  (pw = JY) for Y, with
%    w = muw + sqSw * e1,   v = muv + A * (w - muw) + sqSe * e2,
%  muw the Jupp coordinates of TAUX0 and muv those of TAUY0. The mean curves
%  are the B-spline curves with coefficients MX and MY on the warped grids.
%  Every draw m (column m of Emc0, Wmc0) is weighted for curve i by the
%  likelihood of curve pair i.
%
%  Inputs (real double arrays; "vector" means a row or a column):
%    S, T      vectors, nS and nT: the grids (points outside RNGS, RNGT unused).
%    X, Y      N x nS and N x nT: the curves, one per row.
%    RNGS, RNGT  2-element vectors [lo hi].
%    NKSV, NKTV  vectors whose LENGTHS are the numbers of interior spline knots.
%    ORSV, ORTV  vectors whose LENGTHS are the spline orders (at least 1).
%    Emc0, Wmc0  pe x M and pw x M standard normal draws.
%    MX, MY    vectors, QX = NKS + ORS and QT = NKT + ORT coefficients.
%    S2X, S2Y  scalars: noise variances (positive, finite).
%    A         pw x pe regression of v on w.
%    Sw, invSw, Se  pe x pe, pe x pe, pw x pw: shapes checked, values not read.
%    sqSw, sqSe     pe x pe and pw x pw factors of Sw and Se.
%    TAUX0, TAUY0   vectors, JX = pe and JY = pw reference warping knots,
%                   nondecreasing and strictly inside the ranges.
%
%  Outputs, with Ei[.] the weighted mean over the draws for curve i, d = w - muw:
%    SumWW   pe x pe   sum_i Ei[d d']
%    SumEE   pw x 1    sum_i Ei[r.^2], r = (v - muv) - A d
%    SumVW   pw x pe   sum_i Ei[(v - muv) d']
%    SumBBx  QX x QX   sum_i Ei[Bx' Bx]
%    SumBRx  QX x 1    sum_i Ei[Bx' x_i]
%    SumRSSx 1 x 1     sum_i Ei[|x_i - Bx MX|^2]
%    SumBBy, SumBRy, SumRSSy   the same for Y
%    Lik     N x 1     the Monte Carlo likelihood of each curve pair
%    Ew      N x pe    row i = Ei[w'];   Ev  N x pw   row i = Ei[v']
%  They equal the matching outputs of MCSUMS_FULL with Cx and Cy of zero columns.
%
%  Weights out of range: as MCSUMS_FULL (log-scale weights for curves whose
%  linear-scale likelihood underflows or overflows; Lik 2^-52 for a curve
%  left out).
%
%  Standard output: two lines holding 0 per draw; one line for a failed knot
%  check, which ends the call with "COMPSUMS0 is returning an error flag.".
%
%  Errors: "24 inputs required.", "12 outputs required.", then the shape
%  checks of MCSUMS_FULL without those of Cx and Cy; then a non-double input,
%  a spline order of 0, rows(Emc0) ~= length(TAUX0) or rows(Wmc0) ~=
%  length(TAUY0), a variance that is not a positive finite number.
%
%  Threads: every hardware thread, or WARPMC_NUM_THREADS; results do not
%  depend on the number.
%
%  Example: a start for MCSUMS_FULL, without amplitude components:
%    out = cell(1, 12);
%    [out{:}] = mcsums_base(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
%                           randn(JX, M), randn(JY, M), MX, MY, S2X, S2Y, A, ...
%                           Sw, chol(Sw)', inv(Sw), Se, chol(Se)', TAUX0, TAUY0);
%
%  See also MCSUMS_FULL, MCPERCURVE.

% The compiled module lives in private/, where this name resolves to it.
[varargout{1:nargout}] = mcsums_base(varargin{:});
end
