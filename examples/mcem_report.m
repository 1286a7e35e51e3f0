function mcem_report(truth, p, q)
%MCEM_REPORT  Print true against estimated parameters.
%   MCEM_REPORT(TRUTH, P, Q) prints a table with a row per scalar parameter:
%   the true value, the EM estimate P and the complete-data estimate Q
%   (MCEM_COMPLETE_FIT, the sampling error of the data set), then the
%   relative L2 distance of the mean curves and of the amplitude components
%   from the true ones on a fine grid.
fprintf('\n  %-10s %10s %10s %10s\n', 'parameter', 'true', 'EM', 'complete');
row = @(name, t, e, c) fprintf('  %-10s %10.4f %10.4f %10.4f\n', name, t, e, c);
row('S2X', truth.S2X, p.S2X, q.S2X);
row('S2Y', truth.S2Y, p.S2Y, q.S2Y);
[pw, pe] = size(truth.A);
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
fprintf('\n  relative L2 distance from the true curve on the range:\n');
fprintf('  %-10s %10s %10s\n', 'curve', 'EM', 'complete');
curves = {'MX', 'RNGS', 'ORS', 'NKS'; 'MY', 'RNGT', 'ORT', 'NKT'; 'Cx', 'RNGS', 'ORS', 'NKS'; 'Cy', 'RNGT', 'ORT', 'NKT'};
for j = 1:size(curves, 1)
    [f, rng, order, nk] = curves{j, :};
    u = linspace(truth.(rng)(1), truth.(rng)(2), 401)';
    B = warpmc_bspline(u, truth.(order), truth.(nk), truth.(rng));
    for k = 1:size(truth.(f), 2)
        ft = B * truth.(f)(:, k);
        fprintf('  %-10s %10.4f %10.4f\n', sprintf('%s(:,%d)', f, k), ...
            norm(B * p.(f)(:, k) - ft) / norm(ft), norm(B * q.(f)(:, k) - ft) / norm(ft));
    end
end
end
