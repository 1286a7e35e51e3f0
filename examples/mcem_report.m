function mcem_report(truth, p, q, design)
%MCEM_REPORT  Print true against estimated parameters.
%   MCEM_REPORT(TRUTH, P, Q, DESIGN) prints a table with a row per scalar
%   parameter: the true value, the EM estimate P and the complete-data
%   estimate Q (MCEM_COMPLETE_FIT, the sampling error of the data set), then
%   the relative L2 distance of the mean curves and of the amplitude
%   components from the true ones on a fine grid.
fprintf('\n  %-10s %10s %10s %10s\n', 'parameter', 'true', 'EM', 'complete');
row('S2X', truth.S2X, p.S2X, q.S2X);
row('S2Y', truth.S2Y, p.S2Y, q.S2Y);
pe = size(truth.Sw, 1);
pw = size(truth.Se, 1);
for r = 1:pe
    for c = r:pe
        row(sprintf('Sw(%d,%d)', r, c), truth.Sw(r, c), p.Sw(r, c), q.Sw(r, c));
    end
end
for r = 1:pw
    for c = 1:pe
        row(sprintf('A(%d,%d)', r, c), truth.A(r, c), p.A(r, c), q.A(r, c));
    end
end
for k = 1:pw
    row(sprintf('Se(%d,%d)', k, k), truth.Se(k, k), p.Se(k, k), q.Se(k, k));
end
fprintf('\n  relative L2 distance from the true curve on [lo, hi]:\n');
fprintf('  %-10s %10s %10s\n', 'curve', 'EM', 'complete');
curve('MX', design.RNGS, design.NKS, design.ORS, truth.MX, p.MX, q.MX);
curve('MY', design.RNGT, design.NKT, design.ORT, truth.MY, p.MY, q.MY);
for k = 1:size(truth.Cx, 2)
    curve(sprintf('Cx(:,%d)', k), design.RNGS, design.NKS, design.ORS, truth.Cx(:, k), p.Cx(:, k), q.Cx(:, k));
end
for k = 1:size(truth.Cy, 2)
    curve(sprintf('Cy(:,%d)', k), design.RNGT, design.NKT, design.ORT, truth.Cy(:, k), p.Cy(:, k), q.Cy(:, k));
end
end

function row(name, t, e, c)
fprintf('  %-10s %10.4f %10.4f %10.4f\n', name, t, e, c);
end

function curve(name, rng, nknots, order, t, e, c)
u = linspace(rng(1), rng(2), 401)';
B = mcem_bspline(u, rng, nknots, order);
ft = B * t;
fprintf('  %-10s %10.4f %10.4f\n', name, norm(B * e - ft) / norm(ft), norm(B * c - ft) / norm(ft));
end
