function base = proposal_base(d, M, N, df)
%PROPOSAL_BASE  The random numbers behind per-pair proposal draws.
%   BASE = PROPOSAL_BASE(D, M, N, DF): BASE.Z (D x M x N) standard normals
%   and BASE.G (M x N) chi-square variates with DF degrees of freedom divided
%   by DF (the divisors of a multivariate t). For a whole DF up to 30 the
%   chi-squares are sums of squared normals, so that randn alone, which
%   rng and randn('state') seed, makes the draws; otherwise they come from
%   randg.
base.Z = randn(d, M, N);
if df == round(df) && df <= 30
    base.G = reshape(sum(randn(df, M * N).^2, 1), M, N) / df;
else
    base.G = 2 * randg(df / 2, M, N) / df;
end
end
