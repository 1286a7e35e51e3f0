function varargout = mcpercurve(varargin)
%MCPERCURVE  Per-curve weighted second moments of warped-curve random effects.
%
%  [ZZmc, WZmc] = mcpercurve(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
%                            Zmc, Wmc, MX, MY, Cx, Cy, S2X, S2Y, TAUX0, TAUY0)
%
%  The model is that of MCSUMS_FULL (warped B-spline means with amplitude
%  components, Gaussian noise), but the draws are the random effects
%  themselves: column m of Zmc is a draw of w (pe = KX + JX entries: KX
%  amplitude scores, then JX warping coordinates) and column m of Wmc a draw
%  of v (pw = KY + JY entries).  Draw m is weighted for curve pair i by the
%  Gaussian likelihood omega(m,i) of X(i,:) and Y(i,:) given w and v, the
%  same weight as in MCSUMS_FULL, and each pair gets its own weighted means
%    ZZmc(:,:,i) = Ei[(w - muw)(w - muw)'],   WZmc(:,:,i) = Ei[(v - muv)(w - muw)'],
%  Ei[f] = sum_m omega(m,i) f(m) / sum_m omega(m,i), muw = [zeros(KX,1);
%  Jupp coordinates of TAUX0], muv likewise from TAUY0.  No proposal density
%  enters the weights: with draws from the prior, w = muw + sqSw * Emc0 and
%  v = muv + A * (w - muw) + sqSe * Wmc0 as MCSUMS_FULL forms them, these are
%  the posterior second moments of pair i; less the outer product of the
%  posterior means (Ew, Ev of MCSUMS_FULL on the same draws) they are its
%  posterior covariances, for standard errors of each pair's effects or
%  diagnostics.  Summed over the pairs, ZZmc and WZmc give SumWW and SumVW
%  of MCSUMS_FULL on the same draws.
%
%  Inputs (real double arrays; "vector" means a row or a column):
%    S, T, X, Y, RNGS, RNGT   grids, curves (N pairs, one per row) and ranges,
%                             as for MCSUMS_FULL.
%    NKSV, NKTV, ORSV, ORTV   vectors whose LENGTHS are the numbers of interior
%                             spline knots and the spline orders.
%    Zmc         pe x M draws of w, one column per draw.
%    Wmc         pw x M draws of v.
%    MX, MY      vectors, QX = NKS + ORS and QT = NKT + ORT: mean coefficients.
%    Cx, Cy      QX x KX and QT x KY amplitude components (0 columns: none).
%    S2X, S2Y    scalars: noise variances (positive, finite).
%    TAUX0       vector, JX: reference warping knots of X, strictly increasing
%                and strictly inside RNGS.  TAUY0 (JY) likewise inside RNGT.
%
%  Outputs:
%    ZZmc        pe x pe x N   symmetric slices
%    WZmc        pw x pe x N   rows follow v, columns follow w
%  Diagnostics: [..., WZmc, D] = mcpercurve(...) also returns the struct D of
%  MCSUMS_FULL's diagnostics (computed only when asked for; the other
%  outputs are the same bit for bit): N x 1 fields loglik (log of the Monte
%  Carlo likelihood (1/M) sum_m omega(m,i), without the 2^-52 floor), ess
%  ((sum_m omega)^2 / sum_m omega^2), max_weight (max_m omega / sum_m omega),
%  loglik_se (sqrt(sum_m (omega - mean omega)^2 / (M (M-1))) / mean omega),
%  counted (logical: its slices are weighted means, not zeros), exact
%  (logical: the linear-scale arithmetic, not the log scale), and the
%  scalars total_loglik (sum of loglik over the counted pairs) and
%  total_loglik_se (its standard error with the draws shared by the pairs,
%  by batch means); see help MCSUMS_FULL for the formulas and the values for
%  a pair with no weight.
%  pareto_k (the shape of a generalised Pareto fitted to the pair's largest
%  weights; k > 0.7 means its estimates are unreliable whatever ess says; see
%  help MCSUMS_FULL) is a further N x 1 field, and VVmc (pw x pw x N,
%  symmetric slices) the second moment of v on the same weights, Ei[(v -
%  muv)(v - muv)'], what the first output of a call with the roles of X and
%  Y exchanged gives: with it one call gives every block of the pairs'
%  posterior covariances of (w, v).
%
%  Weights out of range: as MCSUMS_FULL.  A pair whose linear-scale weights
%  would underflow or overflow is weighted on the log scale with a shift and
%  gets the exact weighted means; a pair with no weight at all (every
%  log-weight -Inf) gets zero slices.  An infinite data value at a kept point
%  gives its pair no weight in this way; a NaN there makes its slices NaN.
%
%  Standard output: two lines holding 0 per draw (the two spline designs),
%  unless quiet (WARPMC_OPTIONS); one line for a failed knot check (as
%  MCSUMS_FULL).
%
%  Errors, in this order: "20 inputs required.", "2 outputs required."
%  (fewer than 2 outputs; more than 3: "Too many outputs: 2 are required and
%  3 at most (the last holds the diagnostics)."),
%  then the shape checks of MCSUMS_FULL for the inputs taken here, with
%  "#Cols(Zmc) must be = #cols(Wmc)." for the draws ("Input S must be a
%  vector.", ..., "#Rows(Cy) must be equal to length(MYs).", "Input S2X must
%  be a scalar.", ..., "Input QT, NKT and ORT inconsistent."); an input whose
%  values are read must be a real double array ("Input NAME must be a real
%  double array (...)"); then "Length(ORSV) is the spline order and must be
%  at least 1.", "#Rows(Zmc) must be #cols(Cx) + length(TAUX0): ..." (Wmc,
%  Cy, TAUY0), "Input S2X must be a positive, finite number (a noise
%  variance).", sizes beyond 32-bit integers, "Out of memory: ...".  A failed
%  knot check ends the call with "COMPV is returning an error flag."; ranges
%  and knots that are not finite, with "Input RNGS must hold finite numbers:
%  ..."; reference
%  knots that make the warping coordinates infinite, with "Input TAUX0 must
%  hold strictly increasing knots: ..." or "Input TAUX0 makes a warping
%  coordinate infinite: ..." (TAUY0), as MCSUMS_FULL.
%
%  Threads: every hardware thread, or the number set by WARPMC_OPTIONS (the
%  environment variable WARPMC_NUM_THREADS, read at every call); results are
%  identical for any number.  Settings, progress and Ctrl-C as MCSUMS_FULL.
%
%  Warping inverse: warpmc_options('inverse', 'exact') (WARPMC_INVERSE)
%  solves each warped point on its Hermite piece instead of taking the 500-point
%  table's, as MCSUMS_FULL describes.
%
%  Draws of each pair's own, importance ratios, grids per curve.
%  [...] = mcpercurve(..., TAUY0, LogR) takes an optional 21st input, and the
%  draws and grids may have a page or a row per pair:
%    Zmc, Wmc    may be pe x M x N and pw x M x N: pair i then uses draws of
%                its own, Zmc(:,:,i) and Wmc(:,:,i).  Pair i
%                gets what a one-pair call with X(i,:), Y(i,:) and those draws
%                gives: its slices and the diagnostics bit for bit.  The
%                pairs' draws are independent, so total_loglik_se is then
%                sqrt of the sum over the counted pairs of loglik_se.^2.
%    LogR        M x N, or M x 1 (the same for every pair) with shared draws:
%                log importance ratios.  The weight of draw m for pair i is
%                omega(m,i) exp(LogR(m,i)), and every output keeps its meaning
%                with these weights: Ei[f] = sum_m omega exp(LogR) f / sum_m
%                omega exp(LogR); the
%                diagnostics are those of these weights.  For draws from a
%                proposal q rather than the prior p, LogR = log p - log q at
%                each draw makes them importance-sampling estimates of the
%                likelihood and the posterior means.  LogR = 0 gives the
%                results of no LogR bit for bit; -Inf removes a draw from a
%                pair; NaN and +Inf are refused.
%    S, T        may be N x nS and N x nT matrices: row i is pair i's own
%                grid.  As for a vector grid, NaN points and points outside
%                the range are not used, nor the data there: set S(i,j) = NaN
%                where X(i,j) is missing, and pad shorter curves with NaN.
%                Pair i's results are those of a one-pair call on S(i,:).
%                Only a two-dimensional matrix of more than one row and
%                column with N rows (the rows of X, for T as for S) is a
%                grid per curve: a vector in any shape stays a vector (an
%                N x 1 or 1 x 1 x nS grid too), and any other matrix is
%                refused as a grid that is not a vector.
%  Per-pair draws run pair by pair, the pairs spread over the threads;
%  shared draws on a matrix grid run in one pass whose draws' warping every
%  pair shares, each pair getting what its one-pair call gives it (results
%  identical for any number of threads).  Their
%  standard output is that of the one-pair calls in pair order.
%  The draws are the effects themselves, so proposal draws of (w, v) are
%  passed as they are, with LogR = log prior density - log proposal density.
%  Errors of these inputs (after the others): "Inputs Zmc and Wmc must both
%  hold draws of each curve pair's own (pe x M x N and pw x M x N) or both
%  hold draws shared by the pairs (pe x M and pw x M).", "Input Zmc must have
%  at most three dimensions (draws x M x N).", "Inputs Zmc and Wmc hold draws
%  of each curve pair's own: their third dimension must be #rows(X).", "Input
%  LogR must be M x N (one column per curve pair) or M x 1 (one for every
%  pair), one row per draw." (with per-pair draws: "Input LogR must be M x N:
%  one column of log ratios per curve pair, one row per draw."), "Input LogR
%  must hold finite log ratios or -Inf (a draw left out): LogR(m, i) is NaN."
%  (or +Inf), and the class check of LogR.
%
%  Example: posterior covariances of w for 5 random pairs, from 200 draws of
%  the prior (one amplitude component and two warping knots per side, cubic
%  splines on 7 interior knots of [0, 1]):
%    S = linspace(0, 1, 30);  X = randn(5, 30);  Y = randn(5, 30);
%    TAUX0 = [0.3 0.65];  TAUY0 = [0.35 0.7];  M = 200;
%    d = diff([0 TAUX0 1]);  muw = [0; log(d(2:end) ./ d(1:end-1))'];
%    d = diff([0 TAUY0 1]);  muv = [0; log(d(2:end) ./ d(1:end-1))'];
%    Zmc = muw + 0.2 * randn(3, M);  Wmc = muv + 0.2 * randn(3, M);
%    [ZZ, WZ] = mcpercurve(S, S, X, Y, [0 1], [0 1], zeros(1, 7), zeros(1, 7), ...
%        zeros(1, 4), zeros(1, 4), Zmc, Wmc, zeros(11, 1), zeros(11, 1), ...
%        ones(11, 1), ones(11, 1), 1, 1, TAUX0, TAUY0);
%    out = cell(1, 17);         % the same draws through MCSUMS_FULL for Ew
%    [out{:}] = mcsums_full(S, S, X, Y, [0 1], [0 1], zeros(1, 7), zeros(1, 7), ...
%        zeros(1, 4), zeros(1, 4), (Zmc - muw) / 0.2, (Wmc - muv) / 0.2, ...
%        zeros(11, 1), zeros(11, 1), ones(11, 1), ones(11, 1), 1, 1, zeros(3), ...
%        0.04 * eye(3), 0.2 * eye(3), 25 * eye(3), 0.04 * eye(3), 0.2 * eye(3), ...
%        TAUX0, TAUY0);
%    dw = out{16}(1, :)' - muw;
%    covW1 = ZZ(:, :, 1) - dw * dw';   % posterior covariance of w, pair 1
%
%  See also MCSUMS_FULL, MCSUMS_BASE, WARPMC_OPTIONS.

% The compiled module lives in private/, where this name resolves to it.
[varargout{1:nargout}] = mcpercurve(varargin{:});
end
