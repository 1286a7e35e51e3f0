function [W, V, logr] = pair_draws(fit, p, z, N, M, prior_only)
%PAIR_DRAWS  Importance draws of each pair's random effects.
%   [W, V, LOGR] = PAIR_DRAWS(FIT, P, Z, N, M, PRIOR_ONLY): W (pe x M x N),
%   V (pw x M x N) and LOGR (N x M), the log of the model's density of each
%   draw less that of the density it was drawn from.
% Per pair, M draws of (w, v) from a defensive mixture (Hesterberg,
% Technometrics 37, 1995): a fraction 1 - delta from a multivariate t with
% 5 degrees of freedom around the pair's posterior mean, its scale 1.5 times
% the posterior covariance, and delta from the model at the estimates; the
% model's share keeps the weights bounded where the t misses a mode. With
% PRIOR_ONLY, or a FIT without the posterior moments, all from the model.
k = z.pe + z.pw;
mu0 = [z.muw; z.muv];
P0 = [p.Sw, p.Sw * p.A'; p.A * p.Sw, p.A * p.Sw * p.A' + p.Se];
L0 = chol((P0 + P0') / 2)';
have = ~prior_only && all(isfield(fit, {'Ew', 'Ev', 'covW', 'covV', 'covVW'})) ...
    && size(fit.Ew, 1) == N && size(fit.covW, 3) == N && size(fit.covVW, 3) == N ...
    && size(fit.covW, 1) == z.pe && size(fit.covV, 1) == z.pw;
delta = 0.1;
n0 = min(M - 1, max(1, round(delta * M)));
if ~have
    n0 = M;
end
nu = 5;
W = zeros(z.pe, M, N);
V = zeros(z.pw, M, N);
logr = zeros(N, M);
for i = 1:N
    B = zeros(k, M);
    B(:, 1:n0) = mu0 + L0 * randn(k, n0);
    if n0 < M
        mu = [fit.Ew(i, :)'; fit.Ev(i, :)'];
        C = [fit.covW(:, :, i), fit.covVW(:, :, i)'; fit.covVW(:, :, i), fit.covV(:, :, i)];
        C = 1.5 * (C + C') / 2 + 1e-3 * P0;
        [L, bad] = chol(C);
        if bad
            L = L0;
        else
            L = L';
        end
        m1 = M - n0;
        chi = sum(randn(nu, m1).^2, 1);
        B(:, n0 + 1:M) = mu + (L * randn(k, m1)) ./ sqrt(chi / nu);
        lp = gauss_logpdf(B, mu0, L0);
        a = log(1 - delta) + t_logpdf(B, mu, L, nu);
        b = log(delta) + lp;
        lq = max(a, b) + log1p(exp(-abs(a - b)));
    else
        lp = gauss_logpdf(B, mu0, L0);
        lq = lp;
    end
    W(:, :, i) = B(1:z.pe, :);
    V(:, :, i) = B(z.pe + 1:end, :);
    logr(i, :) = lp - lq;
end
end

function l = gauss_logpdf(B, mu, L)
R = L \ (B - mu);
l = -0.5 * sum(R.^2, 1) - sum(log(diag(L))) - 0.5 * size(B, 1) * log(2 * pi);
end

function l = t_logpdf(B, mu, L, nu)
k = size(B, 1);
R = L \ (B - mu);
l = gammaln((nu + k) / 2) - gammaln(nu / 2) - 0.5 * k * log(nu * pi) - sum(log(diag(L))) ...
    - 0.5 * (nu + k) * log1p(sum(R.^2, 1) / nu);
end
