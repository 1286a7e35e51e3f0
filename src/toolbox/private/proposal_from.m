function P = proposal_from(q, E, Pold, opts)
%PROPOSAL_FROM  Per-pair proposals for the next E-step, from the last one's posteriors.
%   P = PROPOSAL_FROM(Q, [], [], OPTS): the prior Q (EFFECT_PRIOR) for every
%   pair, for an E-step that knows nothing of the posteriors yet.
%   P = PROPOSAL_FROM(Q, E, POLD, OPTS): per pair i a multivariate t with
%   OPTS.df degrees of freedom, centred at the posterior mean of (w, v) of the
%   E-step E (its Ew and Ev; E.C (d x d x N) holds the pairs' posterior
%   covariances of (w, v), of this E-step or an earlier one), mixed with a share
%   OPTS.defensive of the prior Q. Its scale matrix is c_i S_i, from the
%   pair's posterior covariance C_i, the covariance Cq_i of the proposal POLD
%   that E drew from, its ESS e_i of M draws and d = pe + pw:
%   S_i = C_i + lambda_i Cq_i. With e_i effective draws of M the posterior
%   holds about e_i/M of the old proposal's mass, so its scale is about
%   (e_i/M)^(1/d) times the old one: lambda_i = 0.1 (e_i/M)^(2/d), which
%   keeps S_i positive definite when C_i rests on a draw or two and lets a
%   start far wider than the posteriors shrink at once. But when the old
%   proposal was a t and the posterior mean moved away from its centre by
%   more than its typical radius (squared Mahalanobis distance above d), the
%   old proposal was too narrow or off, C_i from its few heavy draws says
%   little about the spread, and lambda_i = 1 keeps the old width (the t's
%   covariance, df/(df - 2) times its scale, so that it widens per E-step
%   until the draws cover the posterior). S_i is at most 16 times the prior
%   covariance (in trace).
%   The inflation c_i doubles (up to 16) for a pair whose Pareto k was above
%   0.7 while its weight moved beyond the old proposal's radius (the old
%   proposal's tails were too light) and halves back towards 1 otherwise: a
%   high k with the weight near the centre means a proposal too wide or of
%   the wrong shape, which inflating would make worse. A pair that had no weight at all is drawn from its old
%   proposal widened four times. (Importance sampling in Monte Carlo EM with
%   proposals from the last E-step: Levine and Casella, J. Comput. Graph.
%   Statist. 10, 2001.)
d = q.pe + q.pw;
Sp = prior_covariance(q);
if isempty(E)
    N = opts.N;
    P = struct('pe', q.pe, 'pw', q.pw, 'df', opts.df, 'share', 1, 'prior', q, ...
        'mean', repmat([q.muw; q.muv], 1, N), 'L', repmat(safe_chol(Sp), [1 1 N]), ...
        'cov', repmat(Sp, [1 1 N]), 'inflation', ones(N, 1));
    return;
end
N = E.N;
M = E.M;
nu = opts.df;
P = struct('pe', q.pe, 'pw', q.pw, 'df', nu, 'share', opts.defensive, 'prior', q, ...
    'mean', zeros(d, N), 'L', zeros(d, d, N), 'cov', zeros(d, d, N), 'inflation', ones(N, 1));
cap = 16 * sum(diag(Sp));
% The old t's covariance over its scale matrix.
wide = 1;
if Pold.df > 2
    wide = Pold.df / (Pold.df - 2);
end
k = NaN(N, 1);
if isfield(E, 'pareto_k')
    k = E.pareto_k(:);
