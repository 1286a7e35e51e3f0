function [s, draws] = mcem_estep(data, design, p, M)
%MCEM_ESTEP  One Monte Carlo E-step of the full model (MCSUMS_FULL).
%   [S, DRAWS] = MCEM_ESTEP(DATA, DESIGN, P, M) draws M fresh standard normal
%   columns for the X random effect and for the Y residual effect, calls
%   MCSUMS_FULL at the parameters P and returns its 17 outputs as the fields
%   of S (SumWW, SumQW, ..., Lik, Ew, Ev) plus S.loglik = sum(log(Lik)), the
%   Monte Carlo log likelihood of the data at P.  DRAWS holds the draws of
%   the effects themselves (Zmc = muw + sqSw Emc0, Wmc = muv + A (Zmc - muw)
%   + sqSe Wmc0), ready for MCPERCURVE.
pe = design.KX + numel(design.TAUX0);
pw = design.KY + numel(design.TAUY0);
Emc0 = randn(pe, M);
Wmc0 = randn(pw, M);
sqSw = chol(p.Sw)';
sqSe = chol(p.Se)';
mcem_flush();
out = cell(1, 17);
[out{:}] = mcsums_full(design.S, design.T, data.X, data.Y, design.RNGS, design.RNGT, ...
    zeros(1, design.NKS), zeros(1, design.NKT), zeros(1, design.ORS), zeros(1, design.ORT), ...
    Emc0, Wmc0, p.MX, p.MY, p.Cx, p.Cy, p.S2X, p.S2Y, p.A, ...
    p.Sw, sqSw, inv(p.Sw), p.Se, sqSe, design.TAUX0, design.TAUY0);
names = {'SumWW', 'SumQW', 'SumEE', 'SumVW', 'SumBBx', 'SumBRx', 'SumRSSx', ...
    'SumBBZx', 'SumBRZx', 'SumBBy', 'SumBRy', 'SumRSSy', 'SumBBZy', 'SumBRZy', ...
    'Lik', 'Ew', 'Ev'};
s = cell2struct(out, names, 2);
s.loglik = sum(log(s.Lik));
if nargout > 1
    [muw, muv] = mcem_means(design);
    draws.Zmc = muw + sqSw * Emc0;
    draws.Wmc = muv + p.A * (draws.Zmc - muw) + sqSe * Wmc0;
end
end
