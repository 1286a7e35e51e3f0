function D = proposal_draw(P, base, M)
%PROPOSAL_DRAW  M draws per pair from per-pair proposals, with their log density.
%   D = PROPOSAL_DRAW(P, BASE, M). P is a proposal of PROPOSAL_FROM (per pair
%   a multivariate t mixed with a share of the prior), BASE the random numbers
%   to transform (PROPOSAL_BASE, at least M columns). D.W (pe x M x N) and
%   D.V (pw x M x N) are the draws of the random effects and D.logq (M x N)
%   the log of the mixture density at them.
%
%   The first n0 = round(share M) draws of each pair come from the prior
%   component, the others from the pair's t, and every draw is weighted by
%   the density of the whole mixture, with weights n0 / M and 1 - n0 / M: a
%   fixed number of draws per component with the mixture density in the
%   weights, which keeps the estimates unbiased (Hesterberg, Technometrics
%   37, 1995, for the defensive mixture; Owen and Zhou, JASA 95, 2000, for
%   fixed counts per component). Since the mixture density is at least n0 / M
%   times the prior's, the ratio of every draw, prior density over proposal
%   density, is at most M / n0 at the prior that P was built with.
%   The same BASE with new P (or new parameters) gives draws on common random
%   numbers.
d = P.pe + P.pw;
N = size(P.mean, 2);
Z = base.Z(:, 1:M, 1:N);
G = base.G(1:M, 1:N);
n0 = round(P.share * M);
X = zeros(d, M, N);
lt = -Inf(M, N);
nu = P.df;
cst = gammaln((nu + d) / 2) - gammaln(nu / 2) - d / 2 * log(nu * pi);
q = P.prior;
for i = 1:N
    if n0 > 0
        e = Z(:, 1:n0, i);
        dw = q.sqSw * e(1:P.pe, :);
        X(:, 1:n0, i) = [q.muw + dw; q.muv + q.A * dw + q.sqSe * e(P.pe + 1:end, :)];
    end
    if n0 < M
        k = n0 + 1:M;
        X(:, k, i) = P.mean(:, i) + P.L(:, :, i) * (Z(:, k, i) ./ sqrt(G(k, i)'));
    end
    if n0 < M
        r = P.L(:, :, i) \ (X(:, :, i) - P.mean(:, i));
        lt(:, i) = (cst - sum(log(diag(P.L(:, :, i)))) - (nu + d) / 2 * log1p(sum(r.^2, 1) / nu))';
    end
end
D.W = X(1:P.pe, :, :);
D.V = X(P.pe + 1:end, :, :);
[~, ~, lp] = effect_innovations(q, D.W, D.V);
a = n0 / M;
D.logq = mix(log(a) + lp, log1p(-a) + lt);
end

function l = mix(a, b)
% log(exp(a) + exp(b)), without overflow.
m = max(a, b);
l = m + log(exp(a - m) + exp(b - m));
l(m == -Inf) = -Inf;
end
