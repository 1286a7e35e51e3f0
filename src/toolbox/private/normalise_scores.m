function p = normalise_scores(p)
%NORMALISE_SCORES  Fix the scale and sign of the amplitude scores.
%   P = NORMALISE_SCORES(P). The likelihood does not change when an amplitude
%   score is multiplied by c and its component divided by c, so the scale is
%   fixed by convention: each X score has variance 1 (diag of Sw), each Y
%   score has marginal variance 1 (diag of A Sw A' + Se), and each component
%   has a positive sum. The matching rows and columns of Sw, A and Se move
%   along, so the model, and its likelihood, stay the same.
KX = size(p.Cx, 2);
KY = size(p.Cy, 2);
pe = size(p.Sw, 1);
pw = size(p.Se, 1);
t = ones(pe, 1);
t(1:KX) = sqrt(diag(p.Sw(1:KX, 1:KX))) .* sgn(sum(p.Cx, 1))';
p.Cx = bsxfun(@times, p.Cx, reshape(t(1:KX), 1, []));
p.Sw = p.Sw ./ (t * t');
p.A = bsxfun(@times, p.A, t');
V = p.A * p.Sw * p.A' + p.Se;
t = ones(pw, 1);
t(1:KY) = sqrt(diag(V(1:KY, 1:KY))) .* sgn(sum(p.Cy, 1))';
p.Cy = bsxfun(@times, p.Cy, reshape(t(1:KY), 1, []));
p.A = bsxfun(@rdivide, p.A, t);
p.Se = p.Se ./ (t * t');
end

function s = sgn(x)
s = sign(x);
s(s == 0) = 1;
end
