function fit = warpmc_fit(data, form, varargin)
%WARPMC_FIT  Fit the warped-curve model by Monte Carlo EM.
%
%  FIT = warpmc_fit(DATA, FORM)
%  FIT = warpmc_fit(DATA, FORM, NAME, VALUE, ...)
%
%  DATA holds the curves: DATA.S and DATA.T the grids, DATA.X (N x numel(S))
%  and DATA.Y (N x numel(T)) the curve pairs, one pair per row (only the
%  points inside the ranges are used). FORM is the structure of the model:
%    RNGS, RNGT    the ranges [lo hi] of the two time axes;
%    NKS, ORS      interior knots and order of the X mean curve's B-splines
%                  (NKT, ORT for Y; order 4 is cubic);
%    TAUX0, TAUY0  the reference warping knots, inside the ranges;
%    KX, KY        the numbers of amplitude components.
%  A model is FORM with its parameters: MX, MY (the mean curves' spline
%  coefficients), Cx (QX x KX), Cy (the amplitude components), S2X, S2Y (the
%  noise variances), Sw (the covariance of the X random effect w = [KX
%  scores, JX warping coordinates]), A and Se (the regression of the Y random
%  effect v on w, and its diagonal residual covariance). doc/model.md states
%  the model; examples/mcem_demo.m is a complete example.
%
%  The fit:
%   1. Start: the mean curves by least squares on the unwarped curves, the
%      noise variances from their residuals, warping coordinates of standard
%      deviation 'warp_sd' and A = 0; then, when the model has amplitude
%      components (KX or KY > 0), 'base_iterations' iterations of the model
%      without them ('Mbase' draws each) and the components from the
%      principal components of the aligned curves.
%   2. Monte Carlo EM: per iteration an E-step (WARPMC_ESTEP) with M fresh
%      draws and the M-step of WARPMC_MSTEP, which increases the expected
%      complete-data log likelihood on the E-step's draws (a joint solve for
%      the mean curves and components); the amplitude scores are then
%      rescaled to unit variance, which leaves the likelihood unchanged.
%   3. The number of draws grows by an ascent-based rule (after Caffo, Jank
%      and Jones, J. R. Statist. Soc. B 67, 2005): EM increases the
%      likelihood, so the change c of the Monte Carlo log likelihood from one
%      iteration to the next, whose standard error s follows from the
%      modules' standard errors (independent draws), should be positive. If
%      its lower bound c - z(alpha) s is negative, the step is swamped by
%      Monte Carlo error and M grows by M/'growth'; otherwise M becomes at
%      least M ((z(alpha) + z(beta)) s / c)^2, the size at which a change
%      like c would be detected. M stays within ['M0', 'Mmax'].
%   4. Stop when the upper bound c + z(gamma) s has stayed below 'tol' for
%      'nstop' iterations in a row (converged: the likelihood no longer
%      rises by more than 'tol'), or when M has reached 'Mmax' and the
%      change has been within its Monte Carlo error for 'nstop' iterations
%      in a row (converged up to the Monte Carlo precision of 'Mmax' draws),
%      or after 'maxiter' iterations (not converged).
%   5. A last E-step at the estimates, with MCPERCURVE for the per-pair
%      posterior covariances.
%
%  Options (defaults in brackets):
%   'quiet'            no report lines [false]; the modules' own lines
%                      (two per draw) are a setting of the modules, the
%                      quiet of WARPMC_OPTIONS
%   'M0', 'Mmax'       draws per E-step: first and largest [1000, 50000]
%   'maxiter'          largest number of EM iterations [60]
%   'base_iterations', 'Mbase'  iterations and draws of the start [5, 1000]
%   'warp_sd'          start standard deviation of warping coordinates [0.2]
%   'tol'              change of the log likelihood deemed converged [0.5]
%   'alpha', 'beta', 'gamma'  error rates of the rules in 3 and 4 [0.25,
%                      0.25, 0.1]
%   'growth'           M grows by M/growth when swamped [3]
%   'nstop'            iterations in a row for a stop [3]
%   'start'            a model to start the EM from (skips step 1)
%  Options may also be passed as one structure.
%
%  Unless quiet, one line per iteration: the stage, M, the Monte Carlo log
%  likelihood with its standard error, the change from the last iteration,
%  the verdict of the ascent rule, the median effective number of draws per
%  pair and the noise variances.
%
%  FIT has the fields:
%   model        the estimates (FORM with its parameters)
%   Ew, Ev       per pair, the posterior means of w and v (N x pe, N x pw)
%   covW, covV, covVW   per pair, the posterior covariances of w, of v and
%                of v with w (pe x pe x N, pw x pw x N, pw x pe x N)
%   loglik, loglik_se   the Monte Carlo log likelihood at the estimates and
%                its standard error (the last E-step)
%   ess          per pair, the effective number of draws of the last E-step
%   trace        per iteration: stage ('base' or 'full'), M, loglik,
%                loglik_se, change, lower and upper (the bounds of the
%                change), ess_median, ess_min, Q_gain (the increase of the
%                expected complete-data log likelihood by the M-step)
%   M            the draws of each iteration (trace.M)
%   iterations   the number of EM iterations of the full model
%   converged, stop   whether and why the EM stopped
%   start        the model the EM of the full model started from
%   options      the options used
%
%  Example (see examples/mcem_demo.m):
%    fit = warpmc_fit(data, form, 'Mmax', 20000);
%    warpmc_plot(fit, data, 'means');
%
%  See also WARPMC_ESTEP, WARPMC_MSTEP, WARPMC_SIMULATE, WARPMC_PLOT.
if nargin < 2
    error('warpmc_fit: wrong number of inputs (help warpmc_fit gives the calling forms)');
