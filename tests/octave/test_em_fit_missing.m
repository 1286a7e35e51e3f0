% The whole fit with a tenth of the points missing at random: curve pairs
% simulated from the model (warpmc_simulate drops each point with
% probability 0.1) are fitted by warpmc_fit. The yardstick is the estimate
% from the complete data of the points that remain (the simulated effects as
% if observed, examples/mcem_complete_fit.m): the fit, which sees only the
% remaining points, must come within the margins of the complete-data fit
% test. A residual variance divided by the points of a full grid (10% too
% many), a missing point read as a value, or a curve's points matched to
% another curve's times exceed them.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples'));
warpmc_options ('quiet', true);
rand ('seed', 12); randn ('seed', 12);
N = 200;
[truth, design] = mcem_truth (30, 30, N);
design.missing = 0.1;
data = warpmc_simulate (truth, design);
form = rmfield (truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
out = evalc ('fit = warpmc_fit (data, form, ''maxiter'', 40, ''base_iterations'', 4, ''stderr'', false);');
q = mcem_complete_fit (data, form);
p = fit.model;
check = @(ok, what) assert (ok, 'EM fit with missing points: %s', what);
dropped = [sum(data.dropx(:)), sum(data.dropy(:))];
check (~isempty (strfind (out, sprintf ('X: %d of %d points missing', dropped(1), N * 30))) && ...
       ~isempty (strfind (out, sprintf ('Y: %d of %d points missing', dropped(2), N * 30))), ...
       sprintf ('the printout names the missing points: %s', strtok (out, "\n")));

u = linspace (0, 1, 401)';
B = warpmc_bspline (u, 4, 7, [0 1]);
rel = @(e, t) norm (B * (e - t)) / norm (B * t);
curves = {'MX', 0.05; 'MY', 0.04; 'Cx', 0.25; 'Cy', 0.2};
for k = 1:rows (curves)
  [f, margin] = curves{k, :};
  check (rel (p.(f), truth.(f)) < rel (q.(f), truth.(f)) + margin, ...
         sprintf ('%s off by %.3f, complete data %.3f', f, rel (p.(f), truth.(f)), rel (q.(f), truth.(f))));
end
for f = {'S2X', 'S2Y'}
  check (abs (p.(f{1}) - truth.(f{1})) < abs (q.(f{1}) - truth.(f{1})) + 0.06 * truth.(f{1}), ...
         sprintf ('%s %.4f, complete data %.4f, true %.4f', f{1}, p.(f{1}), q.(f{1}), truth.(f{1})));
end
sd = sqrt (diag (truth.Sw));
check (all (all (abs (p.Sw - truth.Sw) <= abs (q.Sw - truth.Sw) + 0.3 * (sd * sd'))), ...
       sprintf ('Sw off by %s', mat2str (p.Sw - truth.Sw, 3)));
tolA = 5 * sqrt (diag (truth.Se) * (1 ./ diag (truth.Sw))' / N);
check (all (all (abs (p.A - truth.A) <= abs (q.A - truth.A) + tolA)), sprintf ('A off by %s', mat2str (p.A - truth.A, 3)));
% The per-pair posteriors cover the true effects about as often as with
% complete curves.
psd = @(C) sqrt (max (0, reshape (C(repmat (logical (eye (rows (C))), [1 1 size(C, 3)])), rows (C), [])'));
inside = abs ([data.W - fit.Ew, data.V - fit.Ev]) <= 2 * [psd(fit.covW), psd(fit.covV)];
check (all (mean (inside) > 0.7) && mean (inside(:)) < 0.99, sprintf ('coverage %s', mat2str (mean (inside), 2)));
