function h = warpmc_plot(fit, data, what, varargin)
%WARPMC_PLOT  Figures of a fit: curves, aligned curves, mean curves, warping, likelihood.
%
%  H = warpmc_plot(FIT, DATA, WHAT)
%  H = warpmc_plot(FIT, DATA, WHAT, NAME, VALUE, ...)
%  H = warpmc_plot(FIT, DATA, WHAT, OPTS)
%
%  FIT is a result of WARPMC_FIT, DATA the curves it was fitted to (data of
%  another shape or with another number of pairs are refused), in any form
%  WARPMC_FIT takes: missing points (NaN) are left out and each curve's
%  points joined, grids per curve drawn curve by curve. WHAT is
%    'curves'   the X and Y curves as observed;
%    'aligned'  the same curves against their aligned time h^-1(s), h the
%               warping function at the posterior mean of the warping
%               coordinates (the registered times of WARPMC_REGISTER), over
%               the estimated mean curve;
%    'means'    the estimated mean curves and amplitude components (one unit
%               of score);
%    'warping'  the estimated warping functions h(s) - s of a few pairs;
%    'loglik'   the Monte Carlo log likelihood per iteration, with error bars
%               of two standard errors, and M on a second axis.
%  When DATA holds the truth of a simulation (WARPMC_SIMULATE: DATA.model,
%  DATA.W, DATA.V), the true curves are drawn too: solid for the truth,
%  dashed for the estimates. H is the new figure.
%
%  Options (name-value pairs, or the fields of one struct OPTS; names are
%  case-insensitive):
%    'pairs'     the pairs drawn in 'curves', 'aligned' (default: the first
%                20) and 'warping' (default: the first 6), indices from 1
%                to the number of pairs; each figure says which pairs it
%                draws
%    'visible'   'on' (default) or 'off' for a figure that is only printed
%    'fontsize'  of the axes [16]; lines are 2 points wide (thin lines for
%                the many curves), so that the figures stay legible on a
%                projector
%
%  Example: all figures of a fit as PNG files
%    for w = {'curves', 'aligned', 'means', 'warping', 'loglik'}
%      print(warpmc_plot(fit, data, w{1}, 'visible', 'off'), [w{1} '.png'], '-dpng');
%    end
%
%  See also WARPMC_FIT, WARPMC_SIMULATE.
if nargin < 3
    error('warpmc_plot: wrong number of inputs (help warpmc_plot gives the calling forms)');
end
opts = parse_options(struct('pairs', [], 'visible', 'on', 'fontsize', 16), varargin, 'warpmc_plot');
if ~ischar(what) || ~any(strcmp(what, {'curves', 'aligned', 'means', 'warping', 'loglik'}))
    shown = sprintf('a %s of size %s', class(what), mat2str(size(what)));
    if ischar(what)
        shown = [ what ];
    end
    error('warpmc_plot: WHAT must be ''curves'', ''aligned'', ''means'', ''warping'' or ''loglik'', not %s', shown);
end
if ~isstruct(fit) || ~isfield(fit, 'model') || ~isfield(fit, 'Ew') || ~isfield(fit, 'Ev')
    error('warpmc_plot: FIT must be a result of WARPMC_FIT (with the fields model, Ew and Ev)');
end
m = fit.model;
% The data must be curves of the fit's model, and as many pairs as the fit
% has posterior means: a fit drawn over other data would show each pair's
% estimated warping against another pair's curves.
[d, data] = check_data(data, m, 'warpmc_plot');
N = d.N;
if size(fit.Ew, 1) ~= N
    error('warpmc_plot: DATA holds %d curve pairs, but FIT was fitted to %d; pass the data of the fit', ...
          N, size(fit.Ew, 1));
