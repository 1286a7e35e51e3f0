function data = warpmc_simulate(model, design)
%WARPMC_SIMULATE  Curve pairs simulated from the model, with their true effects.
%
%  DATA = warpmc_simulate(MODEL, DESIGN)
%
%  DESIGN holds the grids S and T of the X and Y curves and the number N of
%  curve pairs. MODEL is a model as WARPMC_FIT describes it (its structure
%  and parameters). For each pair i the random effects are drawn as the
%  modules draw them,
%    w = muw + chol(Sw)' z1,   v = muv + A (w - muw) + chol(Se)' z2,
%  z1 and z2 standard normal (from randn: set the generator's state first for
%  a repeatable data set), with muw = [zeros(KX,1); Jupp coordinates of
%  TAUX0] and muv likewise; the X curve is
%    X(i, :) = B(h^-1(S)) (MX + Cx w(1:KX)) + noise of variance S2X,
%  with B the B-spline design of the mean curve (WARPMC_BSPLINE) and h^-1 the
%  discrete inverse of the warping function whose knots have the Jupp
%  coordinates w(KX+1:end) (WARPMC_WARPINV, WARPMC_JUPP); Y likewise from v.
%  Grid points outside the ranges RNGS and RNGT get NaN. A prior so wide
%  that a draw's warping knots round to tied knots or onto an end of the
%  range (warping coordinates of some tens in size) is an error that names
%  the pair, the axis and the part of the model to narrow.
%
%  DATA has the fields S, T, X (N x numel(S)), Y (N x numel(T)): what
%  WARPMC_FIT needs; and the truth: W (N x pe) and V (N x pw), the effects,
%  FX and FY, the curves without noise, and model, the model simulated from
%  (WARPMC_PLOT draws the truth when it is there).
%
%  Grids per curve and missing points: DESIGN.S (and T) may also be an N x nS
%  matrix, row i the times of curve i (NaN: no point there), or a cell of N
%  vectors, the times of each curve; DATA then holds S, X and FX in the same
%  form (cells of times and values for cells). DESIGN.missing, a share in
%  [0, 1) (default 0), drops each point inside the range independently with
%  that probability: its value in X (Y) becomes NaN, FX keeps the true
%  curve, and DATA.dropx and DATA.dropy mark the dropped points (of the
%  padded grid matrix for cells). The points are dropped with rand after all
%  draws of randn, so the same randn state gives the same curves with and
%  without missing points.
%
%  Example:
%    model = ...;                          % e.g. from a fit, fit.model
%    data = warpmc_simulate(model, struct('S', linspace(0, 1, 30), ...
%                           'T', linspace(0, 1, 30), 'N', 100));
%
%  See also WARPMC_FIT, WARPMC_ESTEP.
if nargin ~= 2
    error('warpmc_simulate: wrong number of inputs (help warpmc_simulate gives the calling forms)');
end
z = check_model(model, 'warpmc_simulate');
for f = {'S', 'T', 'N'}
    if ~isfield(design, f{1})
        error('warpmc_simulate: DESIGN needs the fields S and T (the grids of the X and Y curves) and N (the number of curve pairs)');
    end
end
N = design.N;
if ~isnumeric(N) || ~isreal(N) || ~isscalar(N) || N < 0 || N ~= round(N)
    error('warpmc_simulate: DESIGN.N must be the number of curve pairs, not %s', mat2str(N));
end
missing = 0;
if isfield(design, 'missing')
    missing = design.missing;
    if ~isnumeric(missing) || ~isreal(missing) || ~isscalar(missing) || ~(missing >= 0 && missing < 1)
        error('warpmc_simulate: DESIGN.missing must be a share of points in [0, 1), not %s', mat2str(missing));
    end
