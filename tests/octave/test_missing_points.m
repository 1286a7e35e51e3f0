% Missing points and grids per curve in the toolbox: NaN values on a shared
% grid, an N x n grid matrix and cells of times and values are the same data
% and give the same E-step, pair by pair the E-step of that pair's kept
% points alone; the M-step counts each pair's own points; the fit reports the
% missing points (and, for grids of the curves' own, that the aggregated mode
% runs exact); the aggregated mode on one grid with missing points; simulation and
% figures take the same forms.
1;

function data = one_pair (data, i)
  % pair i alone, on the vector grid of its kept points
  s = data.S(min (i, rows (data.S)), :);  x = data.X(i, :);
  t = data.T(min (i, rows (data.T)), :);  y = data.Y(i, :);
  kx = ~isnan (s) & ~isnan (x);  ky = ~isnan (t) & ~isnan (y);
  data = struct ('S', s(kx), 'T', t(ky), 'X', x(kx), 'Y', y(ky));
end

warpmc_options ('quiet', true);
model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 2, 'ORS', 4, 'ORT', 3, ...
                'TAUX0', 0.5, 'TAUY0', [0.3 0.6], 'KX', 1, 'KY', 1);
model.MX = [0 1 2 1 0 0 1]'; model.MY = [1 0 1 0 1]';
model.Cx = ones (7, 1); model.Cy = [0 1 1 0 0]';
model.S2X = 0.05; model.S2Y = 0.05;
model.Sw = [1 0.1; 0.1 0.1]; model.A = [0.5 0; 0 0.5; 0 0.3]; model.Se = diag ([0.75 0.05 0.05]);
randn ('state', 3); rand ('state', 3);
N = 6;
full = warpmc_simulate (model, struct ('S', [linspace(0, 1, 12) 1.5], 'T', linspace (0, 1, 9), 'N', N));
% Missing points: about a fifth at random; pair 2 has no X point left, pair 3
% a single one, pair 5 no Y point; the point outside the range stays NaN.
data = full;
data.X(rand (N, 13) < 0.2) = NaN;
data.Y(rand (N, 9) < 0.2) = NaN;
data.X(2, :) = NaN;
data.X(3, [1:4 6:12]) = NaN;
data.Y(5, :) = NaN;
nmiss_x = sum (sum (isnan (data.X(:, 1:12))));
nmiss_y = sum (sum (isnan (data.Y)));

% The same data in the other forms: the grid as a matrix with NaN times (and
% Inf values there, which must not be read), and cells of the kept points
% only (different lengths, one empty).
grid = data;
grid.S = repmat (data.S, N, 1);  grid.S(isnan (data.X)) = NaN;
grid.T = repmat (data.T, N, 1);  grid.T(isnan (data.Y)) = NaN;
grid.X(isnan (grid.S)) = Inf;  grid.Y(isnan (grid.T)) = Inf;
cells = data;
cells.S = cell (N, 1); cells.X = cell (N, 1); cells.T = cell (N, 1); cells.Y = cell (N, 1);
for i = 1:N
  p = one_pair (data, i);
  cells.S{i} = p.S; cells.X{i} = p.X; cells.T{i} = p.T'; cells.Y{i} = p.Y';
end
mixed = data;  mixed.T = cells.T;  mixed.Y = cells.Y;

draws = struct ('Emc0', randn (2, 300), 'Wmc0', randn (3, 300));
E = warpmc_estep (model, data, draws, 'percurve', true);
assert (isequal (E.nx, sum (~isnan (data.X(:, 1:12)), 2)) && isequal (E.ny, sum (~isnan (data.Y), 2)), ...
        'E.nx, E.ny: the kept points per pair');
forms = {'grid matrix', grid; 'cells', cells; 'cells for Y only', mixed};
for k = 1:rows (forms)
  F = warpmc_estep (model, forms{k, 2}, draws, 'percurve', true);
  for f = {'Lik', 'Ew', 'Ev', 'covW', 'covV', 'covVW', 'nx', 'ny'}
    assert (isequal (F.(f{1}), E.(f{1})), '%s: %s differs from NaN values on the shared grid', forms{k, 1}, f{1});
  end
  for f = {'SumWW', 'SumBBx', 'SumBRx', 'SumRSSx', 'SumBBZy', 'SumRSSy'}
    assert (norm (F.(f{1})(:) - E.(f{1})(:)) <= 1e-12 * norm (E.(f{1})(:)), '%s: %s', forms{k, 1}, f{1});
  end