end
if ~isempty(opts.pairs)
    p = opts.pairs;
    if ~isnumeric(p) || ~isreal(p) || ~isvector(p) || any(p ~= fix(p)) || any(p < 1 | p > N)
        shown = sprintf('a %s of size %s', class(p), mat2str(size(p)));
        if isnumeric(p) && isreal(p) && numel(p) <= 10
            shown = mat2str(p);
        end
        error('warpmc_plot: ''pairs'' must hold indices of curve pairs, whole numbers from 1 to N = %d, not %s', ...
              N, shown);
    end
    opts.pairs = double(p(:)');
end
truth = [];
if isfield(data, 'model') && isfield(data, 'W')
    truth = data.model;
end
switch what
    case 'curves'
        pairs = pick(opts.pairs, N, 20);
        h = newfig(opts, 1200, 560);
        panel(1, 2, 1, opts);
        observed(data.S, data.X, pairs);
        labels('s', 'X(s)', sprintf('X curves, %s', pairs_note(pairs, N)));
        panel(1, 2, 2, opts);
        observed(data.T, data.Y, pairs);
        labels('t', 'Y(t)', sprintf('Y curves, %s', pairs_note(pairs, N)));
    case 'aligned'
        pairs = pick(opts.pairs, N, 20);
        h = newfig(opts, 1400, 560);
        KX = size(m.Cx, 2);
        KY = size(m.Cy, 2);
        % The mean curves over the curves: named in the axis label, as a
        % legend would hide curves.
        note = '  (mean: black)';
        if ~isempty(truth)
            note = '  (mean: true blue, fit black)';
        end
        reg = registered(fit, data, pairs);
        panel(1, 2, 1, opts);
        aligned(reg.timeX, data.X, pairs);
        means(m.RNGS, m.ORS, m.NKS, m.MX, truth, 'MX', 'k', 0);
        labels(['aligned time h^{-1}(s)' note], 'X', sprintf('X aligned, %s', pairs_note(pairs, N)));
        panel(1, 2, 2, opts);
        aligned(reg.timeY, data.Y, pairs);
        means(m.RNGT, m.ORT, m.NKT, m.MY, truth, 'MY', 'k', 0);
        labels(['aligned time h^{-1}(t)' note], 'Y', sprintf('Y aligned, %s', pairs_note(pairs, N)));
    case 'means'
        KX = size(m.Cx, 2);
        KY = size(m.Cy, 2);
        rows = 1 + (KX + KY > 0);
        cols = max([2, KX + KY]);
        h = newfig(opts, 600 * cols, 500 * rows);
        panel(rows, cols, 1, opts);
        means(m.RNGS, m.ORS, m.NKS, m.MX, truth, 'MX', 'r');
        labels('s', 'mean X', 'X mean curve');
        panel(rows, cols, 2, opts);
        means(m.RNGT, m.ORT, m.NKT, m.MY, truth, 'MY', 'r');
        labels('t', 'mean Y', 'Y mean curve');
        for k = 1:KX
            panel(rows, cols, cols + k, opts);
            means(m.RNGS, m.ORS, m.NKS, m.Cx(:, k), truth, 'Cx', 'r', k);
            labels('s', 'component', sprintf('X component %d (unit score)', k));
        end
        for k = 1:KY
            panel(rows, cols, cols + KX + k, opts);
            means(m.RNGT, m.ORT, m.NKT, m.Cy(:, k), truth, 'Cy', 'r', k);
            labels('t', 'component', sprintf('Y component %d (unit score)', k));
        end
    case 'warping'
        pairs = pick(opts.pairs, N, 6);
        h = newfig(opts, 1200, 560);
        KX = size(m.Cx, 2);
        KY = size(m.Cy, 2);
        note = 'dashed: estimated';
        if ~isempty(truth)
            note = 'solid: true, dashed: estimated';
        end
        panel(1, 2, 1, opts);
        warps(fit.Ew(:, KX + 1:end), m.TAUX0, m.RNGS, pairs, truth, data, 'W', KX);
        labels(['s   (' note ')'], 'h(s) - s', sprintf('X warping, %s', pairs_note(pairs, N)));
        panel(1, 2, 2, opts);
        warps(fit.Ev(:, KY + 1:end), m.TAUY0, m.RNGT, pairs, truth, data, 'V', KY);
        labels(['t   (' note ')'], 'h(t) - t', sprintf('Y warping, %s', pairs_note(pairs, N)));
    case 'loglik'
        h = newfig(opts, 1200, 560);
        tr = fit.trace;
        it = 1:numel(tr.M);
        base = strcmp(tr.stage, 'base');
        panel(1, 2, 1, opts);
        plot(it(base), tr.loglik(base), 'bo-', 'linewidth', 2, 'markersize', 8);
        plot(it(~base), tr.loglik(~base), 'r.-', 'linewidth', 2, 'markersize', 12);
        legend('base model', 'full model', 'location', 'southeast');
        set(gca, 'fontsize', opts.fontsize);
        labels('iteration', 'log likelihood', 'Monte Carlo log likelihood');
        % The full model's iterations after its first few, where the trace
        % climbs far: error bars of two standard errors, and M.
        full = it(~base);
        late = full(min(numel(full), 4):end);
        ax = panel(1, 2, 2, opts);
        hold(ax, 'off');
        [axes2, l1, l2] = plotyy(ax, late, tr.loglik(late), late, tr.M(late), @plot, @semilogy);
        set(l1, 'color', 'r', 'linewidth', 2, 'marker', '.', 'markersize', 12);
        set(l2, 'color', 'b', 'linewidth', 2, 'linestyle', '--');
        set(axes2, 'fontsize', opts.fontsize, 'linewidth', 1.5);
        pos = get(axes2(1), 'position');
        set(axes2, 'position', pos - [0 0 0.05 0]);     % room for the right axis's label
        set(axes2(2), 'ycolor', 'b');
        set(axes2(1), 'ycolor', 'r');
        hold(axes2(1), 'on');
        se = tr.loglik_se(late);
        if any(isfinite(se))
            errorbar(axes2(1), late, tr.loglik(late), 2 * se, 'r');
        end
        hold(axes2(1), 'off');
        xlabel(axes2(1), 'iteration');
        ylabel(axes2(1), 'log likelihood (+- 2 s.e.)');
        ylabel(axes2(2), 'draws M');
        title(axes2(1), 'Full model: log likelihood and M');
        if ax ~= axes2(1)
            set(ax, 'visible', 'off');
        end
    otherwise
        error('warpmc_plot: WHAT must be ''curves'', ''aligned'', ''means'', ''warping'' or ''loglik'', not ''%s''', what);
end
end

function pairs = pick(pairs, N, n)
if isempty(pairs)
    pairs = 1:min(N, n);
end
end

function t = pairs_note(pairs, N)
if isequal(pairs, 1:numel(pairs))
    t = sprintf('pairs 1-%d of %d', numel(pairs), N);
else
    t = sprintf('%d pairs of %d', numel(pairs), N);
end
end

function h = newfig(opts, w, ht)
h = figure('visible', opts.visible, 'position', [0 0 w ht], 'paperpositionmode', 'auto');
end

function ax = panel(r, c, k, opts)
% Panel k of an r x c layout, with room around it for the title and the
% axis labels in large type; hold on, so that what is drawn keeps the fonts.
col = mod(k - 1, c);
row = floor((k - 1) / c);
w = 1 / c;
ht = 1 / r;
ax = axes('position', [(col + 0.2) * w, (r - row - 1 + 0.2) * ht, 0.68 * w, 0.64 * ht]);
set(ax, 'fontsize', opts.fontsize, 'linewidth', 1.5);
box on;
hold on;
end

function labels(x, y, t)
axis tight;
xlabel(x);
ylabel(y);
title(t);
hold off;
end

function corner = free_corner(lines)
% The corner of the axes that the lines cross least, for the legend.
x = get(lines, 'xdata');
y = get(lines, 'ydata');
if iscell(x)
    x = [x{:}];
    y = [y{:}];
end
u = (x - min(x)) / max(eps, max(x) - min(x));
v = (y - min(y)) / max(eps, max(y) - min(y));
names = {'northwest', 'northeast', 'southwest', 'southeast'};
hits = [sum(u < 0.4 & v > 0.6), sum(u > 0.6 & v > 0.6), sum(u < 0.4 & v < 0.4), sum(u > 0.6 & v < 0.4)];
[~, k] = min(hits);
corner = names{k};
end

function observed(G, X, pairs)
% The curves as observed: on a shared grid one line per curve; with a grid
% per curve (or missing points) each curve's points joined in their order,
% so that a missing point leaves no gap.
if size(G, 1) == 1
    plot(G, X(pairs, :)', '-', 'linewidth', 1);
    return;
end
n = size(X, 2);
U = NaN(n, numel(pairs));
V = NaN(n, numel(pairs));
for j = 1:numel(pairs)
    kept = ~isnan(G(pairs(j), :)) & ~isnan(X(pairs(j), :));
    U(1:sum(kept), j) = G(pairs(j), kept)';
    V(1:sum(kept), j) = X(pairs(j), kept)';
end
plot(U, V, '-', 'linewidth', 1);
end

function aligned(time, X, pairs)
% The curves against their registered times (WARPMC_REGISTER); a missing
% point (NaN) is left out, so that the curve's points stay joined.
hold on;
for i = pairs
    in = isfinite(time(i, :)) & ~isnan(X(i, :));
    plot(time(i, in), X(i, in), '-', 'linewidth', 1);
end
hold off;
end

function reg = registered(fit, data, pairs)
% The registered times of the observations (WARPMC_REGISTER). With a grid
% per curve (or missing points) each drawn pair is registered alone, on the
% vector grid of its kept points, and its times are put back in its row.
if size(data.S, 1) == 1 && size(data.T, 1) == 1
    reg = warpmc_register(fit, data, 201, 'draws', 0);
    return;
end
reg.timeX = NaN(size(data.X));
reg.timeY = NaN(size(data.Y));
for i = pairs
    s = data.S(min(i, size(data.S, 1)), :);
    t = data.T(min(i, size(data.T, 1)), :);
    kx = ~isnan(s) & ~isnan(data.X(i, :));
    ky = ~isnan(t) & ~isnan(data.Y(i, :));
    one = struct('S', s(kx), 'T', t(ky), 'X', data.X(i, kx), 'Y', data.Y(i, ky));
    r = warpmc_register(struct('model', fit.model, 'Ew', fit.Ew(i, :), 'Ev', fit.Ev(i, :)), one, 201, 'draws', 0);
    reg.timeX(i, kx) = r.timeX;
    reg.timeY(i, ky) = r.timeY;
end
end

function means(rng, order, nknots, coef, truth, field, colour, k)
% The spline with coefficients coef on a fine grid, over the truth when known
% (column k of the field; k = 0: the field itself, and no legend).
u = linspace(rng(1), rng(2), 401)';
B = warpmc_bspline(u, order, nknots, rng);
hold on;
lh = [];
if ~isempty(truth)
    t = truth.(field);
    if nargin > 7 && k > 0
        t = t(:, k);
    end
    lh = plot(u, B * t(:), 'b-', 'linewidth', 3);
end
lh(end + 1) = plot(u, B * coef(:), [colour '--'], 'linewidth', 3);
hold off;
if ~isempty(truth) && (nargin < 8 || k > 0)
    legend(lh, {'true', 'estimated'}, 'location', free_corner(findobj(gca, 'type', 'line')));
end
end

function warps(phi, tau0, rng, pairs, truth, data, field, K)
g = linspace(rng(1), rng(2), 201)';
colours = lines(numel(pairs));
hold on;
for j = 1:numel(pairs)
    i = pairs(j);
    if ~isempty(truth)
        tt = warpmc_jupp(data.(field)(i, K + 1:end), rng, 'inverse');
        plot(g, warpmc_warp(g, tt, tau0, rng) - g, '-', 'color', colours(j, :), 'linewidth', 2);
    end
    te = warpmc_jupp(phi(i, :), rng, 'inverse');
    plot(g, warpmc_warp(g, te, tau0, rng) - g, '--', 'color', colours(j, :), 'linewidth', 2.5);
end
hold off;
end

%!demo
%! % Figures of a small simulated fit (about ten seconds).
%! form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 5, 'NKT', 5, 'ORS', 4, 'ORT', 4, ...
%!                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
%! truth = form; u = linspace (0, 1, 9)';
%! truth.MX = sin (2 * pi * u); truth.MY = cos (2 * pi * u); truth.Cx = 0.3 * (u > 0.5); truth.Cy = zeros (9, 0);
%! truth.S2X = 0.01; truth.S2Y = 0.01; truth.Sw = diag ([1 0.1]); truth.A = [0 0.8]; truth.Se = 0.04;
%! data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 20), 'T', linspace (0, 1, 20), 'N', 60));
%! fit = warpmc_fit (data, form, 'stderr', false, 'Mmax', 5000, 'maxiter', 15);
%! warpmc_plot (fit, data, 'aligned');
%! warpmc_plot (fit, data, 'loglik');
%!test
%! % Every figure draws (invisibly), with labelled axes on every panel.
%! form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 2, 'NKT', 2, 'ORS', 3, 'ORT', 3, ...
%!                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 1);
%! truth = form; truth.MX = [0 1 0 1 0]'; truth.MY = [1 0 1 0 1]';
%! truth.Cx = [0 1 0 0 0]'; truth.Cy = [0 0 0 1 0]';
%! truth.S2X = 0.01; truth.S2Y = 0.01; truth.Sw = diag ([1 0.1]); truth.A = diag ([0.5 0.5]); truth.Se = diag ([0.75 0.05]);
%! randn ('state', 4);
%! data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 10), 'T', linspace (0, 1, 10), 'N', 8));
%! fit = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'M0', 100, 'Mmax', 100, 'maxiter', 5, 'base_iterations', 1, 'Mbase', 100);
%! for w = {'curves', 'aligned', 'means', 'warping', 'loglik'}
%!   h = warpmc_plot (fit, data, w{1}, 'visible', 'off');
%!   ax = findobj (h, 'type', 'axes', 'visible', 'on', '-not', 'tag', 'legend');
%!   assert (numel (ax) >= 2, w{1});
%!   for a = ax'
%!     % (the second y axis of the likelihood's panel shares the first's x label)
%!     has_x = ~isempty (get (get (a, 'xlabel'), 'string')) || strcmp (get (a, 'yaxislocation'), 'right');
%!     assert (has_x && ~isempty (get (get (a, 'ylabel'), 'string')), w{1});
%!   end
%!   close (h);
%! end
%!error <WHAT must be> warpmc_plot (struct ('model', struct ()), struct ('X', 1), 'bars')
%!error <unknown option 'colour' \(known: pairs, visible, fontsize\)> warpmc_plot (struct (), struct (), 'curves', 'colour', 'r')
%!error <options come as NAME, VALUE pairs> warpmc_plot (struct (), struct (), 'curves', 'visible')
%!shared fit, data
%! form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 2, 'NKT', 2, 'ORS', 3, 'ORT', 3, ...
%!                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 0, 'KY', 0);
%! truth = form; truth.MX = [0 1 0 1 0]'; truth.MY = [1 0 1 0 1]';
%! truth.Cx = zeros (5, 0); truth.Cy = zeros (5, 0);
%! truth.S2X = 0.01; truth.S2Y = 0.01; truth.Sw = 0.1; truth.A = 0.5; truth.Se = 0.05;
%! randn ('state', 5);
%! data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 10), 'T', linspace (0, 1, 10), 'N', 30));
%! fit = struct ('model', truth, 'Ew', zeros (30, 1), 'Ev', zeros (30, 1));
%!error <'pairs' must hold indices of curve pairs, whole numbers from 1 to N = 30, not 0> warpmc_plot (fit, data, 'curves', 'pairs', 0, 'visible', 'off')
%!error <'pairs' must hold indices .* not \[1 31\]> warpmc_plot (fit, data, 'aligned', 'pairs', [1 31], 'visible', 'off')
%!error <'pairs' must hold indices .* not 2.5> warpmc_plot (fit, data, 'warping', 'pairs', 2.5, 'visible', 'off')
%!error <DATA holds 29 curve pairs, but FIT was fitted to 30> warpmc_plot (fit, setfield (setfield (data, 'X', data.X(1:29, :)), 'Y', data.Y(1:29, :)), 'curves', 'visible', 'off')
%!error <data.X must have one column per point of data.S> warpmc_plot (fit, setfield (data, 'S', linspace (0, 1, 12)), 'means', 'visible', 'off')
%!test
%! % The options as a struct, names in any case: the pairs asked for, an
%! % invisible figure, the font size on its axes.
%! h = warpmc_plot (fit, data, 'curves', struct ('Visible', 'off', 'PAIRS', [2 5 9], 'fontSize', 11));
%! unwind_protect
%!   assert (get (h, 'visible'), 'off');
%!   ax = findobj (h, 'type', 'axes', '-not', 'tag', 'legend');
%!   titles = get (cell2mat (get (ax, 'title')), 'string');
%!   assert (any (strcmp (titles, 'X curves, 3 pairs of 30')), strjoin (titles', ' | '));
%!   assert (all (cell2mat (get (ax, 'fontsize')) == 11));
%! unwind_protect_cleanup
%!   close (h);
%! end_unwind_protect
