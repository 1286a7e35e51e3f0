function reg = warpmc_register(fit, data, grid, varargin)
%WARPMC_REGISTER  Registered curves and warping functions of a fit, on a grid.
%
%  REG = warpmc_register(FIT, DATA)
%  REG = warpmc_register(FIT, DATA, GRID)
%  REG = warpmc_register(FIT, DATA, GRID, NAME, VALUE, ...)
%
%  FIT is a result of WARPMC_FIT, DATA the curves it was fitted to. GRID is
%  a structure with the fields s and t, the points of the common (registered)
%  time of the X and Y axes; a number n stands for n equally spaced points
%  of each range (default 101).
%
%  Pair i's warping function h_i (WARPMC_WARP) is taken at the posterior mean
%  of its warping coordinates, and its fitted curves at the posterior mean
%  of its amplitude scores: the means over importance draws of the pair's
%  random effects (as WARPMC_STDERR draws them, around the fit's posterior
%  moments), or with 'draws', 0 the fit's own FIT.Ew and FIT.Ev. The mean
%  curve's feature at registered time u appears in the observed curve at
%  time h_i(u); the observation at time s is registered to time h_i^-1(s). So the registered time of any point s of
%  pair i's X curve is
%    interp1(reg.hX(:, i), reg.s, s)          % h_i^-1(s), h_i on reg.s
%  (REG.hX is increasing, so the interpolation inverts it), or, on the
%  modules' table, warpmc_warpinv(s, knots, model.TAUX0, model.RNGS) with
%  the pair's knots from WARPMC_JUPP.
%
%  REG has the fields, for the X axis (the Y axis likewise, with t, hY,
%  hYinv, timeY, Y, Yfit, Yreg, Yreg_fit, hY_lower, hY_upper):
%   s          the common time (n x 1)
%   hX         h_i(s), one column per pair (n x N)
%   hXinv      h_i^-1(s) (n x N)
%   timeX      the registered times of the observations, h_i^-1(DATA.S)
%              (N x numel(DATA.S); NaN outside the range)
%   X          the observed curves, DATA.X, which sit at timeX
%   Xfit       the fitted curves at the observed times, the mean curve with
%              the pair's posterior mean amplitude scores, warped (N x numel(S))
%   Xreg       the observed curves on the common time: X(i, :) against
%              timeX(i, :), interpolated linearly to s (N x n; NaN beyond the
%              pair's first and last registered observation)
%   Xreg_fit   the fitted curves on the common time (N x n): the mean curve
%              plus the pair's amplitude components, unwarped
%   hX_lower, hX_upper   pointwise posterior bands of h_i(s) (n x N), the
%              weighted quantiles of the importance draws of the pair's
%              random effects ('level', default 0.95)
%   draws      the number of importance draws per pair
%   Ew, Ev     the posterior means used (N x pe, N x pw)
%  With missing points or grids per curve (every form WARPMC_FIT takes), the
%  curves are on an N x n grid matrix, row i the times of pair i with NaN at
%  its missing points: timeX, X and Xfit are N x n on that grid, and only a
%  pair's kept points enter its bands, Xfit and Xreg.
%
%  Options: 'level' [0.95], 'draws' (per pair, for the bands) [200]; with
%  'draws', 0 no bands are computed, and the fit's own posterior means are
%  used. The bands cost about 7 s for 400 pairs of 30 points with 200
%  draws; without them the call takes a fraction of a second.
%
%  WARPMC_PLOT(FIT, DATA, 'aligned') and 'warping' draw from this.
%
%  See also WARPMC_FIT, WARPMC_WARP, WARPMC_WARPINV, WARPMC_PLOT.
if nargin < 2
    error('warpmc_register: wrong number of inputs (help warpmc_register gives the calling forms)');
end
if nargin < 3 || isempty(grid)
    grid = 101;
end
opts = parse_options(struct('level', 0.95, 'draws', 200), varargin, 'warpmc_register');
p = fit.model;
z = check_model(p, 'warpmc_register');
[d, data] = check_data(data, p, 'warpmc_register');
if isnumeric(grid) && isscalar(grid)
    grid = struct('s', linspace(p.RNGS(1), p.RNGS(2), grid)', 't', linspace(p.RNGT(1), p.RNGT(2), grid)');
end
if ~isstruct(grid) || ~all(isfield(grid, {'s', 't'}))
    error('warpmc_register: GRID must be a number of points or a structure with the fields s and t');
end
N = d.N;
if ~all(isfield(fit, {'Ew', 'Ev'})) || ~isequal(size(fit.Ew), [N z.pe]) || ~isequal(size(fit.Ev), [N z.pw])
    error('warpmc_register: FIT must hold the posterior means of the %d pairs'' random effects (FIT.Ew, N x %d, and FIT.Ev, N x %d)', ...
        N, z.pe, z.pw);
end
reg.s = grid.s(:);
reg.t = grid.t(:);
reg.draws = opts.draws;
if opts.draws > 0
    % The bands, and the posterior means from the same importance draws,
    % which are more precise than those of the fit's last E-step.
    [reg.hX_lower, reg.hX_upper, reg.hY_lower, reg.hY_upper, fit.Ew, fit.Ev] = ...
        warp_bands(fit, data, p, z, d, reg, opts);
end
reg.Ew = fit.Ew;
reg.Ev = fit.Ev;
axes = {'X', 'S', 'RNGS', 'TAUX0', 'ORS', 'NKS', 'MX', 'Cx', 'Ew', z.KX, reg.s; ...
        'Y', 'T', 'RNGT', 'TAUY0', 'ORT', 'NKT', 'MY', 'Cy', 'Ev', z.KY, reg.t};
for a = 1:2
    [ax, gname, rn, tn, on, kn, mn, cn, en, K, u] = axes{a, :};
    rng = p.(rn);
    tau0 = reshape(p.(tn), 1, []);
    % One row of times per pair, or the shared grid (NaN: no point there).
    G = data.(gname);
    if size(G, 1) == 1
        G = reshape(G, 1, []);
    end
    knots = to_knots(fit.(en)(:, K + 1:end), rng);
    h = zeros(numel(u), N);
    hinv = zeros(numel(u), N);
    time = nan(N, size(G, 2));
    fitted = nan(N, size(G, 2));
    onreg = nan(N, numel(u));
    regfit = zeros(N, numel(u));
    Bu = warpmc_bspline(u, p.(on), p.(kn), rng);
    for i = 1:N
        hi = warpmc_warp(u, knots(i, :), tau0, rng);
        h(:, i) = hi(:);
        hinv(:, i) = invert(hi(:), u, u);
        obs = G(min(i, size(G, 1)), :);
        inside = obs >= rng(1) & obs <= rng(2);
        ti = invert(hi(:), u, obs(inside)');
        time(i, inside) = ti';
        beta = p.(mn)(:) + p.(cn) * fit.(en)(i, 1:K)';
        Bi = warpmc_bspline(ti, p.(on), p.(kn), rng);
        fitted(i, inside) = (Bi * beta)';
        regfit(i, :) = (Bu * beta)';
        vals = data.(ax)(i, inside);
        ok = isfinite(ti') & isfinite(vals);
        if sum(ok) >= 2
            onreg(i, :) = interp1(ti(ok), vals(ok), u, 'linear', NaN)';
        end
    end
    reg.(['h' ax]) = h;
    reg.(['h' ax 'inv']) = hinv;
    reg.(['time' ax]) = time;
    reg.(ax) = data.(ax);
    reg.([ax 'fit']) = fitted;
    reg.([ax 'reg']) = onreg;
    reg.([ax 'reg_fit']) = regfit;
end
end

function knots = to_knots(phi, rng)
if size(phi, 2) == 1
    knots = arrayfun(@(x) warpmc_jupp(x, rng, 'inverse'), phi);
else
    knots = warpmc_jupp(phi, rng, 'inverse');
    if size(phi, 1) == 1
        knots = reshape(knots, 1, []);
    end
end
if isempty(phi)
    knots = zeros(size(phi, 1), 0);
end
end

function x = invert(h, u, y)
% h^-1(y) for an increasing h tabulated at u (linear between the points).
[hu, keep] = unique(h);
x = interp1(hu, u(keep), y, 'linear');
x(y <= hu(1)) = u(1);
x(y >= hu(end)) = u(end);
end

function [xl, xu, yl, yu, Ew, Ev] = warp_bands(fit, data, p, z, d, reg, opts)
% Weighted quantiles of h_i over importance draws of pair i's effects, and
% the weighted means of the effects.
N = d.N;
M = opts.draws;
[W, V, logr] = pair_draws(fit, p, z, N, M, false);
q = (1 - opts.level) / 2;
xl = zeros(numel(reg.s), N); xu = xl;
yl = zeros(numel(reg.t), N); yu = yl;
Ew = zeros(N, z.pe);
Ev = zeros(N, z.pw);
for i = 1:N
    [Bx, By] = draw_designs(p, data, z, d, W(:, :, i), V(:, :, i), i);
    [x, y] = pair_values(data, d, i);
    rx = draw_residuals(x, Bx, p.MX(:), p.Cx, W(1:z.KX, :, i));
    ry = draw_residuals(y, By, p.MY(:), p.Cy, V(1:z.KY, :, i));
    lw = -0.5 * rx / p.S2X - 0.5 * ry / p.S2Y + logr(i, :);
    wt = exp(lw - max(lw));
    wt = wt / sum(wt);
    Ew(i, :) = (W(:, :, i) * wt')';
    Ev(i, :) = (V(:, :, i) * wt')';
    hx = warp_rows(reg.s, to_knots(W(z.KX + 1:end, :, i)', p.RNGS), p.TAUX0, p.RNGS);
    hy = warp_rows(reg.t, to_knots(V(z.KY + 1:end, :, i)', p.RNGT), p.TAUY0, p.RNGT);
    [xl(:, i), xu(:, i)] = weighted_quantiles(hx, wt, q);
    [yl(:, i), yu(:, i)] = weighted_quantiles(hy, wt, q);
end
end

function [lo, hi] = weighted_quantiles(H, wt, q)
% Row by row, the q and 1 - q quantiles of the columns of H under weights wt.
n = size(H, 1);
lo = zeros(n, 1);
hi = zeros(n, 1);
for j = 1:n
    [v, o] = sort(H(j, :));
    c = cumsum(wt(o));
    lo(j) = v(find(c >= q, 1));
    hi(j) = v(find(c >= 1 - q, 1));
end
end

%!shared m, data, fit, reg, E
%! warpmc_options ('quiet', true);
%! m = struct ('RNGS', [0 2], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
%!             'TAUX0', [0.7 1.3], 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
%! m.MX = [0 1 2 -1 0 1 0]'; m.MY = [1 0 1.5 0 1 0 1]'; m.Cx = [0 0.5 0.5 0 0 0 0]'; m.Cy = zeros (7, 0);
%! m.S2X = 0.01; m.S2Y = 0.01; m.Sw = diag ([1 0.1 0.1]); m.A = [0 0.5 0.3]; m.Se = 0.05;
%! randn ('state', 4); rand ('state', 4);
%! data = warpmc_simulate (m, struct ('S', linspace (0, 2, 25), 'T', linspace (0, 1, 20), 'N', 30));
%! % A "fit" at the true parameters, with the posterior moments of a long E-step.
%! E = warpmc_estep (m, data, 20000, 'percurve', true);
%! fit = struct ('model', m, 'Ew', E.Ew, 'Ev', E.Ev, 'covW', E.covW, 'covV', E.covV, 'covVW', E.covVW);
%! reg = warpmc_register (fit, data, struct ('s', linspace (0, 2, 41)', 't', linspace (0, 1, 31)'), 'draws', 200);
%!test
%! % The warps are those of the posterior means, increasing with fixed ends;
%! % the inverses invert them; the observations' registered times are h^-1
%! % of theirs.
%! tau = warpmc_jupp (reg.Ew(:, 2:3), [0 2], 'inverse');
%! assert (reg.hX, warpmc_warp (reg.s, tau, m.TAUX0, [0 2]));
%! % The posterior means of the draws are near those of the long E-step.
%! assert (max (abs (reg.Ew(:, 2:3) - E.Ew(:, 2:3))(:)) < 0.1);
%! assert (all (diff (reg.hX) > 0)(:)); assert (reg.hX([1 end], :), repmat ([0; 2], 1, 30), 1e-14);
%! for i = 1:30
%!   assert (interp1 (reg.s, reg.hX(:, i), reg.hXinv(:, i)), reg.s, 2e-3);
%!   assert (warpmc_warp (reg.timeX(i, :), tau(i, :), m.TAUX0, [0 2]), data.S, 2e-3);
%! end
%! assert (size (reg.timeY), [30 20]); assert (size (reg.Yreg), [30 31]);
%!test
%! % At the true effects the fitted curves at the observed times are the
%! % noise-free curves, up to the modules' table of the inverse (one step of
%! % 1/499 of the range), and on the common time they are the mean curve
%! % plus the component.
%! f = struct ('model', m, 'Ew', data.W, 'Ev', data.V);
%! r = warpmc_register (f, data, 41, 'draws', 0);
%! slope = 12;          % a bound of the X curves' slope, read off the spline
%! assert (max (abs (r.Xfit(:) - data.FX(:))) < slope * 2 / 499);
%! B = warpmc_bspline (r.s, 4, 3, [0 2]);
%! assert (r.Xreg_fit(3, :)', B * (m.MX + m.Cx * data.W(3, 1)), 1e-12);
%! assert (! isfield (r, 'hX_lower'));
%!test
%! % The posterior bands at the true parameters cover the true warps at
%! % about 95% of the inner grid points (measured 0.9 to 0.95 over four
%! % data sets; bands from the prior's draws alone, resting on a few draws
%! % per pair, cover about 0.7).
%! assert (all (reg.hX_lower(:) <= reg.hX_upper(:)));
%! assert (reg.hX_lower([1 end], :), reg.hX_upper([1 end], :), 1e-14);
%! tau = warpmc_jupp (data.W(:, 2:3), [0 2], 'inverse');
%! hT = warpmc_warp (reg.s, tau, m.TAUX0, [0 2]);
%! tauY = arrayfun (@(x) warpmc_jupp (x, [0 1], 'inverse'), data.V(:, 1));
%! hY = cell2mat (arrayfun (@(x) warpmc_warp (reg.t, x, 0.5, [0 1]), tauY', 'UniformOutput', false));
%! inX = hT >= reg.hX_lower - 1e-12 & hT <= reg.hX_upper + 1e-12;
%! inY = hY >= reg.hY_lower - 1e-12 & hY <= reg.hY_upper + 1e-12;
%! % (30 pairs: the coverage of one data set varies by a few per cent)
%! assert ((mean (mean (inX(2:end-1, :))) + mean (mean (inY(2:end-1, :)))) / 2 > 0.8);
%!error <GRID must be a number of points or a structure> warpmc_register (fit, data, 'fine')
%!error <FIT must hold the posterior means of the 30 pairs> warpmc_register (setfield (fit, 'Ew', []), data)
