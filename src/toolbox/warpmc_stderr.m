function fit = warpmc_stderr(fit, data, varargin)
%WARPMC_STDERR  Standard errors, parameter count, AIC and BIC of a fit.
%
%  FIT = warpmc_stderr(FIT, DATA)
%  FIT = warpmc_stderr(FIT, DATA, NAME, VALUE, ...)
%
%  FIT is a result of WARPMC_FIT, DATA the curves it was fitted to (in any
%  form WARPMC_FIT takes: a pair's missing points are left out of its
%  likelihood). The result is FIT with the fields below added.
%
%  Method.  The observed information is computed by Louis' method (Louis,
%  J. R. Statist. Soc. B 44, 1982) on M importance draws b(i, m) = (w, v)
%  of each pair's random effects, drawn once and then held fixed. With
%  fixed draws the importance-sampling log likelihood
%    l(theta) = sum_i log (1/M) sum_m exp(log p(x_i, y_i | b(i, m); theta)
%                                  + log p(b(i, m); theta) - log q_i(b(i, m)))
%  is a smooth function of the parameters theta (the warping of each draw,
%  a lookup on a grid, no longer moves with theta), and Louis' formula with
%  the draws' normalised weights is exactly its negative Hessian:
%    I = - sum_i E_i[d2 log p_c] - sum_i (E_i[g g'] - E_i[g] E_i[g]'),
%  g the gradient of the complete-data log likelihood log p_c of pair i and
%  E_i the weighted mean over its draws. Louis' method was chosen over
%  finite differences of l because it needs one pass over the draws, with
%  exact derivatives (in closed form for the mean curves and the noise
%  variances, by central differences of the closed-form gradient for Sw, A
%  and Se), instead of two evaluations of l per parameter and their step
%  sizes. The per-pair scores E_i[g] (FIT.information.scores) give also the
%  empirical information sum_i E_i[g] E_i[g]'.
%
%  The proposal q_i of pair i is a defensive mixture: 90% of the draws from
%  a multivariate t (5 degrees of freedom) centred at the pair's posterior
%  mean (FIT.Ew, FIT.Ev) with 1.5 times its posterior covariance (FIT.covW,
%  FIT.covV, FIT.covVW), 10% from the model at the estimates. Draws from
%  the model alone ('proposal', 'prior') have a far smaller effective
%  number: the weights then rest on a few draws per pair.
%
%  The parameter vector FIT.theta (names in FIT.names, in this order):
%    MX(1..QX), Cx(:) (column by column), MY, Cy(:), S2X, S2Y,
%    Sw(j,k) for j >= k (the lower triangle, column by column), A(:), and
%    Se(k,k) (Se is diagonal).
%  Identifiability: the likelihood does not change when the amplitude
%  scores are transformed and the components with them (a -> T^-1 a,
%  Cx -> Cx T with the matching rows and columns of Sw and A; for the Y
%  scores likewise, within what keeps Se diagonal). The fit fixes the scale
%  (unit variance of every X score and unit marginal variance of every Y
%  score, WARPMC_FIT); FIT.cov is the inverse of the information on the set
%  where these constraints hold (the constrained entries, diag(Sw) of the
%  scores, have standard error 0), so the standard errors are those of the
%  estimates under the fit's scale. With KX or KY >= 2 the rotations of the
%  components remain (KX (KX - 1) and KY (KY - 1) / 2 directions); these
%  directions are left out (a generalised inverse), which gives proper
%  standard errors for every quantity that does not depend on the rotation
%  (mean curves, noise variances, the warping blocks of Sw, A, Se), not for
%  the single components. The number of free parameters is
%    FIT.nparams = QX (1 + KX) + QT (1 + KY) + 2 + pe (pe + 1) / 2
%                  + pw pe + pw - KX^2 - KY (KY + 1) / 2.
%
%  Log likelihood, AIC and BIC.  The same draws give each pair's log
%  likelihood and its Monte Carlo standard error (delta method). The log of
%  a Monte Carlo mean is low by about half its relative variance, so
%  FIT.ic.loglik is their sum plus half the sum of the squared standard
%  errors (FIT.ic.bias); FIT.ic.loglik_se is the root of the sum of the
%  squared standard errors (the pairs' draws are independent).
%  AIC = -2 loglik + 2 nparams, BIC = -2 loglik + nparams log(N), N the
%  number of curve pairs (the independent units).
%
%  Options (defaults in brackets):
%   'M'         draws per pair [1000]
%   'proposal'  'posterior' (above) or 'prior' ['posterior']
%   'level'     of the intervals and the pointwise bands [0.95]
%   'grid'      points of the bands on each axis [101]
%   'draws'     the draws themselves instead of M fresh ones: a structure
%               with W (pe x M, or pe x M x N for draws of each pair) and V
%               (pw x M or pw x M x N), the random effects, and LogR (M x N,
%               or M x 1 for shared draws), the log of the model's density
%               of draw m of pair i less the log of the density it was
%               drawn from
%
%  Fields added to FIT:
%   theta, names    the parameter vector and the names of its entries
%   cov             its covariance (the inverse of the information, above)
%   se              the standard errors in the model's shapes: se.MX, se.Cx,
%                   se.MY, se.Cy, se.S2X, se.S2Y, se.Sw (symmetric), se.A,
%                   se.Se (diagonal)
%   interval        intervals of the entries of theta at the level 'level':
%                   interval.lower and interval.upper (over theta),
%                   interval.level, and interval.log, true for the
%                   variances (S2X, S2Y and the diagonals of Sw and Se),
%                   whose interval is on the log scale,
%                     theta exp(-q se / theta) to theta exp(q se / theta),
%                   q the normal quantile (1.96 for 0.95), the delta method
%                   from the same standard error: it stays positive and is
%                   longer on the side a variance's estimate scatters to;
%                   every other entry has theta - q se to theta + q se.
%                   Over simulated data sets the 95% log-scale intervals
%                   of the variances covered the truth in 91-99% of them,
%                   estimate +- 1.96 se in 90-100% (doc/model.md); se is
%                   the standard error of the parameter itself either way
%   bands           pointwise bands of the mean curves and the components:
%                   bands.s, bands.t the grids; bands.MX, bands.MY, bands.Cx,
%                   bands.Cy each with value, se, lower and upper (one column
%                   per component), from the covariance by the delta method
%   information     I (over theta), the Hessian term H, the per-pair scores
%                   (N x numel(theta)), M, the pairs' effective numbers of
%                   draws ess, their log likelihoods loglik and loglik_se,
%                   proposal and method; step, the Newton step FIT.cov
%                   times the total score (over theta: how far the maximum
%                   lies from the estimates, about 0 at a maximum), and
%                   step_se, the step in standard errors (0 where se is 0)
%   nparams, aic, bic, and ic (loglik, loglik_se, M, bias, nparams, N,
%                   aic, bic, ess_over_M: the median effective number of
%                   draws over M)
%  A warning says when the information is not positive definite (its Monte
%  Carlo error is too large, or the fit is not at a maximum): increase M.
%  A Newton step (information.step_se) above one standard error in some
%  entry says that the EM stopped short of the maximum (its stop rule looks
%  at the change of the log likelihood per iteration, which is small where
%  the EM moves slowly): WARPMC_SUMMARY then says so, and a fit continued
%  with a smaller 'tol' of WARPMC_FIT goes on towards it.
%  WARPMC_SUMMARY prints the results; WARPMC_BOOTSTRAP gives standard errors
%  by a parametric bootstrap, a check of these.
%
%  Cost: M draws per pair, each with its warping table and designs; with
%  M = 1000 about 9 s for 100 pairs of 15 points, 20 s for 400 pairs of 30
%  points.
%
%  Example:
%    fit = warpmc_fit(data, form);
%    fit = warpmc_stderr(fit, data);
%    warpmc_summary(fit)
%
%  See also WARPMC_FIT, WARPMC_SUMMARY, WARPMC_BOOTSTRAP, WARPMC_COMPARE.
if nargin < 2
    error('warpmc_stderr: wrong number of inputs (help warpmc_stderr gives the calling forms)');
end
opts = struct('M', 1000, 'proposal', 'posterior', 'level', 0.95, 'grid', 101, 'draws', []);
opts = parse_options(opts, varargin, 'warpmc_stderr');
if ~isstruct(fit) || ~isfield(fit, 'model')
    error('warpmc_stderr: FIT must be a result of warpmc_fit (a structure with the field model)');
end
p = fit.model;
z = check_model(p, 'warpmc_stderr');
[d, data] = check_data(data, p, 'warpmc_stderr');
N = d.N;
if isempty(opts.draws)
    M = opts.M;
    if ~(isscalar(M) && M >= 2 && M == round(M))
        error('warpmc_stderr: option M must be a number of draws (at least 2), not %s', mat2str(M));
    end
    if ~any(strcmp(opts.proposal, {'posterior', 'prior'}))
        error('warpmc_stderr: option proposal must be ''posterior'' or ''prior'', not ''%s''', num2str(opts.proposal));
    end
    [W, V, logr] = pair_draws(fit, p, z, N, M, strcmp(opts.proposal, 'prior'));
else
    [W, V, logr] = given_draws(opts.draws, z, N);
end

[theta, names, I, H, scores, ll] = louis_information(p, data, z, d, W, V, logr);
cov = constrained_inverse(I, p, z);
nfree = parameter_count(z);
fit.theta = theta;
fit.names = names;
fit.cov = cov;
fit.se = unpack_vector(sqrt(max(diag(cov), 0)), z);
% The Newton step to the maximum from the total score: about 0 at a
% maximum; an EM stopped short of it leaves a step of the order of the
% standard errors (the EM moves slowly along the variances whose effects
% the curves show least).
step = cov * sum(scores, 1)';
sd = sqrt(max(diag(cov), 0));
in_se = zeros(size(step));
in_se(sd > 0) = step(sd > 0) ./ sd(sd > 0);
fit.information = struct('I', I, 'H', H, 'scores', scores, 'M', size(W, 2), 'ess', ll.ess, ...
    'loglik', ll.pair, 'loglik_se', ll.pair_se, 'proposal', opts.proposal, ...
    'method', 'Louis (1982) on fixed importance draws of each pair''s random effects', ...
    'step', step, 'step_se', in_se);
fit.bands = bands(p, z, cov, opts.level, opts.grid);
fit.interval = intervals(theta, sqrt(max(diag(cov), 0)), z, opts.level);

% The log likelihood from the same draws, less its bias: the log of a Monte
% Carlo mean is low by about half its relative variance (delta method).
c = isfinite(ll.pair);
bias = 0.5 * sum(ll.pair_se(c).^2);
loglik = sum(ll.pair(c)) + bias;
loglik_se = sqrt(sum(ll.pair_se(c).^2));
fit.nparams = nfree;
fit.aic = -2 * loglik + 2 * nfree;
fit.bic = -2 * loglik + nfree * log(N);
fit.ic = struct('loglik', loglik, 'loglik_se', loglik_se, 'M', size(W, 2), 'bias', bias, ...
    'nparams', nfree, 'N', N, 'aic', fit.aic, 'bic', fit.bic, 'ess_over_M', median(ll.ess) / size(W, 2));
end

function [W, V, logr] = given_draws(g, z, N)
if ~(isstruct(g) && all(isfield(g, {'W', 'V', 'LogR'})))
    error('warpmc_stderr: option draws must be a structure with the fields W, V and LogR');
end
W = g.W; V = g.V; logr = g.LogR;
M = size(W, 2);
if size(W, 1) ~= z.pe || size(V, 1) ~= z.pw || size(V, 2) ~= M || ~any(size(W, 3) == [1 N]) ...
        || size(V, 3) ~= size(W, 3)
    error('warpmc_stderr: draws.W must be pe x M (x N), %d rows, and draws.V pw x M (x N), %d rows', z.pe, z.pw);
end
if size(W, 3) == 1
    W = repmat(W, [1 1 N]);
    V = repmat(V, [1 1 N]);
end
% LogR(m, i) belongs to draw m of pair i, as in the modules; the weights
% below take one row per pair.
if isvector(logr) && numel(logr) == M
    logr = repmat(reshape(logr, 1, M), N, 1);
elseif isequal(size(logr), [M N])
    logr = logr';
else
    error('warpmc_stderr: draws.LogR must be M x N (or M x 1 for draws shared by the pairs)');
end
end

function [theta, names, I, H, S, ll] = louis_information(p, data, z, d, W, V, logr)
% Louis' observed information on fixed draws: per pair, its draws W(:, :, i),
% V(:, :, i) with log density ratios logr(i, :) give the weights, the
% score, the cross-products of the complete-data gradients and the Hessian
% term.
KX = z.KX; KY = z.KY; pe = z.pe; pw = z.pw;
N = d.N;
M = size(W, 2);
MX = p.MX(:); MY = p.MY(:);
Px = z.QX * (1 + KX);
Py = z.QT * (1 + KY);
low = find(tril(true(pe)));
[lr, lc] = ind2sub([pe pe], low);
twice = 2 - eye(pe);
twice = twice(low);
Pre = numel(low) + pw * pe + pw;
P = Px + Py + 2 + Pre;
ix = 1:Px;
iy = Px + (1:Py);
is2x = Px + Py + 1;
is2y = Px + Py + 2;
ire = Px + Py + 2 + (1:Pre);
iSw = inv(p.Sw);
se = diag(p.Se);
S = zeros(N, P);
G2 = zeros(P);
Hxx = zeros(Px);
Hyy = zeros(Py);
rssx = 0; rssy = 0;
SWW = zeros(pe); SVW = zeros(pw, pe); SEE = zeros(pw);
ll.pair = -Inf(N, 1);
ll.pair_se = Inf(N, 1);
ll.ess = zeros(N, 1);
Nc = 0;
npx = 0; npy = 0;           % the kept points of the counted pairs
for i = 1:N
    [Bx, By] = draw_designs(p, data, z, d, W(:, :, i), V(:, :, i), i);
    [x, y, nx, ny] = pair_values(data, d, i);
    Di = W(:, :, i) - z.muw;
    Ui = V(:, :, i) - z.muv;
    [rx, BtRx] = draw_residuals(x, Bx, MX, p.Cx, Di(1:KX, :));
    [ry, BtRy] = draw_residuals(y, By, MY, p.Cy, Ui(1:KY, :));
    lw = -0.5 * (nx * log(2 * pi * p.S2X) + rx / p.S2X) - 0.5 * (ny * log(2 * pi * p.S2Y) + ry / p.S2Y) ...
        + logr(i, :);
    top = max(lw);
    if ~isfinite(top)
        continue;           % no draw has weight: the pair is not counted
    end
    u = exp(lw - top);
    ubar = mean(u);
    wt = u / sum(u);
    ll.pair(i) = top + log(ubar);
    ll.pair_se(i) = sqrt(sum((u - ubar).^2) / (M * (M - 1))) / ubar;
    ll.ess(i) = 1 / sum(wt.^2);
    Nc = Nc + 1;
    npx = npx + nx;
    npy = npy + ny;
    Yd = iSw * Di;
    E = Ui - p.A * Di;
    gA = reshape(reshape(E ./ se, pw, 1, M) .* reshape(Di, 1, pe, M), pw * pe, M);
    G = [score_block(BtRx, Di(1:KX, :)) / p.S2X; score_block(BtRy, Ui(1:KY, :)) / p.S2Y; ...
        -nx / (2 * p.S2X) + rx / (2 * p.S2X^2); -ny / (2 * p.S2Y) + ry / (2 * p.S2Y^2); ...
        0.5 * (Yd(lr, :) .* Yd(lc, :) - iSw(low)) .* twice; gA; -0.5 ./ se + 0.5 * E.^2 ./ se.^2];
    S(i, :) = (G * wt')';
    G2 = G2 + (G .* wt) * G';
    Hxx = Hxx + design_moment(Bx, Di(1:KX, :), wt);
    Hyy = Hyy + design_moment(By, Ui(1:KY, :), wt);
    rssx = rssx + wt * rx';
    rssy = rssy + wt * ry';
    SWW = SWW + (Di .* wt) * Di';
    SVW = SVW + (Ui .* wt) * Di';
    SEE = SEE + (Ui .* wt) * Ui';
end
% The Hessian of the expected complete-data log likelihood: in closed form
% for the mean curves and noise variances, by central differences of the
% closed-form gradient for Sw, A and Se.
H = zeros(P);
sx = sum(S(:, ix), 1)';
sy = sum(S(:, iy), 1)';
H(ix, ix) = -Hxx / p.S2X;
H(iy, iy) = -Hyy / p.S2Y;
H(ix, is2x) = -sx / p.S2X;
H(is2x, ix) = H(ix, is2x)';
H(iy, is2y) = -sy / p.S2Y;
H(is2y, iy) = H(iy, is2y)';
H(is2x, is2x) = npx / (2 * p.S2X^2) - rssx / p.S2X^3;
H(is2y, is2y) = npy / (2 * p.S2Y^2) - rssy / p.S2Y^3;
H(ire, ire) = covariance_hessian(p, z, low, twice', SWW, SVW, SEE, Nc);
I = -H - (G2 - S' * S);
I = (I + I') / 2;
[theta, names] = parameter_vector(p);
end

function g = score_block(BtR, a)
% The gradient of the residual term for [M0; C(:)]: B' r, then a(k) B' r
% for each component.
K = size(a, 1);
Q = size(BtR, 1);
g = zeros(Q * (1 + K), size(BtR, 2));
g(1:Q, :) = BtR;
for k = 1:K
    g(k * Q + (1:Q), :) = a(k, :) .* BtR;
end
end

function Hm = design_moment(B, a, wt)
% sum_m wt(m) kron(c c', B_m' B_m), c = [1; a(:, m)].
[n, Q, M] = size(B);
K = size(a, 1);
c = [ones(1, M); a];
flat = reshape(permute(B, [1 3 2]), n * M, Q);
Hm = zeros(Q * (1 + K));
for k = 0:K
    for l = k:K
        w = wt .* c(k + 1, :) .* c(l + 1, :);
        blk = flat' * (flat .* repelem(w', n, 1));
        Hm(k * Q + (1:Q), l * Q + (1:Q)) = blk;
        Hm(l * Q + (1:Q), k * Q + (1:Q)) = blk';
    end
end
end

function Hre = covariance_hessian(p, z, low, twice, SWW, SVW, SEE, Nc)
% Central differences of the gradient of
%   q(Sw, A, Se) = -(Nc log det Sw + trace(Sw^-1 SWW)) / 2
%                  - sum_k (Nc log Se(k,k) + R_k / Se(k,k)) / 2,
%   R = diag(SEE - A SVW' - SVW A' + A SWW A'),
% the covariance part of the expected complete-data log likelihood.
pe = z.pe; pw = z.pw;
t0 = [p.Sw(low); p.A(:); diag(p.Se)];
n = numel(t0);
% Steps on the scale of each entry.
sdw = sqrt(diag(p.Sw));
sde = sqrt(diag(p.Se));
scaleSw = sdw * sdw';
scaleA = sde * (1 ./ sdw)';
scale = [scaleSw(low); scaleA(:); diag(p.Se)];
h = 1e-4 * scale;
Hre = zeros(n);
for j = 1:n
    tp = t0; tp(j) = tp(j) + h(j);
    tm = t0; tm(j) = tm(j) - h(j);
    Hre(:, j) = (grad(tp) - grad(tm)) / (2 * h(j));
end
Hre = (Hre + Hre') / 2;

    function g = grad(t)
        Sw = zeros(pe);
        Sw(low) = t(1:numel(low));
        Sw = Sw + tril(Sw, -1)';
        A = reshape(t(numel(low) + (1:pw * pe)), pw, pe);
        se = t(numel(low) + pw * pe + (1:pw));
        iS = inv(Sw);
        Gs = 0.5 * (iS * SWW * iS - Nc * iS);
        R = diag(SEE - A * SVW' - SVW * A' + A * SWW * A');
        gA = (SVW - A * SWW) ./ se;
        g = [Gs(low) .* twice'; gA(:); -0.5 * Nc ./ se + 0.5 * R ./ se.^2];
    end
end

function cov = constrained_inverse(I, p, z)
% The inverse of the information on the set where the scale constraints of
% the amplitude scores hold, leaving out the remaining rotations.
P = size(I, 1);
pe = z.pe; pw = z.pw;
low = find(tril(true(pe)));
Px = z.QX * (1 + z.KX);
Py = z.QT * (1 + z.KY);
o = Px + Py + 2;
iSw = o + (1:numel(low));
iA = o + numel(low) + (1:pw * pe);
iSe = o + numel(low) + pw * pe + (1:pw);
J = zeros(z.KX + z.KY, P);
for k = 1:z.KX
    J(k, iSw(low == sub2ind([pe pe], k, k))) = 1;     % Sw(k,k) = 1
end
twice = 2 - eye(pe);
for k = 1:z.KY
    % (A Sw A' + Se)(k,k) = 1
    a = p.A(k, :);
    gA = zeros(pw, pe);
    gA(k, :) = 2 * a * p.Sw;
    gSw = (a' * a) .* twice;
    J(z.KX + k, iSw) = gSw(low)';
    J(z.KX + k, iA) = gA(:)';
    J(z.KX + k, iSe(k)) = 1;
end
if isempty(J)
    Zb = eye(P);
else
    Zb = null(J);
end
Ir = Zb' * I * Zb;
[Q, L] = eig((Ir + Ir') / 2);
[l, order] = sort(diag(L), 'descend');
Q = Q(:, order);
nrot = z.KX * (z.KX - 1) + z.KY * (z.KY - 1) / 2;
keep = 1:(numel(l) - nrot);
if any(l(keep) <= 0)
    warning('warpmc_stderr:information', ...
        'warpmc_stderr: the observed information is not positive definite (%d of %d eigenvalues <= 0): the Monte Carlo error of the information is too large; increase M', ...
        sum(l(keep) <= 0), numel(keep));
    keep = keep(l(keep) > 0);
end
cov = Zb * Q(:, keep) * diag(1 ./ l(keep)) * Q(:, keep)' * Zb';
cov = (cov + cov') / 2;
end

function iv = intervals(theta, s, z, level)
% Intervals of the parameters: the variances (S2X, S2Y and the diagonals of
% Sw and Se) on the log scale, theta exp(+-q se / theta), the delta method
% from the same standard error, so that they stay positive and follow the
% skew of a variance's estimate; every other entry theta +- q se.
q = -sqrt(2) * erfcinv(2 * (1 - (1 - level) / 2));
low = find(tril(true(z.pe)));
[lr, lc] = ind2sub([z.pe z.pe], low);
o = z.QX * (1 + z.KX) + z.QT * (1 + z.KY);
is_var = false(numel(theta), 1);
is_var(o + [1 2]) = true;
is_var(o + 2 + find(lr == lc)) = true;
is_var(end - z.pw + 1:end) = true;
iv.level = level;
iv.log = is_var;
iv.lower = theta - q * s;
iv.upper = theta + q * s;
f = exp(q * s(is_var) ./ theta(is_var));
iv.lower(is_var) = theta(is_var) ./ f;
iv.upper(is_var) = theta(is_var) .* f;
end

function b = bands(p, z, cov, level, n)
% Pointwise bands of the mean curves and components by the delta method.
q = -sqrt(2) * erfcinv(2 * (1 - (1 - level) / 2));
b.level = level;
b.s = linspace(p.RNGS(1), p.RNGS(2), n)';
b.t = linspace(p.RNGT(1), p.RNGT(2), n)';
Bs = warpmc_bspline(b.s, p.ORS, p.NKS, p.RNGS);
Bt = warpmc_bspline(b.t, p.ORT, p.NKT, p.RNGT);
Px = z.QX * (1 + z.KX);
Py = z.QT * (1 + z.KY);
b.MX = band(Bs, p.MX(:), cov(1:z.QX, 1:z.QX), q);
b.Cx = components(Bs, p.Cx, cov(1:Px, 1:Px), z.QX, q);
b.MY = band(Bt, p.MY(:), cov(Px + (1:z.QT), Px + (1:z.QT)), q);
b.Cy = components(Bt, p.Cy, cov(Px + (1:Py), Px + (1:Py)), z.QT, q);
end

function c = components(B, C, V, Q, q)
K = size(C, 2);
c = struct('value', zeros(size(B, 1), K), 'se', zeros(size(B, 1), K), ...
    'lower', zeros(size(B, 1), K), 'upper', zeros(size(B, 1), K));
for k = 1:K
    ik = k * Q + (1:Q);
    one = band(B, C(:, k), V(ik, ik), q);
    for f = {'value', 'se', 'lower', 'upper'}
        c.(f{1})(:, k) = one.(f{1});
    end
end
end

function c = band(B, beta, V, q)
c.value = B * beta;
c.se = sqrt(max(sum((B * V) .* B, 2), 0));
c.lower = c.value - q * c.se;
c.upper = c.value + q * c.se;
end

%!test
%! % A fit with one X amplitude component: the scale of its score is fixed
%! % (standard error 0, and the covariance has no direction that moves it),
%! % the Y score's marginal variance too; the count of free parameters; the
%! % bands are the delta method at every grid point.
%! warpmc_options ('quiet', true);
%! m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 2, 'NKT', 2, 'ORS', 3, 'ORT', 3, ...
%!             'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 1);
%! m.MX = [0 1 2 0 1]'; m.MY = [1 0 1 0 1]'; m.Cx = [0 0.5 0.5 0 0]'; m.Cy = [0 0 0.4 0.4 0]';
%! m.S2X = 0.02; m.S2Y = 0.02; m.Sw = [1 0; 0 0.1]; m.A = [0.5 0; 0 0.7]; m.Se = diag ([0.75 0.05]);
%! randn ('state', 1); rand ('state', 1);
%! data = warpmc_simulate (m, struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 12), 'N', 25));
%! fit = warpmc_fit (data, rmfield (m, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'}), ...
%!                   'quiet', true, 'stderr', false, 'M0', 200, 'Mmax', 400, 'maxiter', 4, 'base_iterations', 1, 'Mbase', 200);
%! warning ('off', 'warpmc_stderr:information', 'local');
%! f = warpmc_stderr (fit, data, 'M', 100, 'grid', 7);
%! P = numel (f.theta);
%! assert (P, 5 * 2 + 5 * 2 + 2 + 3 + 4 + 2);
%! assert (f.nparams, P - 1 - 1);
%! assert (size (f.cov), [P P]); assert (f.cov, f.cov');
%! assert (f.se.Sw(1, 1), 0);
%! k = find (strcmp (f.names, 'Sw(1,1)'));
%! assert (all (f.cov(:, k) == 0));
%! % The Y constraint: (A Sw A' + Se)(1,1) does not move along the covariance.
%! iA = find (strncmp (f.names, 'A(', 2)); iS = find (strcmp (f.names, 'Se(1,1)'));
%! g = zeros (P, 1); g(iA(1)) = 2 * f.model.A(1, :) * f.model.Sw(:, 1); g(iA(3)) = 2 * f.model.A(1, :) * f.model.Sw(:, 2);
%! iw = find (strncmp (f.names, 'Sw(', 3));
%! g(iw) = [f.model.A(1,1)^2, 2 * f.model.A(1,1) * f.model.A(1,2), f.model.A(1,2)^2]; g(iS) = 1;
%! assert (abs (g' * f.cov * g) < 1e-10 * max (diag (f.cov)));
%! B = warpmc_bspline (f.bands.s, 3, 2, [0 1]);
%! assert (f.bands.MX.se, sqrt (diag (B * f.cov(1:5, 1:5) * B')), 1e-10);
%! assert (all (f.bands.Cx.lower <= f.bands.Cx.value & f.bands.Cx.value <= f.bands.Cx.upper));
%! % The intervals: the variances' on the log scale (positive, the estimate
%! % their geometric centre, the half-width 1.96 se on the log scale), the
%! % others estimate +- 1.96 se, the fixed scale of the X score of width 0.
%! iv = f.interval; s = sqrt (diag (f.cov)); th = f.theta;
%! v = ismember (f.names, {'S2X', 'S2Y', 'Sw(1,1)', 'Sw(2,2)', 'Se(1,1)', 'Se(2,2)'});
%! assert (iv.log, v); assert (iv.level, 0.95);
%! assert (all (iv.lower(v) > 0));
%! assert (sqrt (iv.lower(v) .* iv.upper(v)), th(v), 1e-12 * max (th(v)));
%! assert (log (iv.upper(v) ./ th(v)), 1.959963984540054 * s(v) ./ th(v), 1e-12);
%! assert ([iv.lower(~v), iv.upper(~v)], [th(~v) - 1.959963984540054 * s(~v), th(~v) + 1.959963984540054 * s(~v)], 1e-12);
%! assert (iv.upper(k) - iv.lower(k), 0);
%! assert (f.aic, -2 * f.ic.loglik + 2 * f.nparams, 1e-9);
%! assert (f.bic, -2 * f.ic.loglik + f.nparams * log (25), 1e-9);
%! assert (f.ic.bias > 0 && f.ic.loglik_se > 0);
%!error <unknown option 'Mloglik'> warpmc_stderr (struct ('model', 1), struct (), 'Mloglik', 5)
%!error <option proposal must be> warpmc_stderr (struct ('model', struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 0, 'NKT', 0, 'ORS', 1, 'ORT', 1, 'TAUX0', [], 'TAUY0', [], 'KX', 0, 'KY', 0, 'MX', 1, 'MY', 1, 'Cx', zeros (1, 0), 'Cy', zeros (1, 0), 'S2X', 1, 'S2Y', 1, 'Sw', [], 'A', [], 'Se', [])), struct ('S', 0.5, 'T', 0.5, 'X', 1, 'Y', 1), 'proposal', 'own')
