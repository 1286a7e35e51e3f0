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
%  "COMPSUMS0 is returning an error flag."; reference knots that make the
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
%  normwise).
%
%  Warping inverse: warpmc_options('inverse', 'exact') (WARPMC_INVERSE)
%  solves each warped point on its Hermite piece instead of taking the 500-point
%  table's, as MCSUMS_FULL describes; 'aggregated' sums then run as 'exact'.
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