end
opts = options(varargin);
z = check_model(form, 'warpmc_fit', false);
d = check_data(data, form, 'warpmc_fit');
if d.nx == 0 && d.ny == 0
    error('warpmc_fit: no grid point of data.S lies inside RNGS and none of data.T inside RNGT');
end
trace = struct('stage', {{}}, 'M', [], 'loglik', [], 'loglik_se', [], 'change', [], 'lower', [], ...
    'upper', [], 'ess_median', [], 'ess_min', [], 'Q_gain', []);
report(opts, 'header');

% 1. The start.
if isempty(opts.start)
    p = unwarped_start(data, form, z, d, opts.warp_sd);
    if z.KX > 0 || z.KY > 0
        for it = 1:opts.base_iterations
            E = warpmc_estep(p, data, opts.Mbase);
            trace = record(trace, 'base', E, NaN, NaN, NaN);
            [p, info] = warpmc_mstep(E, p);
            trace.Q_gain(end) = info.Q_new - info.Q_old;
            report(opts, 'line', trace, p, '');
        end
        if opts.base_iterations == 0
            E = warpmc_estep(p, data, opts.Mbase);
        end
        p = start_components(data, p, E.Ew, E.Ev, z.KX, z.KY);
    end
else
    p = opts.start;
    check_model(p, 'warpmc_fit (option start)');
end
fit.start = p;

% 2 to 4. Monte Carlo EM with the ascent-based number of draws.
M = opts.M0;
z_alpha = normal_quantile(1 - opts.alpha);
z_beta = normal_quantile(1 - opts.beta);
z_gamma = normal_quantile(1 - opts.gamma);
in_row_converged = 0;
in_row_swamped = 0;
fit.converged = false;
fit.stop = sprintf('%d iterations (maxiter) without convergence', opts.maxiter);
first = numel(trace.M) + 1;
for it = 1:opts.maxiter
    E = warpmc_estep(p, data, M);
    c = NaN; lower = NaN; upper = NaN;
    if it > 1
        prev = numel(trace.M);
        c = E.loglik - trace.loglik(prev);
        s = sqrt(E.loglik_se^2 + trace.loglik_se(prev)^2);
        lower = c - z_alpha * s;
        upper = c + z_gamma * s;
    end
    trace = record(trace, 'full', E, c, lower, upper);
    verdict = '';
    if it > 1
        if upper < opts.tol
            in_row_converged = in_row_converged + 1;
        else
            in_row_converged = 0;
        end
        if lower < 0
            verdict = 'swamped';
            Mnext = ceil(M * (1 + 1 / opts.growth));
            if M >= opts.Mmax
                in_row_swamped = in_row_swamped + 1;
            end
        else
            verdict = 'ascent';
            Mnext = max(M, ceil(M * ((z_alpha + z_beta) * s / c)^2));
            in_row_swamped = 0;
        end
    else
        Mnext = M;
    end
    report(opts, 'line', trace, p, verdict);
    if in_row_converged >= opts.nstop
        fit.converged = true;
        fit.stop = sprintf('converged: the log likelihood rose by less than %g (upper bound) in %d iterations in a row', ...
            opts.tol, opts.nstop);
        break;
    end
    if in_row_swamped >= opts.nstop
        fit.converged = true;
        fit.stop = sprintf('converged to Monte Carlo precision: with M = %d draws (Mmax) the change was within its Monte Carlo error in %d iterations in a row', ...
            opts.Mmax, opts.nstop);
        break;
    end
    if it == opts.maxiter
        break;
    end
    [p, info] = warpmc_mstep(E, p);
    trace.Q_gain(end) = info.Q_new - info.Q_old;
    p = normalise_scores(p);
    M = min(max(Mnext, opts.M0), opts.Mmax);
