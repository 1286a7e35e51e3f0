%GAIT_DEMO  The model fitted to real gait cycles: hip and knee angles of 39 boys.
%   Reads the gait data (GAIT_DATA: hip angle as X, knee angle as Y, 20
%   points per cycle; Olshen, Biden, Wyatt and Sutherland, Annals of
%   Statistics 17, 1989, as distributed with Ramsay and Silverman's
%   functional data analysis software), fits two model sizes by Monte Carlo
%   EM (without and with one amplitude component per curve, two warping
%   knots per axis), adds standard errors, AIC and BIC (WARPMC_STDERR),
%   compares them (WARPMC_COMPARE), prints the larger model's table
%   (WARPMC_SUMMARY), registers the curves (WARPMC_REGISTER) and measures
%   what registration does on the swing phase (the last 40% of the cycle):
%   the pointwise variance across boys, and the height of the knee's second
%   peak in the cross-sectional mean. Writes figures into the folder FIGDIR
%   (set it before running; default gait_figures in the current folder):
%   gait_aligned.png (raw against registered curves), gait_means.png (the
%   mean curves with pointwise 95% bands: two knee peaks, one hip trough),
%   gait_warping.png (the warping functions with posterior bands) and
%   gait_loglik.png. Runs in about half a minute. The warpmc functions and
%   modules must be on the path (build/mex, or pkg load warpmc), and this
%   folder too.
warpmc_options('quiet', true);
started = tic;
if ~exist('figdir', 'var')
    figdir = fullfile(pwd, 'gait_figures');
end
randn('state', 1989);
rand('state', 1989);

data = gait_data();
N = size(data.X, 1);
fprintf('\nGait cycles of %d boys, %d points per cycle: hip angle (X) and knee angle (Y), degrees.\n\n', ...
    N, numel(data.S));

% Two model sizes: cubic B-spline means on 6 interior knots, warping knots
% at 35% and 70% of the cycle; without and with one amplitude component.
base = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 6, 'NKT', 6, 'ORS', 4, 'ORT', 4, ...
    'TAUX0', [0.35 0.7], 'TAUY0', [0.35 0.7], 'KX', 0, 'KY', 0);
comp = base;
comp.KX = 1;
comp.KY = 1;
fprintf('Model without amplitude components:\n');
fit0 = warpmc_fit(data, base, 'M0', 1000, 'Mmax', 20000, 'stderr', false);
fprintf('\nModel with one amplitude component per curve:\n');
fit1 = warpmc_fit(data, comp, 'M0', 1000, 'Mmax', 20000, 'stderr', false);
fit0 = warpmc_stderr(fit0, data, 'M', 2000);
fit1 = warpmc_stderr(fit1, data, 'M', 4000);
fprintf('\nModel choice (log likelihood from 2000 and 4000 draws per pair):\n');
K0 = fit0;
K1 = fit1;
warpmc_compare(K0, K1);
fprintf('\n');
warpmc_summary(fit1);

