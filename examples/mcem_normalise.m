function p = mcem_normalise(p)
%MCEM_NORMALISE  Fix the scale and sign of the amplitude scores.
%   P = MCEM_NORMALISE(P).  The likelihood does not change when an amplitude
%   score is multiplied by c and its component divided by c, so the scale is
%   fixed by convention: each X score has variance 1 (diag of Sw), each Y
%   score has marginal variance 1 (diag of A Sw A' + Se), and each component
%   has a positive sum.  The rescaling moves the matching rows and columns of
%   Sw, A and Se along and leaves the model, hence the likelihood, unchanged.
KX = size(p.Cx, 2);
KY = size(p.Cy, 2);
pe = size(p.Sw, 1);
pw = size(p.Se, 1);
% X side: w = T w' with T = diag(t) on the scores.
t = ones(pe, 1);
t(1:KX) = sqrt(diag(p.Sw(1:KX, 1:KX))) .* sgn(sum(p.Cx, 1))';
p.Cx = p.Cx .* repmat(t(1:KX)', size(p.Cx, 1), 1);
p.Sw = p.Sw ./ (t * t');
p.A = p.A .* repmat(t', pw, 1);
% Y side: v = T v' likewise.
V = p.A * p.Sw * p.A' + p.Se;
t = ones(pw, 1);
t(1:KY) = sqrt(diag(V(1:KY, 1:KY))) .* sgn(sum(p.Cy, 1))';
p.Cy = p.Cy .* repmat(t(1:KY)', size(p.Cy, 1), 1);
p.A = p.A ./ repmat(t, 1, pe);
p.Se = p.Se ./ (t * t');
end

function s = sgn(x)
s = sign(x);
s(s == 0) = 1;
end