end
fit.iterations = numel(trace.M) - first + 1;

% 5. The last E-step, with the per-pair posterior covariances.
E = warpmc_estep(p, data, M, 'percurve', true);
fit.model = p;
fit.Ew = E.Ew;
fit.Ev = E.Ev;
fit.covW = E.covW;
fit.covV = E.covV;
fit.covVW = E.covVW;
fit.loglik = E.loglik;
fit.loglik_se = E.loglik_se;
fit.ess = E.ess;
fit.trace = trace;
fit.M = trace.M;
fit.options = opts;
if ~opts.quiet
    fprintf('  %s.\n  Last E-step: log likelihood %.2f (s.e. %.2f) with %d draws.\n', fit.stop, ...
        fit.loglik, fit.loglik_se, M);
    flush_stdout();
end
end

function opts = options(args)
opts = struct('quiet', false, 'M0', 1000, 'Mmax', 50000, ...
    'maxiter', 60, 'base_iterations', 5, 'Mbase', 1000, 'warp_sd', 0.2, 'tol', 0.5, ...
    'alpha', 0.25, 'beta', 0.25, 'gamma', 0.1, 'growth', 3, 'nstop', 3, 'start', []);
if numel(args) == 1 && isstruct(args{1})
    given = args{1};
    names = fieldnames(given);
    args = cell(1, 2 * numel(names));
    for k = 1:numel(names)
        args(2 * k - 1:2 * k) = {names{k}, given.(names{k})};
    end
end
if mod(numel(args), 2) ~= 0
    error('warpmc_fit: options come as NAME, VALUE pairs');
