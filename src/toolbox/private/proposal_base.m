function base = proposal_base(d, M, N, df)
%PROPOSAL_BASE  The random numbers behind per-pair proposal draws.
%   BASE = PROPOSAL_BASE(D, M, N, DF): BASE.Z (D x M x N) standard normals
%   from randn and BASE.G (M x N) chi-square variates with DF degrees of
%   freedom divided by DF, from randg (the divisors of a multivariate t).
base.Z = randn(d, M, N);
base.G = 2 * randg(df / 2, M, N) / df;
end
