function varargout = mcsums_base(varargin)
%MCSUMS_BASE  Monte Carlo E-step sums for warped curve pairs, no amplitude components.
%
%  [SumWW, SumEE, SumVW, SumBBx, SumBRx, SumRSSx, SumBBy, SumBRy, SumRSSy, ...
%   Lik, Ew, Ev] = mcsums_base(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
%                              Emc0, Wmc0, MX, MY, S2X, S2Y, A, Sw, sqSw, invSw, ...
%                              Se, sqSe, TAUX0, TAUY0)
%
%  The model is that of MCSUMS_FULL without amplitude components: the random
%  effects of curve pair i hold warping coordinates only, w (pe = JX entries)
%  for X and v (pw = JY entries) for Y, with
%    w = muw + sqSw * e1,   v = muv + A * (w - muw) + sqSe * e2,   e1, e2 ~ N(0, I),
%  muw the Jupp coordinates of the reference knots TAUX0 and muv those of
%  TAUY0.  w gives the knots of the monotone warping function hX (cubic
%  Hermite, Fritsch-Carlson slopes, TAUX0 mapped to the drawn knots) and
%    X(i,s) = Bx(s) * MX + noise of variance S2X
%  at each kept point s of S (inside RNGS), Bx(s) the B-spline basis (order
%  ORS, NKS equally spaced interior knots on RNGS) at hX^-1(s), the first of
%  500 equally spaced points of RNGS where hX reaches s.  Y likewise.  Draw m
%  (column m of Emc0 and Wmc0) is weighted for pair i by the Gaussian
%  likelihood of the pair, and Ei[f] is the weighted mean of f over the
%  draws: the Monte Carlo estimate of the posterior mean of f given pair i.
%  Typically the start of a fit, before amplitude components are added.
%
%  Inputs (real double arrays; "vector" means a row or a column):
%    S, T        vectors, nS and nT: the grids (points outside RNGS, RNGT, and
%                NaN points, are not used, nor the data there).
%    X, Y        N x nS and N x nT: the curves, one pair per row.
%    RNGS, RNGT  2-element vectors [lo hi]: the ranges of the time axes.
%    NKSV, NKTV  vectors whose LENGTHS are NKS and NKT, the numbers of interior
%                spline knots (values never read, any class).
%    ORSV, ORTV  vectors whose LENGTHS are ORS and ORT, the spline orders
%                (at least 1; values never read).
%    Emc0, Wmc0  pe x M and pw x M standard normal draws, one column per draw.
%    MX, MY      vectors, QX = NKS + ORS and QT = NKT + ORT coefficients.
%    S2X, S2Y    scalars: noise variances (positive, finite).
%    A           pw x pe: regression of v on w.
%    Sw, invSw   pe x pe, and Se, pw x pw: shapes checked, values not read.
%    sqSw, sqSe  pe x pe and pw x pw factors of Sw and Se (Sw = sqSw * sqSw').
%    TAUX0       vector, JX = pe: reference warping knots of X, strictly
%                increasing and strictly inside RNGS.  TAUY0 (JY = pw) likewise in RNGT.
%
%  Outputs, with d = w - muw, u = v - muv, x_i the kept values of X(i,:) as
%  a column, Bx the design on the draw's warped grid; the sums over i leave
%  out a pair with no weight at all:
%    SumWW    pe x pe   sum_i Ei[d d']
%    SumEE    pw x 1    sum_i Ei[r.^2], r = u - A d
%    SumVW    pw x pe   sum_i Ei[u d']
%    SumBBx   QX x QX   sum_i Ei[Bx' Bx]
%    SumBRx   QX x 1    sum_i Ei[Bx' x_i]
%    SumRSSx  1 x 1     sum_i Ei[|x_i - Bx MX|^2]
%    SumBBy   QT x QT,  SumBRy  QT x 1,  SumRSSy  1 x 1: the same for Y
%    Lik      N x 1     mean_m of the weights: the Monte Carlo likelihood of
%                       each pair, floored at 2^-52 (the diagnostics'
%                       loglik carries no floor)
%    Ew       N x pe    row i = Ei[w']
%    Ev       N x pw    row i = Ei[v']
%  They equal the matching outputs of MCSUMS_FULL called with Cx and Cy of
%  zero columns.  M-step: MX = SumBBx \ SumBRx, S2X = SumRSSx / (N nSr),
%  Sw = SumWW / N, A = SumVW / SumWW (doc/model.md).
%
%  Diagnostics: [..., Ev, D] = mcsums_base(...) also returns the struct D of
%  MCSUMS_FULL's diagnostics (computed only when asked for; the other
%  outputs are the same bit for bit): N x 1 fields loglik (log of the Monte
%  Carlo likelihood (1/M) sum_m omega(m,i), without the 2^-52 floor), ess
%  ((sum_m omega)^2 / sum_m omega^2), max_weight (max_m omega / sum_m omega),
%  loglik_se (sqrt(sum_m (omega - mean omega)^2 / (M (M-1))) / mean omega),
%  counted (logical: the pair enters the sums), exact (logical: the
%  linear-scale arithmetic, not the log scale), and the scalars total_loglik
%  (sum of loglik over the counted pairs) and total_loglik_se (its standard
%  error with the draws shared by the pairs, by batch means); see help
%  MCSUMS_FULL for the formulas and the values for a pair with no weight.
%  pareto_k (the shape of a generalised Pareto fitted to the pair's largest
%  weights; k > 0.7 means its estimates are unreliable whatever ess says; see
%  help MCSUMS_FULL) is a further N x 1 field.
%
%  Weights out of range: as MCSUMS_FULL.  A pair whose linear-scale weights
%  would underflow or overflow is weighted on the log scale with a shift (its
%  sums and rows are the exact weighted means; Lik(i) its likelihood, 2^-52
%  where that underflows, Inf where it overflows); a pair with no weight at
%  all is left out of the sums, with Lik(i) = 2^-52 and zero rows.  An
%  infinite data value at a kept point leaves its pair out in this way (every
%  weight is 0); a NaN there propagates into Lik(i), its rows and every sum.
%
%  Standard output: two lines holding 0 per draw (the two spline designs),
%  unless quiet (WARPMC_OPTIONS); one line for a failed knot check (as
%  MCSUMS_FULL).
%
%  Errors, in this order: "24 inputs required.", "12 outputs required."
%  (fewer than 12 outputs; more than 13: "Too many outputs: 12 are required
%  and 13 at most (the last holds the diagnostics)."),
%  then the shape checks of MCSUMS_FULL with their messages, less those of Cx
%  and Cy ("Input S must be a vector.", ..., "Wrong dimensions of A.", ...,
%  "Input QT, NKT and ORT inconsistent."); an input whose values are read
%  must be a real double array ("Input NAME must be a real double array
%  (...)"); then "Length(ORSV) is the spline order and must be at least 1.",
%  "#Rows(Emc0) must be length(TAUX0): ..." (Wmc0, TAUY0), "Input S2X must be
%  a positive, finite number (a noise variance).", sizes beyond 32-bit
%  integers, "Out of memory: ...".  A failed knot check ends the call with
%  "COMPSUMS0 is returning an error flag."; ranges and knots that are not
%  finite, with "Input RNGS must hold finite numbers: ..."; reference knots that make the
%  warping coordinates infinite, with "Input TAUX0 must hold strictly
%  increasing knots: ..." or "Input TAUX0 makes a warping coordinate
%  infinite: ..." (TAUY0), as MCSUMS_FULL.
%
%  Threads: every hardware thread, or the number set by WARPMC_OPTIONS (the
%  environment variable WARPMC_NUM_THREADS, read at every call); results are
%  identical for any number.  Settings, progress and Ctrl-C as MCSUMS_FULL.
%
%  Summation: warpmc_options('sums', 'aggregated') adds the pairs' normalised
%  weights per draw first, as MCSUMS_FULL describes: up to about 2 times faster,
%  Lik, Ew, Ev, SumRSSx, SumRSSy and standard output bit for bit as in the
%  default 'exact' mode, the other outputs equal to rounding (within 1e-11
%  normwise); also on a matrix grid whose rows are one grid with NaN where a
%  pair lacks a point, as MCSUMS_FULL describes.
%
%  Warping inverse: warpmc_options('inverse', 'exact') (WARPMC_INVERSE)
%  solves each warped point on its Hermite piece instead of taking the 500-point
%  table's, as MCSUMS_FULL describes; 'aggregated' sums then run as 'exact'.
%
%  Draws of each pair's own, importance ratios, grids per curve.
%  [...] = mcsums_base(..., TAUY0, LogR) takes an optional 25th input, and the
%  draws and grids may have a page or a row per pair:
%    Emc0, Wmc0  may be pe x M x N and pw x M x N: pair i then uses draws of
%                its own, Emc0(:,:,i) and Wmc0(:,:,i) (for instance the innovations
%                of draws from a proposal near its posterior, below).  Pair i
%                gets what a one-pair call with X(i,:), Y(i,:) and those draws
%                gives: Lik, Ew, Ev and the diagnostics bit for bit; the
%                sums are the one-pair sums added in pair order.  The
%                pairs' draws are independent, so total_loglik_se is then
%                sqrt of the sum over the counted pairs of loglik_se.^2.
%    LogR        M x N, or M x 1 (the same for every pair) with shared draws:
%                log importance ratios.  The weight of draw m for pair i is
%                omega(m,i) exp(LogR(m,i)), and every output keeps its meaning
%                with these weights: Ei[f] = sum_m omega exp(LogR) f / sum_m
%                omega exp(LogR); Lik(i) = mean_m omega exp(LogR); the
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
%  identical for any number of threads); both in the exact summation mode
%  whatever warpmc_options('sums') says; the aggregated mode applies to
%  shared draws on a shared grid (with LogR too), and on a matrix grid whose
%  rows are one grid with points left out.  Their standard output is that
%  of the one-pair calls in pair order.
%  Proposal draws (w, v) of pair i become the innovations this module takes
%  as e1 = sqSw \ (w - muw) and e2 = sqSe \ (v - muv - A (w - muw)), with muw
%  and muv as above; LogR is then the log prior density of (w, v) less the
%  log proposal density (doc/model.md).
%  Errors of these inputs (after the others): "Inputs Emc0 and Wmc0 must both
%  hold draws of each curve pair's own (pe x M x N and pw x M x N) or both
%  hold draws shared by the pairs (pe x M and pw x M).", "Input Emc0 must have
%  at most three dimensions (draws x M x N).", "Inputs Emc0 and Wmc0 hold draws
%  of each curve pair's own: their third dimension must be #rows(X).", "Input
%  LogR must be M x N (one column per curve pair) or M x 1 (one for every
%  pair), one row per draw." (with per-pair draws: "Input LogR must be M x N:
%  one column of log ratios per curve pair, one row per draw."), "Input LogR
%  must hold finite log ratios or -Inf (a draw left out): LogR(m, i) is NaN."
%  (or +Inf), and the class check of LogR.
%
%  Example: one E-step on 5 random pairs with 200 draws, two warping knots
%  per side, cubic splines on 7 interior knots of [0, 1]:
%    S = linspace(0, 1, 30);  X = randn(5, 30);  Y = randn(5, 30);
%    Sw = 0.05 * eye(2);  Se = 0.05 * eye(2);  M = 200;
%    out = cell(1, 12);
%    [out{:}] = mcsums_base(S, S, X, Y, [0 1], [0 1], zeros(1, 7), zeros(1, 7), ...
%        zeros(1, 4), zeros(1, 4), randn(2, M), randn(2, M), zeros(11, 1), ...
%        zeros(11, 1), 1, 1, zeros(2), Sw, chol(Sw)', inv(Sw), Se, chol(Se)', ...
%        [0.3 0.65], [0.35 0.7]);
%    MX = out{4} \ out{5};   % the M-step's mean coefficients of X
%
%  See also MCSUMS_FULL, MCPERCURVE, WARPMC_OPTIONS.

% The compiled module lives in private/, where this name resolves to it.
[varargout{1:nargout}] = mcsums_base(varargin{:});
end
