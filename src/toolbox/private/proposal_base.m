function base = proposal_base(base, d, M, N, df)
%PROPOSAL_BASE  The random numbers behind per-pair proposal draws.
%   BASE = PROPOSAL_BASE(BASE, D, M, N, DF) returns BASE with at least M
%   columns: BASE.Z (D x M x N) standard normals and BASE.G (M x N) chi-square
%   variates with DF degrees of freedom divided by DF (the divisors of a
%   multivariate t). Columns already there are kept, so E-steps that use the
%   same BASE draw on common random numbers; new columns come from randn and
%   randg. BASE = [] starts anew.
if isempty(base) || size(base.Z, 1) ~= d || size(base.Z, 3) ~= N || base.df ~= df
    base = struct('Z', zeros(d, 0, N), 'G', zeros(0, N), 'df', df);
end
have = size(base.Z, 2);
if M > have
    base.Z(:, have + 1:M, :) = randn(d, M - have, N);
    base.G(have + 1:M, :) = 2 * randg(df / 2, M - have, N) / df;
end
end
