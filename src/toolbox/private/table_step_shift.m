function [s, side] = table_step_shift(p, data, d)
%TABLE_STEP_SHIFT  How far the mean curves move over one step of the warping table.
%   [S, SIDE] = TABLE_STEP_SHIFT(P, DATA, D): per axis, the median over the
%   kept grid points (D from CHECK_DATA) of |m(t + h) - m(t)| / sigma, with
%   m the model P's mean curve (MX or MY), h = (hi - lo) / 499 the step of
%   the modules' 500-point warping table and sigma the noise sd; S is the
%   larger of the two and SIDE 'X' or 'Y' the axis it belongs to. The table
%   inverse moves a warped point by up to one step: when S is a sizeable
%   share of 1, the likelihood is step-shaped in the warping coordinates.
sx = shift(data.S, d.inx, p.RNGS, p.ORS, p.NKS, p.MX, p.S2X);
sy = shift(data.T, d.iny, p.RNGT, p.ORT, p.NKT, p.MY, p.S2Y);
s = max(sx, sy);
side = 'X';
if sy > sx
    side = 'Y';
end
end

function s = shift(G, in, rng, order, nknots, coef, s2)
if size(G, 1) == 1 && size(in, 1) > 1
    G = repmat(G, size(in, 1), 1);
end
t = G(in);
t = t(:);
s = 0;
if isempty(t) || ~(s2 > 0)
    return;
end
h = (rng(2) - rng(1)) / 499;
u = min(t + h, rng(2));
v = u - h;
m = warpmc_bspline([v; u], order, nknots, rng) * coef(:);
n = numel(t);
s = median(abs(m(n + 1:end) - m(1:n))) / sqrt(s2);
end