end
% The scale matrices of all pairs at once, element by element across the
% pairs (d is small, the pairs many), then their factors.
m = [E.Ew'; E.Ev'];
C = (E.C + permute(E.C, [2 1 3])) / 2;
Cq = Pold.cov;
good = reshape(all(isfinite(m), 1), N, 1) & reshape(all(all(isfinite(C), 1), 2), N, 1) & E.ess(:) > 0;
lambda = 0.1 * (E.ess(:) / M).^(2 / d);
moved = false(N, 1);
if Pold.share < 1
    % How far the weight moved from the old proposal's centre, in its own
    % metric: beyond its typical radius the old proposal was too narrow or
    % off (keep its width); within it, it was too wide (shrink as after
    % prior draws).
    u = forward_solve(Pold.L, m - Pold.mean);
    moved = reshape(sum(u.^2, 1), N, 1) / wide > d;
    lambda(moved) = 1;
end
% Heavy tails of the ratios with the weight moved out: too light tails,
% widen more; otherwise back towards no inflation.
c = max(1, Pold.inflation(:) / 2);
grow = moved & k > 0.7;
c(grow) = min(2 * Pold.inflation(grow), 16);
Sall = C + reshape(lambda, 1, 1, N) .* Cq;
% No wider than 16 times the prior: a proposal that wide finds nothing
% that the prior share would not.
diagonal = reshape(Sall, d * d, N);
t = reshape(sum(diagonal(1:d + 1:d * d, :), 1), N, 1) / cap;
Sall = Sall ./ reshape(max(t, 1), 1, 1, N);
Sall = reshape(c, 1, 1, N) .* Sall;
m(:, ~good) = Pold.mean(:, ~good);
Sall(:, :, ~good) = 4 * Cq(:, :, ~good);
c(~good) = Pold.inflation(~good);
P.mean = m;
P.inflation = c;
P.L = batch_chol(Sall);
if nu > 2
    P.cov = Sall * nu / (nu - 2);
else
    P.cov = Sall;
end
end

function U = forward_solve(L, R)
% L(:, :, i) \ R(:, i) for every pair i, by forward substitution across the
% pairs (L lower triangular, d x d x N; R d x N).
[d, ~, N] = size(L);
U = zeros(d, N);
for r = 1:d
    x = R(r, :);
    for c = 1:r - 1
        x = x - reshape(L(r, c, :), 1, N) .* U(c, :);
    end
    U(r, :) = x ./ reshape(L(r, r, :), 1, N);
end
end

function L = batch_chol(S)
% The lower Cholesky factors of the symmetrised d x d x N matrices S, by the
% Cholesky-Banachiewicz recursion element by element across the pairs; a
% pair whose pivot is not positive and finite gets SAFE_CHOL's ridge.
S = (S + permute(S, [2 1 3])) / 2;
[d, ~, N] = size(S);
L = zeros(d, d, N);
for r = 1:d
    for c = 1:r
        x = S(r, c, :);
        for j = 1:c - 1
            x = x - L(r, j, :) .* L(c, j, :);
        end
        if r == c
            L(r, r, :) = sqrt(x);
        else
            L(r, c, :) = x ./ L(c, c, :);
        end
    end
end
piv = reshape(L, d * d, N);
piv = piv(1:d + 1:d * d, :);
bad = find(any(~(real(piv) > 0) | imag(piv) ~= 0 | ~isfinite(piv), 1));
L = real(L);
for i = bad
    L(:, :, i) = safe_chol(S(:, :, i));
end
end

function S = prior_covariance(q)
% The covariance of (w, v) under the prior: v = muv + A (w - muw) + sqSe e2.
Sw = q.sqSw * q.sqSw';
S = [Sw, Sw * q.A'; q.A * Sw, q.A * Sw * q.A' + q.sqSe * q.sqSe'];
end

function L = safe_chol(S)
% The lower Cholesky factor, with a ridge of relative size 1e-10 and up when
% rounding leaves S not quite positive definite.
S = (S + S') / 2;
[R, p] = chol(S);
if p == 0
    L = R';
    return;
end
ridge = 1e-10 * max(sum(diag(S)) / size(S, 1), realmin);
while p > 0
    [R, p] = chol(S + ridge * eye(size(S)));
    ridge = 10 * ridge;
end
L = R';
end
