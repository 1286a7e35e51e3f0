function [theta, names] = parameter_vector(p)
%PARAMETER_VECTOR  A model's parameters as one vector, with the entries' names.
%   [THETA, NAMES] = PARAMETER_VECTOR(P): MX, Cx(:) (column by column), MY,
%   Cy(:), S2X, S2Y, the lower triangle of Sw column by column (Sw(j,k),
%   j >= k), A(:), and the diagonal of Se.
pe = size(p.Sw, 1);
pw = size(p.Se, 1);
low = find(tril(true(pe)));
theta = [p.MX(:); p.Cx(:); p.MY(:); p.Cy(:); p.S2X; p.S2Y; p.Sw(low); p.A(:); diag(p.Se)];
if nargout < 2
    return;
end
QX = numel(p.MX);
QT = numel(p.MY);
pair = @(base, r, c) arrayfun(@(i, j) sprintf('%s(%d,%d)', base, i, j), r(:), c(:), 'UniformOutput', false);
one = @(base, n) arrayfun(@(i) sprintf('%s(%d)', base, i), (1:n)', 'UniformOutput', false);
[r1, c1] = ndgrid(1:QX, 1:size(p.Cx, 2));
[r2, c2] = ndgrid(1:QT, 1:size(p.Cy, 2));
[r3, c3] = ind2sub([pe pe], low);
[r4, c4] = ndgrid(1:pw, 1:pe);
names = [one('MX', QX); pair('Cx', r1, c1); one('MY', QT); pair('Cy', r2, c2); {'S2X'; 'S2Y'}; ...
    pair('Sw', r3, c3); pair('A', r4, c4); pair('Se', 1:pw, 1:pw)];
end
