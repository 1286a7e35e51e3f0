function D = proposal_draw(P, base, M)
%PROPOSAL_DRAW  M draws per pair from per-pair proposals, with their log density.
%   D = PROPOSAL_DRAW(P, BASE, M). P is a proposal of PROPOSAL_FROM (per pair
%   a multivariate t mixed with a share of the prior), BASE the random numbers
%   to transform (PROPOSAL_BASE, at least M columns). D.W (pe x M x N) and
%   D.V (pw x M x N) are the draws of the random effects and D.logq (M x N)
%   the log of the mixture density at them; D.Emc0, D.Wmc0 and D.logp are
%   their innovations and prior log density (EFFECT_INNOVATIONS at P.prior),
%   the draws as the modules take them.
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
% Every pair at once: the prior's factors are shared, and the pairs' own
% triangular factors act element by element across pairs (d is small, the
% pairs many).
if n0 > 0
    e = reshape(Z(:, 1:n0, :), d, n0 * N);
    dw = q.sqSw * e(1:P.pe, :);
    X(:, 1:n0, :) = reshape([q.muw + dw; q.muv + q.A * dw + q.sqSe * e(P.pe + 1:end, :)], d, n0, N);
end
if n0 < M
    k = n0 + 1:M;
    U = Z(:, k, :) ./ sqrt(reshape(G(k, :), 1, numel(k), N));
    L = P.L;
    mu = reshape(P.mean, d, 1, N);
    for r = 1:d
        x = mu(r, 1, :) + L(r, 1, :) .* U(1, :, :);
        for c = 2:r
            x = x + L(r, c, :) .* U(c, :, :);
        end
        X(r, k, :) = x;
    end
    % The standardised draws L \ (x - mean) by forward substitution.
    R = X - mu;
    logdet = zeros(1, N);
    for r = 1:d
        x = R(r, :, :);
        for c = 1:r - 1
            x = x - L(r, c, :) .* R(c, :, :);
        end
        R(r, :, :) = x ./ L(r, r, :);
        logdet = logdet + log(reshape(L(r, r, :), 1, N));
    end
    lt = cst - logdet - (nu + d) / 2 * log1p(reshape(sum(R.^2, 1), M, N) / nu);
end
D.W = X(1:P.pe, :, :);
D.V = X(P.pe + 1:end, :, :);
[D.Emc0, D.Wmc0, lp] = effect_innovations(q, D.W, D.V);
D.logp = lp;
a = n0 / M;
D.logq = mix(log(a) + lp, log1p(-a) + lt);
end

function l = mix(a, b)
% log(exp(a) + exp(b)), without overflow.
m = max(a, b);
l = m + log(exp(a - m) + exp(b - m));
l(m == -Inf) = -Inf;
end
