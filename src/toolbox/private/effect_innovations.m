function [e1, e2, logp] = effect_innovations(q, W, V)
%EFFECT_INNOVATIONS  Innovations and prior log density of given random effects.
%   [E1, E2, LOGP] = EFFECT_INNOVATIONS(Q, W, V). Q is a prior of
%   EFFECT_PRIOR, W (pe x M x N) and V (pw x M x N) effects, one column per
%   draw and one slice per pair. E1 = sqSw \ (w - muw) and E2 = sqSe \ (v -
%   muv - A (w - muw)) are the innovations from which the modules rebuild
%   exactly these effects (to rounding), and LOGP (M x N) is the log of the
%   prior density of (w, v): a normal for w times a normal for v given w.
[pe, M, N] = size(W);
pw = size(V, 1);
dw = reshape(W, pe, M * N) - q.muw;
e1 = q.sqSw \ dw;
e2 = q.sqSe \ (reshape(V, pw, M * N) - q.muv - q.A * dw);
logdet = sum(log(diag(q.sqSw))) + sum(log(diag(q.sqSe)));
logp = -0.5 * (sum(e1.^2, 1) + sum(e2.^2, 1)) - logdet - 0.5 * (pe + pw) * log(2 * pi);
e1 = reshape(e1, pe, M, N);
e2 = reshape(e2, pw, M, N);
logp = reshape(logp, M, N);
end