end
[GS, cellS] = grid_of(design.S, N, 'S');
[GT, cellT] = grid_of(design.T, N, 'T');
Lw = chol(model.Sw)';
Le = chol(model.Se)';
data.S = GS;
data.T = GT;
data.W = zeros(N, z.pe);
data.V = zeros(N, z.pw);
data.FX = nan(N, size(GS, 2));
data.FY = nan(N, size(GT, 2));
inx = GS >= model.RNGS(1) & GS <= model.RNGS(2);
iny = GT >= model.RNGT(1) & GT <= model.RNGT(2);
for i = 1:N
    w = z.muw + Lw * randn(z.pe, 1);
    v = z.muv + model.A * (w - z.muw) + Le * randn(z.pw, 1);
    data.W(i, :) = w';
    data.V(i, :) = v';
    rx = min(i, size(GS, 1));
    ry = min(i, size(GT, 1));
    data.FX(i, inx(rx, :)) = mean_curve(GS(rx, inx(rx, :)), model.RNGS, model.NKS, model.ORS, model.TAUX0, ...
        model.MX(:) + model.Cx * w(1:z.KX, 1), w(z.KX + 1:end), i, {'X', 'RNGS', 'the warping block of model.Sw'});
    data.FY(i, iny(ry, :)) = mean_curve(GT(ry, iny(ry, :)), model.RNGT, model.NKT, model.ORT, model.TAUY0, ...
        model.MY(:) + model.Cy * v(1:z.KY, 1), v(z.KY + 1:end), i, {'Y', 'RNGT', 'model.Se and model.A'});
end
data.X = data.FX + sqrt(model.S2X) * randn(N, size(GS, 2));
data.Y = data.FY + sqrt(model.S2Y) * randn(N, size(GT, 2));
if missing > 0
    data.dropx = rand(N, size(GS, 2)) < missing & repmat(inx, N / max(1, size(GS, 1)), 1);
    data.dropy = rand(N, size(GT, 2)) < missing & repmat(iny, N / max(1, size(GT, 1)), 1);
    data.X(data.dropx) = NaN;
    data.Y(data.dropy) = NaN;
end
if cellS
    [data.S, data.X, data.FX] = to_cells(design.S, data.X, data.FX);
end
if cellT
    [data.T, data.Y, data.FY] = to_cells(design.T, data.Y, data.FY);
end
data.model = model;
end

function [G, iscellgrid] = grid_of(g, N, name)
% The grid of one axis: a row vector shared by the curves, an N x n matrix
% with a row per curve, or a cell of N vectors padded with NaN into one.
iscellgrid = iscell(g);
if iscellgrid
    if numel(g) ~= N || ~all(cellfun(@(v) isnumeric(v) && isreal(v) && (isvector(v) || isempty(v)), g(:)))
        error('warpmc_simulate: DESIGN.%s as a cell must hold one real vector of times per curve pair (%d)', ...
              name, N);
    end
    n = cellfun(@numel, g(:));
    G = NaN(N, max([n; 0]));
    for i = 1:N
        G(i, 1:n(i)) = reshape(double(g{i}), 1, []);
    end
elseif isvector(g) || isempty(g)
    % (a vector is always a shared grid: one point per curve takes a cell)
    G = reshape(g, 1, []);
elseif size(g, 1) == N && ismatrix(g)
    G = g;
else
    error('warpmc_simulate: DESIGN.%s must be a vector (a shared grid), an N x n matrix with a row per curve pair (N = %d) or a cell of N vectors, not %s', ...
          name, N, mat2str(size(g)));
end
end

function [g, X, F] = to_cells(times, Xm, Fm)
% The curves of a padded grid matrix back as cells of the designed lengths.
N = numel(times);
g = times;
X = cell(size(times));
F = cell(size(times));
for i = 1:N
    n = numel(times{i});
    X{i} = reshape(Xm(i, 1:n), size(times{i}));
    F{i} = reshape(Fm(i, 1:n), size(times{i}));
end
end

function f = mean_curve(s, rng, nknots, order, tau0, coef, phi, pair, axis)
% The spline with coefficients COEF shown at the points S by a curve whose
% warping coordinates are PHI. Coordinates of some tens in size give knots
% that rounding ties to each other or to an end of the range, and larger
% ones knots that are not finite; no warping function has them, and the
% modules refuse them too, so such a draw ends the simulation in the
% model's terms: which pair, which axis, and which part of the prior.
tau = warpmc_jupp(reshape(phi, 1, []), rng, 'inverse');
if ~all(isfinite(tau) & tau > rng(1) & tau < rng(2)) || any(diff(tau) <= 0)
    error(['warpmc_simulate: the %s warping coordinates drawn for pair %d, %s, give the knots %s, ' ...
           'which are not strictly increasing inside %s = %s: the warping prior is too wide ' ...
           'for a warping function on this range; make %s smaller'], ...
          axis{1}, pair, mat2str(phi(:)', 4), mat2str(tau, 17), axis{2}, mat2str(rng(:)'), axis{3});
