function files = mcem_figures(folder, data, design, truth, p, hist, final, loglik_truth)
%MCEM_FIGURES  PNG figures of the simulated data and the EM fit.
%   FILES = MCEM_FIGURES(FOLDER, DATA, DESIGN, TRUTH, P, HIST, FINAL,
%   LOGLIK_TRUTH) writes into FOLDER
%     raw_curves.png      a sample of the simulated X and Y curves;
%     aligned_curves.png  the same curves against their estimated aligned
%                         time h^-1(s), h the warping function with the
%                         posterior mean warping coordinates (FINAL.s.Ew,
%                         FINAL.s.Ev), over the estimated mean curves;
%     mean_curves.png     estimated against true mean curves and amplitude
%                         components;
%     warping.png         estimated against true warping functions of a few
%                         curves;
%     loglik.png          the Monte Carlo log likelihood by iteration;
%   and returns their full names.  Figures are drawn invisibly (headless).
if exist('OCTAVE_VERSION', 'builtin')
    % gnuplot draws without a display; Octave's advice against it concerns
    % interactive windows, which are not used here.
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
    device = '-dpngcairo';
else
    device = '-dpng';
end
if ~exist(folder, 'dir')
    mkdir(folder);
end
if ~(strncmp(folder, filesep, 1) || (numel(folder) > 1 && folder(2) == ':'))
    folder = fullfile(pwd, folder);
end
N = size(data.X, 1);
show = 1:min(N, 30);
KX = design.KX;
KY = design.KY;
u = linspace(0, 1, 401)';
sx = design.RNGS(1) + u * diff(design.RNGS);
ty = design.RNGT(1) + u * diff(design.RNGT);
Bs = mcem_bspline(sx, design.RNGS, design.NKS, design.ORS);
Bt = mcem_bspline(ty, design.RNGT, design.NKT, design.ORT);
files = {};

