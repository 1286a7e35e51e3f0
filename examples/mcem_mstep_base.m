function p = mcem_mstep_base(s, p, N, nx, ny)
%MCEM_MSTEP_BASE  M-step of the base model from the sums of MCSUMS_BASE.
%   P = MCEM_MSTEP_BASE(S, P, N, NX, NY): the updates of MCEM_MSTEP without
%   amplitude components, MX = SumBBx \ SumBRx, S2X = SumRSSx / (N NX) and the
%   same for Y, Sw = SumWW / N, A = SumVW / SumWW, Se from SumEE.
p.S2X = s.SumRSSx / (N * nx);
p.S2Y = s.SumRSSy / (N * ny);
p.MX = s.SumBBx \ s.SumBRx;
p.MY = s.SumBBy \ s.SumBRy;
p.Sw = (s.SumWW + s.SumWW') / (2 * N);
Aold = p.A;
p.A = s.SumVW / s.SumWW;
D = p.A - Aold;
p.Se = diag((s.SumEE - sum((D * s.SumWW) .* D, 2)) / N);
end