end
sstar = warpmc_warpinv(s, tau, tau0, rng);
f = (warpmc_bspline(sstar, order, nknots, rng) * coef)';
end

%!shared model
%! model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
%!                 'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
%! model.MX = [0 1 2 1 0 0 1]'; model.MY = [1 0 1 0 1 0 1]';
%! model.Cx = ones (7, 1); model.Cy = zeros (7, 0);
%! model.S2X = 0.01; model.S2Y = 0.04;
%! model.Sw = [1 0.2; 0.2 0.25]; model.A = [0 0.8]; model.Se = 0.04;
%!test
%! % Shapes, NaN outside the ranges, the noise around the noise-free curves,
%! % and effects with the model's covariance.
%! rand ('seed', 1); randn ('state', 1);
%! data = warpmc_simulate (model, struct ('S', [linspace(0, 1, 20), 1.5], 'T', linspace (0, 1, 10), 'N', 2000));
%! assert (size (data.X), [2000 21]); assert (size (data.V), [2000 1]);
%! assert (all (isnan (data.X(:, 21))));
%! r = data.X(:, 1:20) - data.FX(:, 1:20);
%! assert (var (r(:)), 0.01, 0.001);
%! assert (cov (data.W), model.Sw, 0.05);
%! assert (mean (data.V), 0, 0.05);
%!test
%! % Without warping variance every curve shows the mean curve at the grid
%! % points' first grid positions of the warping inverse.
%! m = model; m.Sw = diag ([1e-300 1e-300]); m.Se = 1e-300; m.S2X = 1e-300;
%! data = warpmc_simulate (m, struct ('S', linspace (0, 1, 7), 'T', 0.5, 'N', 1));
%! g = warpmc_warpinv (linspace (0, 1, 7), 0.5, 0.5, [0 1]);
%! assert (data.X, (warpmc_bspline (g, 4, 3, [0 1]) * m.MX)', 1e-12);
%!test
%! % A warping prior so wide that a draw's knots round onto a range end (or
%! % tie) is refused in the model's terms, not by the warping helpers.
%! for c = {'Sw', diag([1 2500]), 'X', 'RNGS = \[0 1\]', 'model.Sw'; ...
%!          'Se', 2500, 'Y', 'RNGT = \[0 1\]', 'model.Se and model.A'}'
%!   randn ('state', 2);
%!   try
%!     warpmc_simulate (setfield (model, c{1}, c{2}), struct ('S', linspace (0, 1, 5), 'T', linspace (0, 1, 5), 'N', 50));
%!     error ('no error');
%!   catch err
%!     pattern = ['^warpmc_simulate: the ' c{3} ' warping coordinates drawn for pair \d+, .*' c{4} '.*too wide.*' c{5}];
%!     assert (~isempty (regexp (err.message, pattern, 'once')), err.message);
%!   end
%! end
%!error <model.TAUX0 must hold real numbers, not a cell of size \[1 1\]> warpmc_simulate (setfield (model, 'TAUX0', {0.5}), struct ('S', 1, 'T', 1, 'N', 1))
%!error <model.S2X must hold real numbers, not a complex double> warpmc_simulate (setfield (model, 'S2X', 1i), struct ('S', 1, 'T', 1, 'N', 1))
%!error <DESIGN.N must be the number of curve pairs> warpmc_simulate (model, struct ('S', 1, 'T', 1, 'N', 1i))
%!error <number of curve pairs> warpmc_simulate (model, struct ('S', 1, 'T', 1, 'N', -1))
%!error <model.Sw must be 2 x 2> warpmc_simulate (setfield (model, 'Sw', 1), struct ('S', 1, 'T', 1, 'N', 1))