% Raw curves.
f = newfig(1000, 450);
subplot(1, 2, 1);
plot(design.S, data.X(show, :)', '-');
axis tight; xlabel('s'); ylabel('X(s)');
title(sprintf('X curves (%d of %d)', numel(show), N));
subplot(1, 2, 2);
plot(design.T, data.Y(show, :)', '-');
axis tight; xlabel('t'); ylabel('Y(t)');
title(sprintf('Y curves (%d of %d)', numel(show), N));
files{end + 1} = write_png(f, folder, 'raw_curves.png', device);

% Aligned curves: each curve against the time of the mean curve it shows.
f = newfig(1000, 450);
subplot(1, 2, 1);
hold on;
for i = show
    tau = mcem_jupp(final.s.Ew(i, KX + 1:end), design.RNGS, 'inverse');
    plot(mcem_warp(design.S(:), tau, design.TAUX0, design.RNGS), data.X(i, :), '-');
end
plot(sx, Bs * p.MX, 'k-', 'linewidth', 2.5);
hold off; axis tight; xlabel('aligned s'); ylabel('X');
title('X curves aligned, estimated mean (black)');
subplot(1, 2, 2);
hold on;
for i = show
    tau = mcem_jupp(final.s.Ev(i, KY + 1:end), design.RNGT, 'inverse');
    plot(mcem_warp(design.T(:), tau, design.TAUY0, design.RNGT), data.Y(i, :), '-');
end
plot(ty, Bt * p.MY, 'k-', 'linewidth', 2.5);
hold off; axis tight; xlabel('aligned t'); ylabel('Y');
title('Y curves aligned, estimated mean (black)');
files{end + 1} = write_png(f, folder, 'aligned_curves.png', device);

% Mean curves and amplitude components.
f = newfig(1000, 800);
subplot(2, 2, 1);
plot(sx, Bs * truth.MX, 'b-', sx, Bs * p.MX, 'r--', 'linewidth', 1.5);
axis tight; xlabel('s'); title('X mean curve'); legend('true', 'estimated');
subplot(2, 2, 2);
plot(ty, Bt * truth.MY, 'b-', ty, Bt * p.MY, 'r--', 'linewidth', 1.5);
axis tight; xlabel('t'); title('Y mean curve'); legend('true', 'estimated');
subplot(2, 2, 3);
plot(sx, Bs * truth.Cx, 'b-', sx, Bs * p.Cx, 'r--', 'linewidth', 1.5);
axis tight; xlabel('s'); title('X amplitude component (unit score)'); legend('true', 'estimated');
subplot(2, 2, 4);
plot(ty, Bt * truth.Cy, 'b-', ty, Bt * p.Cy, 'r--', 'linewidth', 1.5);
axis tight; xlabel('t'); title('Y amplitude component (unit score)');
legend('true', 'estimated', 'location', 'northwest');
files{end + 1} = write_png(f, folder, 'mean_curves.png', device);

% Warping functions of a few curves: true (solid) and estimated (dashed).
f = newfig(1000, 450);
few = show(1:min(6, numel(show)));
colors = lines(numel(few));
subplot(1, 2, 1);
hold on;
for j = 1:numel(few)
    i = few(j);
    [g, ht] = warping(data.W(i, KX + 1:end), design.TAUX0, design.RNGS);
    [g, he] = warping(final.s.Ew(i, KX + 1:end), design.TAUX0, design.RNGS);
    plot(g, ht - g, '-', 'color', colors(j, :), 'linewidth', 1.5);
    plot(g, he - g, '--', 'color', colors(j, :), 'linewidth', 1.5);
end
hold off; axis tight; xlabel('s'); ylabel('h(s) - s');
title('X warping: true (solid), estimated (dashed)');
subplot(1, 2, 2);
hold on;
for j = 1:numel(few)
    i = few(j);
    [g, ht] = warping(data.V(i, KY + 1:end), design.TAUY0, design.RNGT);
    [g, he] = warping(final.s.Ev(i, KY + 1:end), design.TAUY0, design.RNGT);
    plot(g, ht - g, '-', 'color', colors(j, :), 'linewidth', 1.5);
    plot(g, he - g, '--', 'color', colors(j, :), 'linewidth', 1.5);
end
hold off; axis tight; xlabel('t'); ylabel('h(t) - t');
title('Y warping: true (solid), estimated (dashed)');
files{end + 1} = write_png(f, folder, 'warping.png', device);

% Log likelihood by iteration.
f = newfig(1000, 450);
it = 1:numel(hist.loglik);
base = strcmp(hist.model, 'base');
subplot(1, 2, 1);
plot(it(base), hist.loglik(base), 'bo-', it(~base), hist.loglik(~base), 'r.-');
xlabel('iteration'); ylabel('sum of log Lik');
legend('base model', 'full model', 'location', 'southeast');
title('Monte Carlo log likelihood');
subplot(1, 2, 2);
% The first full-model iterations climb far; the scale shows the later ones.
fit = it(~base);
ll = hist.loglik(~base);
late = ll(min(numel(ll), 4):end);
span = max([late, loglik_truth]) - min([late, loglik_truth]);
plot(fit, ll, 'r.-', [fit(1) fit(end)], [loglik_truth loglik_truth], 'k--');
ylim([min([late, loglik_truth]) - 0.1 * span, max([late, loglik_truth]) + 0.1 * span]);
xlabel('iteration'); ylabel('sum of log Lik');
legend('full model', 'at the true parameters', 'location', 'southeast');
title('Full model iterations (zoomed)');
files{end + 1} = write_png(f, folder, 'loglik.png', device);
end

function [g, hg] = warping(phi, tau0, rng)
% The warping function with the Jupp coordinates phi, tabulated on its grid.
[~, g, hg] = mcem_warp(0, mcem_jupp(phi, rng, 'inverse'), tau0, rng);
end

function f = newfig(w, h)
% A figure of w x h pixels, printed at its size on the screen.
f = figure('visible', 'off', 'position', [0 0 w h], 'paperpositionmode', 'auto');
end

function name = write_png(f, folder, file, device)
name = fullfile(folder, file);
print(f, name, device);
close(f);
end
