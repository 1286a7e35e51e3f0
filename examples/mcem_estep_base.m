function s = mcem_estep_base(data, design, p, M)
%MCEM_ESTEP_BASE  One Monte Carlo E-step of the base model (MCSUMS_BASE).
%   S = MCEM_ESTEP_BASE(DATA, DESIGN, P, M) is MCEM_ESTEP for the model
%   without amplitude components: P holds MX, MY, S2X, S2Y and the warping
%   blocks Sw (JX x JX), A (JY x JX) and Se (JY x JY).  S has the 12 outputs
%   of MCSUMS_BASE as fields, and S.loglik = sum(log(Lik)).
JX = numel(design.TAUX0);
JY = numel(design.TAUY0);
mcem_flush();
out = cell(1, 12);
[out{:}] = mcsums_base(design.S, design.T, data.X, data.Y, design.RNGS, design.RNGT, ...
    zeros(1, design.NKS), zeros(1, design.NKT), zeros(1, design.ORS), zeros(1, design.ORT), ...
    randn(JX, M), randn(JY, M), p.MX, p.MY, p.S2X, p.S2Y, p.A, ...
    p.Sw, chol(p.Sw)', inv(p.Sw), p.Se, chol(p.Se)', design.TAUX0, design.TAUY0);
names = {'SumWW', 'SumEE', 'SumVW', 'SumBBx', 'SumBRx', 'SumRSSx', ...
    'SumBBy', 'SumBRy', 'SumRSSy', 'Lik', 'Ew', 'Ev'};
s = cell2struct(out, names, 2);
s.loglik = sum(log(s.Lik));
end