end
known = fieldnames(opts);
for k = 1:2:numel(args)
    name = known(strcmpi(known, args{k}));
    if isempty(name)
        error('warpmc_fit: unknown option ''%s'' (known: %s)', args{k}, strjoin(known', ', '));
    end
    opts.(name{1}) = args{k + 1};
end
if ~(opts.M0 >= 1 && opts.Mmax >= opts.M0 && opts.maxiter >= 1)
    error('warpmc_fit: need 1 <= M0 <= Mmax and maxiter >= 1');
end
end

function p = unwarped_start(data, form, z, d, warp_sd)
% The base model (no components) with the mean curves fitted to the
% unwarped curves.
p = form;
p.KX = 0;
p.KY = 0;
Bx = warpmc_bspline(data.S(d.inx), form.ORS, form.NKS, form.RNGS);
By = warpmc_bspline(data.T(d.iny), form.ORT, form.NKT, form.RNGT);
p.MX = Bx \ mean(data.X(:, d.inx), 1)';
p.MY = By \ mean(data.Y(:, d.iny), 1)';
p.Cx = zeros(z.QX, 0);
p.Cy = zeros(z.QT, 0);
p.S2X = mean(mean((data.X(:, d.inx) - repmat((Bx * p.MX)', d.N, 1)).^2));
p.S2Y = mean(mean((data.Y(:, d.iny) - repmat((By * p.MY)', d.N, 1)).^2));
p.Sw = warp_sd^2 * eye(z.JX);
p.A = zeros(z.JY, z.JX);
p.Se = warp_sd^2 * eye(z.JY);
end

function trace = record(trace, stage, E, c, lower, upper)
trace.stage{end + 1} = stage;
trace.M(end + 1) = E.M;
trace.loglik(end + 1) = E.loglik;
trace.loglik_se(end + 1) = E.loglik_se;
trace.change(end + 1) = c;
trace.lower(end + 1) = lower;
trace.upper(end + 1) = upper;
trace.ess_median(end + 1) = median(E.ess);
trace.ess_min(end + 1) = min(E.ess);
trace.Q_gain(end + 1) = NaN;
end

function report(opts, what, trace, p, verdict)
if opts.quiet
    return;
end
if strcmp(what, 'header')
    fprintf('  iter  stage      M     log lik    (s.e.)    change  verdict  ESS med      S2X      S2Y\n');
else
    t = numel(trace.M);
    change = '';
    if ~isnan(trace.change(t))
        change = sprintf('%8.2f', trace.change(t));
    end
    fprintf('  %4d  %-5s %7d  %10.2f  (%6.2f)  %8s  %-7s  %7.1f  %7.5f  %7.5f\n', t, trace.stage{t}, ...
        trace.M(t), trace.loglik(t), trace.loglik_se(t), change, verdict, ...
        trace.ess_median(t), p.S2X, p.S2Y);
end
flush_stdout();
end

function q = normal_quantile(p)
q = -sqrt(2) * erfcinv(2 * p);
end

function flush_stdout()
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end

%!test
%! % A small fit: the result's fields and shapes, an M-step that never
%! % lowers the expected complete-data log likelihood, and draws that stay
%! % within their bounds.
%! form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
%!                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
%! truth = form;
%! truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
%! truth.Cx = [0 0.5 0.5 0 0 0 0]'; truth.Cy = zeros (7, 0);
%! truth.S2X = 0.02; truth.S2Y = 0.02;
%! truth.Sw = [1 0; 0 0.1]; truth.A = [0 0.7]; truth.Se = 0.05;
%! randn ('state', 2); rand ('state', 2);
%! data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', 40));
%! fit = warpmc_fit (data, form, 'quiet', true, 'M0', 300, 'Mmax', 1000, 'maxiter', 6, ...
%!                   'base_iterations', 2, 'Mbase', 300);
%! assert (size (fit.Ew), [40 2]); assert (size (fit.covV), [1 1 40]);
%! assert (size (fit.model.Cx), [7 1]); assert (fit.model.Sw(1,1), 1, 1e-12);
%! assert (numel (fit.trace.M), 2 + fit.iterations);
%! assert (all (fit.trace.M >= 300 & fit.trace.M <= 1000));
%! gain = fit.trace.Q_gain(~isnan (fit.trace.Q_gain));
%! assert (all (gain >= -1e-8 * abs (fit.loglik)));
%! assert (islogical (fit.converged) && ischar (fit.stop));
%!test
%! % The rule for M: it never shrinks, it grows by a third when the change
%! % is swamped by Monte Carlo error, and a stop for Monte Carlo precision
%! % comes after three swamped changes at Mmax.
%! form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
%!                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 0, 'KY', 0);
%! truth = form; truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
%! truth.Cx = zeros (7, 0); truth.Cy = zeros (7, 0);
%! truth.S2X = 0.02; truth.S2Y = 0.02; truth.Sw = 0.1; truth.A = 0.7; truth.Se = 0.05;
%! randn ('state', 3);
%! data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', 40));
%! fit = warpmc_fit (data, form, 'quiet', true, 'M0', 200, 'Mmax', 1500, 'maxiter', 40);
%! tr = fit.trace;
%! assert (all (isfinite (tr.loglik_se) & tr.loglik_se > 0));
%! assert (all (diff (tr.M) >= 0));
%! t = find (tr.lower(1:end-1) < 0 & tr.M(1:end-1) < 1500);
%! assert (~isempty (t));
%! assert (all (tr.M(t+1) >= min (1500, ceil (tr.M(t) * 4 / 3))));
%! assert (fit.converged);
%! if (strncmp (fit.stop, 'converged to Monte Carlo precision', 34))
%!   assert (all (tr.lower(end-2:end) < 0) && all (tr.M(end-2:end) == 1500));
%! end
%!error <unknown option 'Mmin'> warpmc_fit (struct ('S', 1, 'T', 1, 'X', 1, 'Y', 1), struct (), 'Mmin', 3)
