function varargout = mcsums_full(varargin)
%MCSUMS_FULL  Monte Carlo E-step sums for warped curve pairs with amplitude components.
%
%  [SumWW, SumQW, SumEE, SumVW, SumBBx, SumBRx, SumRSSx, SumBBZx, SumBRZx, ...
%   SumBBy, SumBRy, SumRSSy, SumBBZy, SumBRZy, Lik, Ew, Ev] = ...
%      mcsums_full(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, Emc0, Wmc0, ...
%                  MX, MY, Cx, Cy, S2X, S2Y, A, Sw, sqSw, invSw, Se, sqSe, TAUX0, TAUY0)
%
%  The model.  Curve pair i is X(i,:) on the grid S and Y(i,:) on the grid T.
%  Its random effects are w (pe = KX + JX entries: KX amplitude scores, then
%  JX warping coordinates) on the X side and v (pw = KY + JY entries) on the
%  Y side:
%    w = muw + sqSw * e1,   v = muv + A * (w - muw) + sqSe * e2,   e1, e2 ~ N(0, I),
%  muw = [zeros(KX,1); phiX0], phiX0 the Jupp coordinates of the reference
%  knots TAUX0 (phi(j) = log of the spacing right of knot j over the spacing
%  left of it, the range ends counting as knots); muv likewise from TAUY0.
%  The warping coordinates of w are the Jupp coordinates of knots tauX; the
%  warping function hX maps RNGS onto itself, fixes its ends and sends TAUX0
%  to tauX (monotone cubic Hermite interpolation, Fritsch-Carlson slopes).
%  At each kept point s of S (inside RNGS, ends included)
%    X(i,s) = Bx(s) * (MX + Cx * w(1:KX)) + noise of variance S2X,
%  where row Bx(s) is the B-spline basis (order ORS, NKS equally spaced
%  interior knots on RNGS, QX = NKS + ORS functions) at hX^-1(s), the first
%  of 500 equally spaced points of RNGS where hX reaches s.  Y likewise with
%  v, By, MY, Cy, TAUY0, RNGT and S2Y.
%
%  What it computes.  Draw m is column m of Emc0 (e1) and of Wmc0 (e2).  For
%  curve pair i it gets the weight omega(m,i), the Gaussian likelihood of
%  X(i,:) and Y(i,:) given the draw's w and v (2*pi taken as 6.283185308).
%  Ei[f] = sum_m omega(m,i) f(m) / sum_m omega(m,i) is then the Monte Carlo
%  (self-normalised importance sampling) estimate of the posterior mean of f
%  given pair i, the draws coming from the prior.
%
%  Inputs (real double arrays; "vector" means a row or a column):
%    S, T        vectors, nS and nT: the grids.  Points outside RNGS (RNGT)
%                and NaN points are not used, nor the data there.
%    X, Y        N x nS and N x nT: the curves, one pair per row.
%    RNGS, RNGT  2-element vectors [lo hi]: the ranges of the two time axes.
%    NKSV, NKTV  vectors whose LENGTHS are NKS and NKT, the numbers of interior
%                spline knots (their values are never read, any class).
%    ORSV, ORTV  vectors whose LENGTHS are ORS and ORT, the spline orders
%                (degree + 1, at least 1; 4 for cubic splines).
%    Emc0        pe x M standard normal draws for w, one column per draw.
%    Wmc0        pw x M standard normal draws for the Y residual effect.
%    MX, MY      vectors, QX = NKS + ORS and QT = NKT + ORT: mean coefficients.
%    Cx, Cy      QX x KX and QT x KY: amplitude components (0 columns: none).
%    S2X, S2Y    scalars: noise variances (positive, finite).
%    A           pw x pe: regression of v on w.
%    Sw          pe x pe: covariance of w (shape checked, values not read).
%    sqSw        pe x pe: a factor of Sw, Sw = sqSw * sqSw' (e.g. chol(Sw)').
%    invSw       pe x pe: inv(Sw), used only for SumQW.
%    Se          pw x pw: covariance of the Y residual effect (shape checked,
%                values not read).
%    sqSe        pw x pw: a factor of Se.
%    TAUX0       vector, JX: reference warping knots of X, strictly increasing
%                and strictly inside RNGS.  TAUY0 (JY) likewise inside RNGT.
%
%  Outputs.  d = w - muw, u = v - muv, x_i the kept values of X(i,:) as a
%  column, Bx the design on the draw's warped grid, a = w(1:KX); the sums
%  over i leave out a pair with no weight at all (see Weights out of range):
%    SumWW    pe x pe       sum_i Ei[d d']
%    SumQW    1 x 1         sum_i Ei[d' invSw d]
%    SumEE    pw x 1        sum_i Ei[r.^2], r = u - A d
%    SumVW    pw x pe       sum_i Ei[u d']
%    SumBBx   QX x QX       sum_i Ei[Bx' Bx]
%    SumBRx   QX x 1        sum_i Ei[Bx' (x_i - Bx Cx a)]
%    SumRSSx  1 x 1         sum_i Ei[|x_i - Bx (MX + Cx a)|^2]
%    SumBBZx  QX x QX x KX  (:,:,k) = sum_i Ei[a(k)^2 Bx' Bx]
%    SumBRZx  QX x KX       (:,k) = sum_i Ei[a(k) Bx' (x_i - Bx h_k)],
%                           h_k = MX + Cx a - a(k) Cx(:,k)
%    SumBBy .. SumBRZy      the same for Y (QT x QT, QT x 1, 1 x 1,
%                           QT x QT x KY, QT x KY) with By, MY, Cy, v(1:KY)
%    Lik      N x 1         mean_m omega(m,i): the Monte Carlo likelihood of
%                           pair i, floored at 2^-52 (the diagnostics'
%                           loglik and total_loglik carry no floor)
%    Ew       N x pe        row i = Ei[w']
%    Ev       N x pw        row i = Ei[v']
%  An M-step takes Sw = SumWW / N and A = SumVW / SumWW. MX and Cx come
%  from one joint solve that needs the extra sums of the diagnostics output
%  (below; warpmc_mstep does it, doc/model.md derives it): the simultaneous
%  update MX = SumBBx \ SumBRx, Cx(:,k) = SumBBZx(:,:,k) \ SumBRZx(:,k) has
%  the same fixed points but may lower the expected log likelihood.
%
%  Diagnostics.  [..., Ev, D] = mcsums_full(...) also returns the struct D
%  (computed only when asked for; the other outputs are the same bit for
%  bit).  With lw(m,i) = log omega(m,i) on the log scale, u(m,i) =
%  exp(lw(m,i) - max_m lw(m,i)), ubar(i) = mean_m u(m,i) and m2(i) =
%  sum_m (u(m,i) - ubar(i))^2, its N x 1 fields are
%    loglik     log((1/M) sum_m omega(m,i)) = max_m lw + log(ubar): the log
%               of Lik without its 2^-52 floor (log(Lik(i)) itself for a
%               pair on the linear scale); -Inf for a pair with no weight,
%               NaN for NaN data
%    ess        (sum_m omega)^2 / sum_m omega^2 = M / (1 + m2/(M ubar^2)),
%               the effective number of draws (0 for no weight)
%    max_weight max_m omega / sum_m omega = 1/(M ubar) (NaN for no weight)
%    loglik_se  delta-method Monte Carlo standard error of loglik,
%               sqrt(m2/(M (M-1))) / ubar = sqrt((M/ess - 1)/(M - 1)), from
%               the sample variance of the weights (Inf for M = 1)
%    counted    logical: the pair enters the sums (NaN pairs do; a pair
%               with no weight, e.g. an Inf data value, does not)
%    exact      logical: the pair got the linear-scale arithmetic bit for
%               bit, not the log scale
%    pareto_k   the shape k of a generalised Pareto distribution fitted to
%               the pair's largest weights (Pareto-smoothed importance
%               sampling, Vehtari, Simpson, Gelman, Yao and Gabry 2024): the
%               exceedances of the T = ceil(min(M/5, 3 sqrt(M))) largest
%               weights over the next largest, fitted by the posterior-mean
%               estimator of Zhang and Stephens (2009) with a weak prior
%               towards k = 0.5.  k > 0.7: Ei and Lik of the pair are
%               unreliable whatever ess says (too few draws carry the weight,
%               or the proposal's tails are too light); k > 1: the weights'
%               mean is not finite.  NaN when fewer than 5 exceedances (M
%               below about 25), for a pair with no weight and for NaN data.
%  and the scalars, over the counted pairs C:
%    total_loglik     sum_{i in C} loglik(i)
%    total_loglik_se  delta-method standard error of total_loglik.  The pairs
%               share the draws, so it is not sqrt(sum(loglik_se(C).^2)):
%               with z(m) = sum_{i in C} u(m,i)/ubar(i) it estimates
%               sqrt(Var(mean_m z)) by batch means over B = min(M, 100)
%               batches of consecutive draws (sizes n_b, means zb_b, zbar =
%               sum_b n_b zb_b / M): sqrt(B/(B-1) sum_b (n_b/M)^2 (zb_b -
%               zbar)^2), i.e. sqrt(sum_m (z(m) - zbar)^2 / (M (M-1))) for
%               M <= 100.  Inf for M = 1, 0 if no pair counts.
%  and the sums of a joint M-step for [MX, Cx] (a = w(1:KX)):
%    SumBBWx    QX x QX x KX       (:,:,k) = sum_i Ei[a(k) Bx' Bx]
%    SumBBWWx   QX x QX x KX x KX  (:,:,k,l) = sum_i Ei[a(k) a(l) Bx' Bx];
%                                  (:,:,k,k) is SumBBZx(:,:,k)
%    SumBBWy, SumBBWWy             the same for Y with By, v(1:KY)
%  With them E[Bx'x] = SumBRx + sum_k SumBBWx(:,:,k) Cx(:,k) and E[a(k) Bx'x]
%  = SumBRZx(:,k) + SumBBWx(:,:,k) MX + sum_{l~=k} SumBBWWx(:,:,k,l) Cx(:,l)
%  (E = sum_i Ei, at the E-step's MX and Cx), and the new [MX, Cx] solve
%    SumBBx MX + sum_l SumBBWx(:,:,l) Cx(:,l) = E[Bx'x],
%    SumBBWx(:,:,k) MX + sum_l SumBBWWx(:,:,k,l) Cx(:,l) = E[a(k) Bx'x]
%  (doc/model.md).  All of it is the same for any number of threads.
%
%  Weights out of range.  The weights are formed on the linear scale.  A pair
%  whose arithmetic there stays in the range of normal doubles gets exactly
%  that arithmetic.  A pair whose weights would underflow or overflow (many
%  points, or data in large or small units) is weighted on the log scale
%  with a shift instead: its share of the sums and its rows of Ew and Ev are
%  the exact weighted means, and Lik(i) is its likelihood, 2^-52 where that
%  underflows to 0 and Inf where it overflows.  A pair with no weight at all
%  (every log-weight -Inf) is left out of the sums, with Lik(i) = 2^-52 and
%  zero rows of Ew and Ev.
%
%  Inf and NaN in the data.  An infinite value of X(i,:) or Y(i,:) at a kept
%  point makes the residual sum of pair i infinite in every draw, so every
%  weight of the pair is 0: it is left out as above (Lik(i) = 2^-52, zero rows
%  of Ew and Ev, no share in the sums).  A NaN there propagates: Lik(i), the
%  rows of Ew and Ev and every sum become NaN.
%
%  Standard output.  Every draw writes two lines holding the derivative order
%  0 of its two spline designs (M = 10000 draws write 20000 lines), unless
%  warpmc_options('quiet', true) is set.  A failed knot check writes one line
%  (quiet or not): " Knots
%  outside range in HWARPINV", " Individual knot sequence not monotone
%  increasing in HWARPINV", " Mean knot sequence not monotone increasing in
%  HWARPINV" or " Knot sequence is not nondecreasing in JUPP".
%
%  Errors, checked in this order: "26 inputs required.", "17 outputs
%  required." (fewer than 17 outputs; more than 18: "Too many outputs: 17
%  are required and 18 at most (the last holds the diagnostics)."), "Input S
%  must be a vector." (then T), "#Columns of X must be length(S).", "#Rows(Y)
%  must be equal to #rows(X).", "#Columns of Y must be length(T).", "Input
%  RNGS must be a vector.", "Length(RNGS) must be 2." (then RNGT), "Input NKSV must be a vector." (then NKTV, ORSV, ORTV),
%  "#Cols(Emc0) must be = #cols(Wmc0).", "Input MX must be a vector." (then
%  MY), "#Rows(Cx) must be equal to length(MX).", "#Rows(Cy) must be equal to
%  length(MYs).", "Input S2X must be a scalar." (then S2Y), "Wrong dimensions
%  of A." (then Sw, sqSw, invSw, Se, sqSe), "Input TAUX0 must be a vector."
%  (then TAUY0), "Input QX, NKS and ORS inconsistent.", "Input QT, NKT and
%  ORT inconsistent.".  An input whose values are read must be a real double
%  array: "Input NAME must be a real double array (...)", checked before its
%  shape.  Then: "Length(ORSV) is the spline order and must be at least 1."
%  (ORTV), "#Rows(Emc0) must be #cols(Cx) + length(TAUX0): ..." (Wmc0, Cy,
%  TAUY0), "Input S2X must be a positive, finite number (a noise variance)."
%  (S2Y), sizes beyond 32-bit integers, "Out of memory: ...".  A failed knot
%  check (its line on standard output first) ends the call with "COMPSUMS is
%  returning an error flag.".  Ranges and reference knots that pass the knot
%  checks but are not finite numbers (NaN, Inf) end it with "Input RNGS must
%  hold finite numbers: RNGS(2) is NaN." (RNGT, TAUX0, TAUY0); reference
%  knots that make the warping coordinates infinite (tied knots, or a spacing
%  so much smaller than the next that their ratio overflows) with "Input
%  TAUX0 must hold strictly increasing knots: ..." or "Input TAUX0 makes a
%  warping coordinate infinite: ..." (TAUY0).
%
%  Threads and other settings.  A call runs on every hardware thread;
%  warpmc_options('threads', N) (the environment variable WARPMC_NUM_THREADS,
%  read at every call) sets the number.  Results are identical, bit for bit,
%  for any number of threads.  WARPMC_OPTIONS also sets quiet and a progress
%  line; a malformed setting is refused with an error that names it.  Ctrl-C
%  stops a running call within about half a second, without outputs.
%
%  Summation.  With warpmc_options('sums', 'aggregated') (the environment
%  variable WARPMC_SUMS, read at every call; 'exact', the default, gives the
%  sums as defined above) the normalised weights of the pairs are added per
%  draw first, so that the projections run once per draw: up to about 5
%  times faster with many pairs and points, less where the draws' own
%  warping work dominates.  Lik, Ew, Ev, SumRSSx, SumRSSy, the diagnostics'
%  per-curve fields and totals and the lines on standard output are those of
%  the exact mode bit for bit; the other outputs equal them to rounding
%  (max|a - e| / max|e| below 1e-11 per output, about 1e-14 in practice);
%  results stay identical for any number of threads.  Shared draws on a
%  matrix grid whose rows are one grid with NaN where a pair lacks a point
%  (every column's entries that are not NaN one value, bit for bit: missing
%  points on a shared grid) are summed as on that grid, each pair over its
%  own points, with the same promises against the exact mode (which gives
%  each pair its one-pair call's results), but for a pair weighed on the log scale (doc/model.md)
%  in a group of eight pairs whose weights are computed again: its Lik, Ew
%  and Ev then agree to rounding.  Other matrix grids run as 'exact'.
%
%  Warping inverse.  With warpmc_options('inverse', 'exact') (the environment
%  variable WARPMC_INVERSE, read at every call; 'table', the default, gives
%  the 500-point inverse defined above) each kept grid point is warped to
%  the time at which the warping function first reaches it, solved on its
%  monotone cubic piece to full double precision (bracketed by the table),
%  and each draw gets design rows at its own warped points: the outputs then
%  vary smoothly with the warping coordinates, at about 55-70 ns more per
%  kept point and draw.  'aggregated' sums run as 'exact' then.  Results
%  stay identical for any number of threads.  See doc/model.md.
%
%  Draws of each pair's own, importance ratios, grids per curve.
%  [...] = mcsums_full(..., TAUY0, LogR) takes an optional 27th input, and the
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
%  rows are one grid with points left out (see Summation).  Their standard
%  output is that of the one-pair calls in pair order.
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
%  Example: one E-step on 5 random pairs with 200 draws (cubic splines on 7
%  interior knots of [0, 1], one amplitude component and two warping knots
%  per side):
%    S = linspace(0, 1, 30);  X = randn(5, 30);  Y = randn(5, 30);
%    pe = 3;  pw = 3;  M = 200;
%    Sw = 0.05 * eye(pe);  Se = 0.05 * eye(pw);
%    out = cell(1, 17);
%    [out{:}] = mcsums_full(S, S, X, Y, [0 1], [0 1], zeros(1, 7), zeros(1, 7), ...
%        zeros(1, 4), zeros(1, 4), randn(pe, M), randn(pw, M), zeros(11, 1), ...
%        zeros(11, 1), ones(11, 1), ones(11, 1), 1, 1, zeros(pw, pe), Sw, ...
%        chol(Sw)', inv(Sw), Se, chol(Se)', [0.3 0.65], [0.35 0.7]);
%    loglik = sum(log(out{15}));   % log likelihood (Lik floored at 2^-52)
%    Ew = out{16};                 % posterior means of w, one row per pair
%
%  See also MCSUMS_BASE, MCPERCURVE, WARPMC_OPTIONS.

% The compiled module lives in private/, where this name resolves to it.
[varargout{1:nargout}] = mcsums_full(varargin{:});
end