% The mean curves: the knee's two peaks (loading response, swing) and the
% hip's trough (end of stance).
b = fit1.bands;
[~, trough] = min(b.MX.value);
knee = b.MY.value;
peaks = find(knee(2:end-1) > knee(1:end-2) & knee(2:end-1) >= knee(3:end)) + 1;
fprintf('\nMean curves: hip trough %.1f deg at t = %.2f; knee peaks %s deg at t = %s.\n', ...
    b.MX.value(trough), b.s(trough), mat2str(round(10 * knee(peaks)') / 10), mat2str(b.t(peaks)', 2));

% Registration: the curves on the common time, and what it does on the
% swing phase.
reg = warpmc_register(fit1, data, 101);
% Column by column over the boys with a value there (a registered curve
% ends at its last registered observation).
colvar = @(A) arrayfun(@(j) var(A(isfinite(A(:, j)), j)), 1:size(A, 2));
colmean = @(A) arrayfun(@(j) mean(A(isfinite(A(:, j)), j)), 1:size(A, 2));
swing_raw = data.S >= 0.6;
swing_reg = reg.s >= 0.6 & reg.s <= max(data.S);
v_raw = [mean(var(data.X(:, swing_raw))), mean(var(data.Y(:, swing_raw)))];
v_reg = [mean(colvar(reg.Xreg(:, swing_reg))), mean(colvar(reg.Yreg(:, swing_reg)))];
fprintf(['Swing phase (t >= 0.6): pointwise variance across boys, raw against registered:\n' ...
    '  hip %.1f -> %.1f deg^2 (%.0f%% less), knee %.1f -> %.1f deg^2 (%.0f%% less).\n'], ...
    v_raw(1), v_reg(1), 100 * (1 - v_reg(1) / v_raw(1)), v_raw(2), v_reg(2), 100 * (1 - v_reg(2) / v_raw(2)));
peak_raw = max(mean(data.Y(:, swing_raw), 1));
peak_reg = max(colmean(reg.Yreg(:, swing_reg)));
fprintf(['  Knee''s second peak: %.1f deg in the cross-sectional mean of the raw curves, %.1f deg\n' ...
    '  in that of the registered curves, %.1f deg in the fitted mean curve.\n'], peak_raw, peak_reg, max(knee(b.t >= 0.6)));

% The figures.
device = figure_device(figdir);
fs = 14;
files = {};
h = figure('visible', 'off', 'position', [0 0 1400 900], 'paperpositionmode', 'auto');
panels = {data.S, data.X', 'hip, raw', 'cycle time'; reg.s, reg.Xreg', 'hip, registered', 'registered time'; ...
    data.T, data.Y', 'knee, raw', 'cycle time'; reg.t, reg.Yreg', 'knee, registered', 'registered time'};
for k = 1:4
    subplot(2, 2, k);
    plot(panels{k, 1}, panels{k, 2}, '-', 'linewidth', 1);
    set(gca, 'fontsize', fs);
    xlabel(panels{k, 4}); ylabel('angle (deg)'); title(panels{k, 3}); axis tight;
end
files{end + 1} = fullfile(figdir, 'gait_aligned.png');
print(h, files{end}, device);
close(h);
h = figure('visible', 'off', 'position', [0 0 1400 900], 'paperpositionmode', 'auto');
curves = {b.s, b.MX, 'hip mean curve (95% band)'; b.t, b.MY, 'knee mean curve (95% band)'; ...
    b.s, b.Cx, 'hip component (unit score, 95% band)'; b.t, b.Cy, 'knee component (unit score, 95% band)'};
for k = 1:4
    subplot(2, 2, k);
    c = curves{k, 2};
    plot(curves{k, 1}, c.value, 'k-', 'linewidth', 2.5);
    hold on;
    plot(curves{k, 1}, [c.lower, c.upper], 'r--', 'linewidth', 1.5);
    hold off;
    set(gca, 'fontsize', fs);
    xlabel('registered time'); ylabel('angle (deg)'); title(curves{k, 3}); axis tight;
end
files{end + 1} = fullfile(figdir, 'gait_means.png');
print(h, files{end}, device);
close(h);
h = figure('visible', 'off', 'position', [0 0 1400 600], 'paperpositionmode', 'auto');
show = 1:6;
axes_data = {reg.s, reg.hX, reg.hX_lower, reg.hX_upper, 'hip warping h(s) - s'; ...
    reg.t, reg.hY, reg.hY_lower, reg.hY_upper, 'knee warping h(t) - t'};
for k = 1:2
    [u, hh, lo, up, name] = axes_data{k, :};
    subplot(1, 2, k);
    colours = lines(numel(show));
    hold on;
    for j = 1:numel(show)
        i = show(j);
        plot(u, hh(:, i) - u, '-', 'color', colours(j, :), 'linewidth', 2);
        plot(u, [lo(:, i), up(:, i)] - u, '--', 'color', colours(j, :), 'linewidth', 1.5);
    end
    hold off;
    set(gca, 'fontsize', fs);
    xlabel('registered time'); ylabel('h - identity'); axis tight;
    title(sprintf('%s, boys 1-6 (dashed: 95%% bands)', name));
end
files{end + 1} = fullfile(figdir, 'gait_warping.png');
print(h, files{end}, device);
close(h);
h = warpmc_plot(fit1, data, 'loglik', 'visible', 'off');
files{end + 1} = fullfile(figdir, 'gait_loglik.png');
print(h, files{end}, device);
close(h);
fprintf('\nFigures:\n');
fprintf('  %s\n', files{:});
fprintf('\nDone in %.0f s.\n', toc(started));