end
% Pair by pair: the E-step of the pair's kept points alone, bit for bit
% (pair 2: Y only; pair 3: one X point; pair 5: X only).
for i = 1:N
  P = warpmc_estep (model, one_pair (data, i), draws);
  assert (isequal ([P.Lik, P.Ew, P.Ev], [E.Lik(i), E.Ew(i, :), E.Ev(i, :)]), 'pair %d differs from its one-pair E-step', i);
end
assert (E.Lik(2) ~= E.Lik(4) && all (isfinite (E.Lik)) && all (E.counted), 'pairs without points on one axis');

% Aggregated sums: NaN values on the shared grid and the grid matrix are one
% grid with points missing, aggregated with the exact mode's per-pair results
% bit for bit and its sums to rounding; cells of the kept points only are
% grids of their own, summed exactly, bit for bit.
warpmc_options ('sums', 'aggregated');
aggregated = {'NaN values', warpmc_estep(model, data, draws); 'grid matrix', warpmc_estep(model, grid, draws)};
C = warpmc_estep (model, cells, draws);
warpmc_options ('sums', 'exact');
for k = 1:rows (aggregated)
  F = aggregated{k, 2};
  for f = {'Lik', 'Ew', 'Ev', 'SumRSSx', 'SumRSSy', 'loglik', 'ess'}
    assert (isequal (F.(f{1}), E.(f{1})), 'aggregated, %s: %s differs from the exact mode', aggregated{k, 1}, f{1});
  end
  for f = {'SumWW', 'SumEE', 'SumBBx', 'SumBRx', 'SumBBZx', 'SumBRZx', 'SumBBy', 'SumBRy', 'SumBBZy', 'SumBRZy'}
    assert (norm (F.(f{1})(:) - E.(f{1})(:)) <= 1e-11 * norm (E.(f{1})(:)), 'aggregated, %s: %s', aggregated{k, 1}, f{1});
  end
  assert (~isequal (F.SumBBx, E.SumBBx) || ~isequal (F.SumBRy, E.SumBRy), ...
          'aggregated, %s: the sums are the exact mode''s bits, so not aggregated', aggregated{k, 1});
end
Ccells = warpmc_estep (model, cells, draws);
assert (isequal (C.SumBBx, Ccells.SumBBx) && isequal (C.SumBRZy, Ccells.SumBRZy), 'cells: summed exactly');

