function varargout = mcsums_full(varargin)
%MCSUMS_FULL  Monte Carlo E-step sums for warped curve pairs with amplitude components.
%
%  [SumWW, SumQW, SumEE, SumVW, SumBBx, SumBRx, SumRSSx, SumBBZx, SumBRZx, ...
%   SumBBy, SumBRy, SumRSSy, SumBBZy, SumBRZy, Lik, Ew, Ev] = ...
%      mcsums_full(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, Emc0, Wmc0, ...
%                  MX, MY, Cx, Cy, S2X, S2Y, A, Sw, sqSw, invSw, Se, sqSe, TAUX0, TAUY0)
%
%  The model. Curve pair i is X(i,:) on the grid S and Y(i,:) on the grid T.
%  Each has random effects: w (pe = KX + JX entries: KX amplitude scores, then
%  JX warping coordinates) for X, and v (pw = KY + JY entries) for Y, with
%    w = muw + sqSw * e1,   v = muv + A * (w - muw) + sqSe * e2,
%  e1, e2 standard normal. muw is KX zeros followed by the Jupp coordinates of
%  the reference knots TAUX0 (muv likewise from TAUY0). The warping coordinates
%  give the knots of a monotone warping function (cubic Hermite, Fritsch-
%  Carlson slopes, mapping the reference knots to the drawn ones). The X curve
%  is the B-spline curve with coefficients MX + Cx * w(1:KX) (order ORS, NKS
%  equally spaced interior knots on RNGS) evaluated at the warped grid, plus
%  Gaussian noise of variance S2X; Y likewise. Every draw m (column m of Emc0
%  and Wmc0) is weighted for curve i by the likelihood of curve pair i, and
%  the outputs are the self-normalised weighted means, summed over curves.
%
%  Inputs (real double arrays; "vector" means a row or a column):
%    S, T      vectors, nS and nT: the grids. Only points inside RNGS (RNGT),
%              ends included, are used; a NaN point is never used.
%    X, Y      N x nS and N x nT: the curves, one per row.
%    RNGS, RNGT  2-element vectors [lo hi]: the time axes.
%    NKSV, NKTV  vectors whose LENGTHS are NKS and NKT, the numbers of interior
%              spline knots (values are never read; any class).
%    ORSV, ORTV  vectors whose LENGTHS are ORS and ORT, the spline orders
%              (degree + 1, at least 1; values are never read).
%    Emc0      pe x M standard normal draws for w, one column per draw.
%    Wmc0      pw x M standard normal draws for the Y residual effect.
%    MX, MY    vectors, QX = NKS + ORS and QT = NKT + ORT: mean coefficients.
%    Cx, Cy    QX x KX and QT x KY: amplitude components (0 columns for none).
%    S2X, S2Y  scalars: noise variances (positive, finite).
%    A         pw x pe: regression of v on w.
%    Sw        pe x pe: covariance of w (shape checked, values not read).
%    sqSw      pe x pe: factor with Sw = sqSw * sqSw'.
%    invSw     pe x pe: inverse of Sw, for SumQW.
%    Se        pw x pw: residual covariance (shape checked, values not read).
%    sqSe      pw x pw: factor of Se.
%    TAUX0, TAUY0  vectors, JX and JY: reference warping knots, nondecreasing
%              and strictly inside RNGS (RNGT).
%
%  Outputs. With omega(m,i) the weight of draw m for curve i, d = w - muw,
%  Ei[f] = sum_m omega f / sum_m omega, and x_i the kept values of X(i,:):
%    SumWW    pe x pe       sum_i Ei[d d']
%    SumQW    1 x 1         sum_i Ei[d' invSw d]
%    SumEE    pw x 1        sum_i Ei[r.^2], r = (v - muv) - A d
%    SumVW    pw x pe       sum_i Ei[(v - muv) d']
%    SumBBx   QX x QX       sum_i Ei[Bx' Bx], Bx the design on the warped grid
%    SumBRx   QX x 1        sum_i Ei[Bx' (x_i - Bx Cx w(1:KX))]
%    SumRSSx  1 x 1         sum_i Ei[|x_i - Bx (MX + Cx w(1:KX))|^2]
%    SumBBZx  QX x QX x KX  (:,:,k) = sum_i Ei[w(k)^2 Bx' Bx]
%    SumBRZx  QX x KX       (:,k) = sum_i Ei[w(k) Bx' (x_i - Bx h_k)],
%                           h_k = MX + Cx w(1:KX) - w(k) Cx(:,k)
%    SumBBy .. SumBRZy      the same for Y with By, MY, Cy and v(1:KY)
%    Lik      N x 1         the Monte Carlo likelihood mean_m omega(m,i)
%    Ew       N x pe        row i = Ei[w']
%    Ev       N x pw        row i = Ei[v']
%
%  Weights out of range. The likelihood is formed on the linear scale. A curve
%  whose arithmetic there stays in the normal double range gets exactly that
%  arithmetic. A curve whose weights would underflow or overflow (with many
%  points or data in large or small units) is weighted on the log scale with a
%  shift instead: its sums and its rows of Ew and Ev are the exact weighted
%  means, and Lik(i) is its likelihood, 2^-52 where that underflows to 0 and
%  Inf where it overflows. A curve with no weight at all (every log-weight
%  -Inf) is left out of the sums, with Lik(i) = 2^-52 and zero rows. NaN in
%  the kept data propagates into the outputs.
%
%  Standard output. Every draw writes two lines, each holding the derivative
%  order 0 of the spline designs; a failed knot check writes one line
%  (" Knots outside range in HWARPINV", " Individual knot sequence not
%  monotone increasing in HWARPINV", " Mean knot sequence not monotone
%  increasing in HWARPINV", " Knot sequence is not nondecreasing in JUPP").
%
%  Errors. "26 inputs required.", "17 outputs required.", "Input S must be a
%  vector." (also T, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, MX, MY, TAUX0, TAUY0),
%  "#Columns of X must be length(S).", "#Rows(Y) must be equal to #rows(X).",
%  "#Columns of Y must be length(T).", "Length(RNGS) must be 2." (also RNGT),
%  "#Cols(Emc0) must be = #cols(Wmc0).", "#Rows(Cx) must be equal to
%  length(MX).", "#Rows(Cy) must be equal to length(MYs).", "Input S2X must be
%  a scalar." (also S2Y), "Wrong dimensions of A." (also Sw, sqSw, invSw, Se,
%  sqSe), "Input QX, NKS and ORS inconsistent.", "Input QT, NKT and ORT
%  inconsistent.". Then: an input that is not a real double array, a spline
%  order of 0, rows(Emc0) ~= KX + JX or rows(Wmc0) ~= KY + JY, a variance that
%  is not a positive finite number, sizes beyond 32-bit integers or memory.
%  "COMPSUMS is returning an error flag." when a knot check fails (after its
%  line on standard output).
%
%  Threads. The work runs on every hardware thread; set the environment
%  variable WARPMC_NUM_THREADS (for instance setenv('WARPMC_NUM_THREADS','1'))
%  to choose the number. Results are identical for any number of threads.
%
%  Example (one E-step with 500 draws):
%    M = 500;  pe = KX + JX;  pw = KY + JY;
%    Emc0 = randn(pe, M);  Wmc0 = randn(pw, M);
%    out = cell(1, 17);
%    [out{:}] = mcsums_full(S, T, X, Y, [0 1], [0 1], zeros(1,8), zeros(1,8), ...
%                           zeros(1,4), zeros(1,4), Emc0, Wmc0, MX, MY, Cx, Cy, ...
%                           S2X, S2Y, A, Sw, chol(Sw)', inv(Sw), Se, chol(Se)', ...
%                           TAUX0, TAUY0);
%    Ew = out{16};   % per-curve posterior means of w
%
%  See also MCSUMS_BASE, MCPERCURVE.

% The compiled module lives in private/, where this name resolves to it.
[varargout{1:nargout}] = mcsums_full(varargin{:});
end
