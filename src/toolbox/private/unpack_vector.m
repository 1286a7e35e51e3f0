function s = unpack_vector(v, z)
%UNPACK_VECTOR  A vector over the parameter vector in the model's shapes.
%   S = UNPACK_VECTOR(V, Z): V ordered as PARAMETER_VECTOR orders a model's
%   parameters, Z the sizes of CHECK_MODEL; S holds MX, Cx, MY, Cy, S2X,
%   S2Y, Sw (symmetric, from its lower triangle), A and Se (diagonal).
low = find(tril(true(z.pe)));
sizes = [z.QX, z.QX * z.KX, z.QT, z.QT * z.KY, 1, 1, numel(low), z.pw * z.pe, z.pw];
ends = cumsum(sizes);
part = @(j) v(ends(j) - sizes(j) + 1:ends(j));
s.MX = part(1);
s.Cx = reshape(part(2), z.QX, z.KX);
s.MY = part(3);
s.Cy = reshape(part(4), z.QT, z.KY);
s.S2X = part(5);
s.S2Y = part(6);
Sw = zeros(z.pe);
Sw(low) = part(7);
s.Sw = Sw + tril(Sw, -1)';
s.A = reshape(part(8), z.pw, z.pe);
s.Se = diag(part(9));
end