% The M-step divides each residual sum by the points that the counted pairs
% have (not by the pairs times the grid's length).
[new, info] = warpmc_mstep (E, model);
assert (abs (info.parts.x + (sum (E.nx) * log (new.S2X) + sum (E.nx) ) / 2) < 1e-9 * abs (info.parts.x), ...
        'Q of X at its own optimum: -(n log S2X + n) / 2 with n the kept X points');

% No point missing: the data stay on the shared vector grid, as before.
Efull = warpmc_estep (model, full, draws);
assert (isscalar (Efull.nx) && Efull.nx == 12 && isscalar (Efull.ny), 'complete data: one count per axis');

% The fit's printout: the missing points per axis; nothing for complete
% data; with aggregated sums on grids of the curves' own, that these are
% exact, and nothing of it on one grid with missing points.
fitted = @(d) warpmc_fit (d, rmfield (model, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'}), ...
                         'M0', 50, 'Mmax', 50, 'maxiter', 2, 'base_iterations', 1, 'Mbase', 50);
out = evalc ('fit = fitted (data);');
want = sprintf ('  data: %d pairs; X: %d of %d points missing (%.1f%%), 0 to 12 per curve; Y: %d of %d points missing', ...
                N, nmiss_x, N * 12, 100 * nmiss_x / (N * 12), nmiss_y, N * 9);
assert (strncmp (out, want, numel (want)), 'fit printout starts with\n%s\nnot\n%s', want, strtok (out, "\n"));
assert (isempty (strfind (out, 'sums: exact')), 'exact sums said under exact sums');
assert (size (fit.Ew, 1) == N && all (isfinite (fit.Ew(:))), 'fit with missing points');
out = evalc ('fitted (full);');
assert (isempty (strfind (out, 'data:')), 'complete data: the printout as before');
warpmc_options ('sums', 'aggregated');
out = evalc ('fitted (cells);');
shared_out = evalc ('fitted (data);');
warpmc_options ('sums', 'exact');
assert (~isempty (strfind (out, ['  sums: exact, not aggregated: the aggregated mode needs one grid ' ...
                                  'shared by the curves (points may be missing)'])), 'aggregated mode: %s', out);
assert (isempty (strfind (shared_out, 'sums: exact')), 'aggregated mode on one grid with missing points: %s', shared_out);

% Refused: infinite values at kept points, cells of unequal times and values,
% a grid matrix of the wrong size.
bad = {setfield(data, 'X', [Inf(N, 1), data.X(:, 2:end)]), 'finite or NaN \(missing\)'; ...
       setfield(cells, 'X', [cells.X(1:end-1); {ones(1, 14)}]), 'data.S\{6\} and data.X\{6\} must be real vectors of the same length'; ...
       setfield(grid, 'S', grid.S(1:end-1, :)), 'data.S must be a vector .* or an N x n matrix'};
for k = 1:rows (bad)
  try
    warpmc_estep (model, bad{k, 1}, 10);
    error ('accepted: %s', bad{k, 2});
  catch err
    assert (~isempty (regexp (err.message, bad{k, 2}, 'once')), err.message);
  end
end

% Standard errors, registration and the bootstrap take every form: each pair
% enters with its kept points only.
fit = struct ('model', model, 'Ew', E.Ew, 'Ev', E.Ev, 'covW', E.covW, 'covV', E.covV, 'covVW', E.covVW);
% The standard errors on the E-step's draws: each pair's log likelihood is
% the log of the modules' Lik of that pair, and every form gives the same.
% (the draws as the E-step forms them: about the warping means of the
% reference knots, zero for the amplitude scores)
muw = [0; warpmc_jupp(model.TAUX0, model.RNGS, 'direct')'];
muv = [0; warpmc_jupp(model.TAUY0, model.RNGT, 'direct')'];
Wd = chol (model.Sw)' * draws.Emc0;
gd = struct ('W', muw + Wd, 'V', muv + model.A * Wd + chol (model.Se)' * draws.Wmc0, 'LogR', zeros (300, 1));
% (six pairs give an information that is not positive definite: its
% warning is expected here)
was = warning ('off', 'warpmc_stderr:information');
se = warpmc_stderr (fit, data, 'draws', gd);
assert (all (abs (se.information.loglik - log (E.Lik)) < 1e-8), 'stderr: log likelihood per pair against Lik');
for k = 1:rows (forms)
  F = warpmc_stderr (fit, forms{k, 2}, 'draws', gd);
  assert (isequal (F.information.loglik, se.information.loglik) && isequal (F.information.I, se.information.I), ...
          'stderr, %s: differs from NaN values on the shared grid', forms{k, 1});
end
% Missing points change the information: the complete curves give another.
assert (~isequal (warpmc_stderr (fit, full, 'draws', gd).information.I, se.information.I), ...
        'stderr: missing points ignored');
warning (was);
% Registration: every form gives the same bands and posterior means from the
% same generators' state; pair by pair, the registered times and fits at the
% kept points are those of the pair's kept points alone.
randn ('state', 11); rand ('state', 11);
rs = warpmc_register (fit, data, 21, 'draws', 50);
for k = 1:rows (forms)
  randn ('state', 11); rand ('state', 11);
  F = warpmc_register (fit, forms{k, 2}, 21, 'draws', 50);
  for f = {'hX_lower', 'hY_upper', 'Ew', 'Ev', 'Xreg', 'Yreg'}
    assert (isequaln (F.(f{1}), rs.(f{1})), 'register, %s: %s differs from NaN values on the shared grid', forms{k, 1}, f{1});
  end
end
randn ('state', 11); rand ('state', 11);
rc = warpmc_register (fit, full, 21, 'draws', 50);
assert (~isequal (rc.Ew, rs.Ew), 'register: missing points ignored by the bands');
r0 = warpmc_register (fit, cells, 21, 'draws', 0);
for i = 1:N
  f1 = struct ('model', model, 'Ew', E.Ew(i, :), 'Ev', E.Ev(i, :));
  one = warpmc_register (f1, one_pair (data, i), 21, 'draws', 0);
  kx = ~isnan (r0.X(i, :));  ky = ~isnan (r0.Y(i, :));
  assert (isequal ([r0.timeX(i, kx), r0.Xfit(i, kx), r0.timeY(i, ky), r0.Yfit(i, ky)], ...
                   [one.timeX, one.Xfit, one.timeY, one.Yfit]) ...
          && isequaln ([r0.Xreg(i, :), r0.Yreg(i, :)], [one.Xreg, one.Yreg]), 'register: pair %d', i);
end

% The bootstrap simulates each replicate on each pair's own grid with its
% missing points missing: replicate 1 is the fit to data simulated on the
% grid matrix with NaN times at the missing points; the grid matrix gives
% the same replicates (cells lay each curve's points out otherwise, so the
% same draws fall on other points), and the complete curves others.
fit.options = struct ('M0', 100, 'Mmax', 200, 'maxiter', 2);
form = rmfield (model, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
bs = warpmc_bootstrap (fit, data, 2, 'seed', 4);
randn ('state', 5); rand ('state', 5);
sim = warpmc_simulate (model, struct ('S', grid.S, 'T', grid.T, 'N', N));
assert (isequal (isnan (sim.X), isnan (grid.S)) && isequal (isnan (sim.Y), isnan (grid.T)), 'bootstrap: the missing points');
f1 = warpmc_fit (sim, form, setfield (fit.options, 'quiet', true));
at = @(name) bs.theta(1, strcmp (bs.names, name));
assert (isequal ([at('S2X'), at('S2Y')], [f1.model.S2X, f1.model.S2Y]), 'bootstrap: replicate 1');
assert (isequal (warpmc_bootstrap (fit, grid, 2, 'seed', 4).theta, bs.theta), 'bootstrap: grid matrix');
assert (~isequal (warpmc_bootstrap (fit, full, 2, 'seed', 4).theta, bs.theta), 'bootstrap: missing points ignored');

% Simulation: a grid matrix and cells give the curves of the shared grid
% (the same randn state), NaN at NaN times; 'missing' drops that share of the
% points inside the range with rand only, so the curves stay those of the
% complete simulation.
S = linspace (0, 1, 10);
randn ('state', 7);  a = warpmc_simulate (model, struct ('S', S, 'T', S, 'N', 4));
G = repmat (S, 4, 1);  G(2, 3:4) = NaN;
randn ('state', 7);  b = warpmc_simulate (model, struct ('S', G, 'T', S, 'N', 4));
C = {S, S(1:7)', S(1:2), zeros(1, 0)};
randn ('state', 7);  c = warpmc_simulate (model, struct ('S', {C}, 'T', S, 'N', 4));
ok = ~isnan (G);
% to rounding: the mean curves are products with designs of other row counts,
% which a multithreaded BLAS may sum in another order
near = @(u, v) isequal (size (u), size (v)) && all (abs (u(:) - v(:)) <= 1e-14 * max (abs (a.X(:))));
assert (near (b.X(ok), a.X(ok)) && all (isnan (b.X(~ok))) && isequaln (b.S, G), 'grid matrix simulation');
assert (iscell (c.X) && near (c.X{2}, a.X(2, 1:7)') && near (c.X{3}, a.X(3, 1:2)) && isempty (c.X{4}), ...
        'cell simulation');
randn ('state', 7);  rand ('state', 1);
m = warpmc_simulate (model, struct ('S', [S 2], 'T', S, 'N', 2000, 'missing', 0.1));
assert (~any (m.dropx(:, end)) && isequal (isnan (m.X(:, 1:end-1)), m.dropx(:, 1:end-1)), 'dropped points are NaN');
assert (abs (mean (m.dropx(:)) * 11 / 10 - 0.1) < 0.005 && abs (mean (m.dropy(:)) - 0.1) < 0.005, 'share dropped');
randn ('state', 7);
m0 = warpmc_simulate (model, struct ('S', [S 2], 'T', S, 'N', 2000));
assert (isequaln (m0.X(~m.dropx), m.X(~m.dropx)) && isequaln (m0.FX, m.FX), 'the same curves without the dropped points');

% Figures: each curve's kept points joined (no gaps), the aligned curves at
% their kept points.
fit = struct ('model', model, 'Ew', E.Ew, 'Ev', E.Ev);
graphics_toolkit ('gnuplot');
h = warpmc_plot (fit, cells, 'curves', 'visible', 'off');
x = get (findobj (h, 'type', 'line'), 'ydata');
x = cellfun (@(v) v(~isnan (v)), x, 'UniformOutput', false);
lengths = sort (cellfun (@numel, x));
assert (isequal (lengths(:), sort ([cellfun(@numel, cells.X); cellfun(@numel, cells.Y)])), 'curves: points per line');
close (h);
h = warpmc_plot (fit, grid, 'aligned', 'visible', 'off');
lines = findobj (h, 'type', 'line');
n = cellfun (@(v) sum (~isnan (v)), get (lines, 'xdata'));
assert (sum (n(n < 401)) == sum (E.nx) + sum (E.ny), 'aligned: every kept point drawn once');
close (h);
