function P = proposal_from(q, E, Pold, opts)
%PROPOSAL_FROM  Per-pair proposals for the next E-step, from the last one's posteriors.
%   P = PROPOSAL_FROM(Q, [], [], OPTS): the prior Q (EFFECT_PRIOR) for every
%   pair, for an E-step that knows nothing of the posteriors yet.
%   P = PROPOSAL_FROM(Q, E, POLD, OPTS): per pair i a multivariate t with
%   OPTS.df degrees of freedom, centred at the posterior mean of (w, v) of the
%   E-step E (WARPMC_ESTEP with 'percurve'), whose scale matrix is the
%   posterior covariance
%     S_i = c_i (C_i + lambda (ess_i / M)^(2/d) Cq_i),
%   mixed with a share OPTS.defensive of the prior Q. C_i is the pair's
%   posterior covariance, Cq_i the covariance of the proposal POLD that E drew
%   from, d = pe + pw. The second term keeps S_i positive definite when the
%   E-step had few effective draws: with ess_i = 1 out of M draws the
%   posterior holds about 1/M of the old proposal's mass, so its scale is
%   about (1/M)^(1/d) times the old one (lambda = 0.1). The inflation c_i
%   doubles (up to 16) for a pair whose Pareto k was above 0.7 (the old
%   proposal's tails were too light) and halves back towards 1 otherwise,
%   except that a pair whose last ESS/M fell below OPTS.ess_low with no
%   inflation gets c_i = 2 (its posterior may have moved with the
%   parameters). A low ESS alone does not inflate further: in d dimensions a
%   scale c times too wide costs a factor of about c^(d/2) in ESS, and the
%   weighted moments of the last draws already say where the posterior is.
%   A pair that had no weight at all is drawn from its old proposal widened
%   four times. (Importance sampling in Monte Carlo EM with proposals from the
%   last E-step: Levine and Casella, J. Comput. Graph. Statist. 10, 2001.)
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
k = NaN(N, 1);
if isfield(E, 'pareto_k')
    k = E.pareto_k(:);
end
for i = 1:N
    m = [E.Ew(i, :)'; E.Ev(i, :)'];
    C = [E.covW(:, :, i), E.covVW(:, :, i)'; E.covVW(:, :, i), E.covV(:, :, i)];
    C = (C + C') / 2;
    Cq = Pold.cov(:, :, i);
    if ~(all(isfinite(m)) && all(isfinite(C(:)))) || ~(E.ess(i) > 0)
        m = Pold.mean(:, i);
        S = 4 * Cq;
        c = Pold.inflation(i);
    else
        r = E.ess(i) / M;
        c = Pold.inflation(i);
        if Pold.share < 1 && k(i) > 0.7
            c = min(2 * c, 16);
        elseif Pold.share < 1 && r < opts.ess_low && c == 1
            c = 2;
        else
            c = max(1, c / 2);
        end
        S = c * (C + 0.1 * r^(2 / d) * Cq);
    end
    P.mean(:, i) = m;
    P.L(:, :, i) = safe_chol(S);
    P.inflation(i) = c;
    if nu > 2
        P.cov(:, :, i) = S * nu / (nu - 2);
    else
        P.cov(:, :, i) = S;
    end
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
ridge = 1e-10 * max(trace(S) / size(S, 1), realmin);
while p > 0
    [R, p] = chol(S + ridge * eye(size(S)));
    ridge = 10 * ridge;
end
L = R';
end
