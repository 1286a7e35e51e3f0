function fit = warpmc_fit(data, form, varargin)
%WARPMC_FIT  Fit the warped-curve model by Monte Carlo EM.
%
%  FIT = warpmc_fit(DATA, FORM)
%  FIT = warpmc_fit(DATA, FORM, NAME, VALUE, ...)
%  FIT = warpmc_fit('last')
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
%  Missing points and grids per curve: a NaN value of X or Y is a missing
%  point, left out of the likelihood. The grids may differ from curve to
%  curve: DATA.S an N x nS matrix whose row i holds the times of X(i,:)
%  (NaN where a curve has fewer points), or DATA.S and DATA.X cells of N
%  vectors, the times and the values of each curve; T and Y alike, each axis
%  in its own form. Unless quiet, the fit says how many points are missing.
%  The aggregated sums of WARPMC_OPTIONS take missing points on a shared
%  grid (NaN values, or a grid matrix whose rows are one grid with NaN
%  where points are missing); for grids of the curves' own times the E-steps
%  run in the modules' exact mode, and the fit says so.
%
%  The fit:
%   1. Start: the mean curves by least squares on the unwarped curves, the
%      noise variances from their residuals, warping coordinates of standard
%      deviation 'warp_sd' and A = 0; then, when the model has amplitude
%      components (KX or KY > 0), 'base_iterations' iterations of the model
%      without them ('Mbase' draws each) and the components from the
%      principal components of the aligned curves; with adaptive draws the
%      first proposals of the full model centre each pair's scores at their
%      posterior given its curves with the warping at its posterior mean.
%   2. Monte Carlo EM: per iteration an E-step (WARPMC_ESTEP) with M draws
%      and the M-step of WARPMC_MSTEP, which increases the expected
%      complete-data log likelihood on the E-step's draws (a joint solve for
%      the mean curves and components); the amplitude scores are then
%      rescaled to unit variance, which leaves the likelihood unchanged.
%      The draws (option 'draws'):
%      'adaptive' (the default): M draws per pair, by importance sampling
%         from a proposal of the pair's own (Levine and Casella, J. Comput.
%         Graph. Statist. 10, 2001). The first E-step of each stage draws
%         from the prior; every later one, per pair, from a multivariate t
%         with 'df' degrees of freedom centred at the pair's posterior mean
%         of (w, v) in the last E-step, with its posterior covariance (from
%         MCPERCURVE) as scale matrix, mixed with a share 'defensive' of
%         draws from the prior (defensive importance sampling, Hesterberg,
%         Technometrics 37, 1995: every importance ratio is at most
%         1/'defensive' at the prior the proposal was built with, so no
%         weight can blow up). When the last E-step's draws for a pair had
%         few effective draws, its posterior covariance says little: a
%         share of the last proposal's covariance is added, small (of order
%         (ESS/M)^(2/d), d the number of effects) when the weight lay near
%         the last proposal's centre (it was too wide: shrink), the whole of
%         it when the weight lay beyond the proposal's typical radius (it was
%         too narrow or off: keep its width); the scale of a pair whose
%         Pareto k exceeded 0.7 while its weight moved out (tails too light)
%         is doubled, up to 16 times, and halved back once the pair does
%         well. The posterior covariances cost as much as the E-step: they
%         are refreshed at the start of a stage, at the last E-step, and for
%         pairs whose ESS/M fell below 'ess_target' or whose covariance is
%         three E-steps old. The modules weight each draw by the log ratio
%         of the prior to the proposal density (their input LogR). When
%         the median ESS/M of an E-step falls below 'ess_target' (the first
%         of each stage, which draws from the prior, or one after an M-step
%         that moved the posteriors much), the proposals are rebuilt at the
%         same parameters, up to 'adapt' times (trace stage 'adapt') and,
%         after an M-step, while each round raises the median ESS/M by a
%         fifth at least,
%         each round with as many draws as give the median pair about 30
%         effective ones at the last round's ESS/M (at 'ess_target' for a
%         proposal built on prior draws), at least M and up to 10 'Mmax',
%         from the prior again while the
%         median pair had fewer than 10 effective draws from it: so a start
%         whose prior is far wider than the posteriors (long curves, little
%         phase variation) does not hand the M-step one draw per pair.
%         Every E-step draws afresh: proposals built from the draws they
%         then transform would make the estimates depend on their own noise
%         (adaptive importance sampling on reused random numbers is biased).
%      'prior': M draws shared by all pairs, from the prior at the current
%         parameters (fresh standard normal draws from randn each E-step, as
%         WARPMC_ESTEP with a number of draws takes them), each weighted by
%         the pair's likelihood alone: no proposals and no log ratios.
%   3. The number of draws grows by an ascent-based rule (after Caffo, Jank
%      and Jones, J. R. Statist. Soc. B 67, 2005): EM increases the
%      likelihood, so the change c of the Monte Carlo log likelihood from one
%      iteration to the next, whose standard error s follows from the
%      modules' standard errors, should be positive. If its lower bound c -
%      z(alpha) s is negative, the step is swamped by Monte Carlo error and M
%      grows by M/'growth'; otherwise M becomes at least M ((z(alpha) +
%      z(beta)) s / c)^2, the size at which a change like c would be
%      detected. M stays within ['M0', 'Mmax'] (with adaptive draws, an
%      adaptation round may take up to 10 'Mmax'). With adaptive draws s is made
%      honest at low ESS: each pair's delta-method error is widened by 1 +
%      1/sqrt(ESS) (the error of a variance estimated from ESS effective
%      draws); the two E-steps draw independently, so their errors add.
%   4. Stop when the upper bound c + z(gamma) s has stayed below 'tol' for
%      'nstop' iterations in a row (converged: the likelihood no longer
%      rises by more than 'tol'), or when M has reached 'Mmax' and the
%      change has been within its Monte Carlo error for 'nstop' iterations
%      in a row (converged up to the Monte Carlo precision of 'Mmax' draws),
%      or after 'maxiter' iterations (not converged). With adaptive draws no
%      stop is called converged while a pair has a Pareto k above 0.7 or
%      fewer than 'ess_floor' effective draws in two E-steps in a row (one
%      E-step's k is noisy: with hundreds of pairs some pair crosses 0.7 by
%      chance): the weights would not support the estimates (Stan's and the
%      loo package's threshold for k); M grows instead (beyond 'Mmax', up
%      to 10 'Mmax'), and a fit that reaches 'maxiter' so says which pairs
%      held it back. A fit whose last
%      E-step (5) has pairs with k above 0.7 is not converged either, and
%      its stop says how many.
%   5. A last E-step at the estimates, with MCPERCURVE for the per-pair
%      posterior covariances; with adaptive draws, with as many draws per
%      pair (up to 10 'Mmax') as bring the log likelihood's standard error to
%      'loglik_se'.
%   6. Unless 'stderr' is false, the standard errors of WARPMC_STDERR at
%      the estimates, with its log likelihood from fresh draws per pair, the
%      parameter count, AIC and BIC (help warpmc_stderr; about 9 s with its
%      1000 draws per pair for 100 pairs of 15 points: 'stderr', false skips
%      them, 'stderr', {'M', 300} passes it options).
%  Stop reasons (FIT.reason, with the words of FIT.stop): 'stable' (the
%  estimates are stable within Monte Carlo error: the upper bound of the
%  change stayed below 'tol'), 'Mmax' (M reached 'Mmax' while the change
%  stayed within its Monte Carlo error: the estimates are only as precise
%  as Mmax draws make them; converged is true, and a warning names the
%  remedy, a larger 'Mmax'), 'maxiter', 'maxtime', 'unreliable' (a stop
%  that was 'stable' or 'Mmax' whose last E-step has pairs with Pareto k
%  above 0.7), 'failed' and 'interrupted'.
%
%  Keeping the work. Ctrl-C ends a fit at once (within about half a second
%  of a module call), and FIT = warpmc_fit('last') then returns the fit so
%  far: the model of the last completed M-step, the last E-step's
%  posteriors, reason 'interrupted' and a stop saying where. It returns the
%  last fit of the session whether finished, failed or interrupted (none
%  when interrupted in its start, before the EM of the full model; 'clear
%  functions' forgets it). 'maxtime' stops the EM after an iteration that
%  ends past that many seconds, with a result (reason 'maxtime'; the last
%  E-step then keeps the current M). 'start', FIT (a fit rather than a
%  model) goes on from it: its model, the number of draws its next E-step
%  would take and its proposals, its trace continued (the stop rule's counts
%  start afresh; maxiter counts the new iterations).
%  A step that fails (an E-step the modules refuse, an M-step without
%  information) ends the fit: FIT then holds the fit so far, with converged
%  false and stop saying where it failed, the message, and what to change
%  (for knots outside the range, a lower 'warp_sd'); FIT.error holds the
%  error itself. Draws whose warping knots the modules would refuse (an
%  extreme coordinate rounds a knot onto a range end) do not end a fit: they
%  are left out with weight 0 (WARPMC_ESTEP), which estimates the likelihood
%  over the valid knots.
%
%  Options (defaults in brackets; a value outside its range is refused with
%  the range named):
%   'quiet'            no report lines [false]
%   'module_lines'     leave the modules' settings as they are: by default
%                      the modules are quiet during the fit (no two lines
%                      per draw) and show no progress lines of their own;
%                      the settings of WARPMC_OPTIONS are restored when the
%                      fit returns, fails or is interrupted [false]
%   'progress'         one line on standard error for the whole fit,
%                      rewritten in place: the iteration, M and the seconds
%                      so far [on when the modules' progress setting is]
%   'seed'             the seed of the fit's draws: randn('state', seed) at
%                      the start, so that the same seed gives the same fit
%                      ([]: the draws go on from randn's state as it is;
%                      FIT.seed holds that state, and 'seed', FIT.seed
%                      reproduces the fit either way) [[]]
%   'maxtime'          seconds after which the EM stops [Inf]
%   'stderr'           true, false or a cell of options of WARPMC_STDERR,
%                      as in 6 [true]
%   'draws'            'adaptive' or 'prior', as in 2 ['adaptive']
%   'M0', 'Mmax'       draws per E-step, first and largest: per pair when
%                      adaptive [100, 250], shared when 'prior' [1000, 50000]
%   'maxiter'          largest number of EM iterations [60]
%   'base_iterations', 'Mbase'  iterations and draws of the start [5; 100
%                      per pair when adaptive, 1000 when 'prior']
%   'warp_sd'          start standard deviation of warping coordinates, > 0
%                      [0.2]
%   'tol'              change of the log likelihood deemed converged [0.5]
%   'alpha', 'beta', 'gamma'  error rates of the rules in 3 and 4, in (0,
%                      0.5) [0.25, 0.25, 0.1]
%   'growth'           M grows by M/growth when swamped, > 0 [3]
%   'nstop'            iterations in a row for a stop [3]
%   'start'            a model to start the EM from (skips step 1), or a fit
%                      to go on from
%   adaptive draws only:
%   'df'               degrees of freedom of the proposals' t [5]
%   'defensive'        share of prior draws in each proposal, in [0, 1) [0.1]
%   'adapt', 'ess_target'  rounds of adaptation at the start of a stage and
%                      the median ESS/M that ends them (and below which a
%                      pair's covariance is refreshed) [3, 0.3]
%   'ess_floor'        fewest effective draws per pair for convergence [10]
%   'loglik_se'        standard error aimed at by the last E-step [0.5]
%   'exact_above'      the fit switches the modules to the exact warping
%                      inverse (WARPMC_OPTIONS 'inverse') for the rest of
%                      its length before the first E-step at which one step
%                      of the 500-point warping table moves the X or the Y
%                      mean curve by more than this many noise sd at the
%                      median grid point (the table then makes the
%                      likelihood step-shaped in the warping coordinates,
%                      which no smooth proposal matches: low ESS and Pareto
%                      k above 0.7, at the exact inverse's two to five times
%                      the cost of a module call); the setting is restored
%                      when the fit returns, fails or is interrupted; Inf
%                      keeps the setting as it is [0.5; Inf for 'prior']
%  Options may also be passed as one structure.
%
%  Unless quiet, one line per iteration: the stage, M, the Monte Carlo log
%  likelihood with its standard error, the change from the last iteration,
%  the verdict of the ascent rule, the median effective number of draws per
%  pair (with adaptive draws: the median ESS/M and the largest Pareto k)
%  and the noise variances (four significant digits); at the end the stop,
%  the last E-step's log likelihood and, with standard errors, their log
%  likelihood, parameter count, AIC and BIC. When the fit switches to the
%  exact warping inverse ('exact_above'), one line before the iteration it
%  first serves says so, with the mean curve's move over one table step.
%
%  FIT has the fields:
%   model        the estimates (FORM with its parameters)
%   Ew, Ev       per pair, the posterior means of w and v (N x pe, N x pw)
%   covW, covV, covVW   per pair, the posterior covariances of w, of v and
%                of v with w (pe x pe x N, pw x pw x N, pw x pe x N)
%   loglik, loglik_se   the Monte Carlo log likelihood at the estimates and
%                its standard error (the last E-step)
%   ess          per pair, the effective number of draws of the last E-step
%   ess_ratio    per pair, ess / M of the last E-step
%   pareto_k     per pair, the Pareto shape k of the last E-step's weights
%                (NaN where the modules give none); above 0.7 the pair's
%                estimates are unreliable
%   loglik_pair, loglik_pair_se   per pair, the log likelihood of the last
%                E-step and its delta-method standard error
%   M_last       the draws (per pair when adaptive) of the last E-step
%   draws        'adaptive' or 'prior'
%   inverse      'table' or 'exact': the warping inverse of the last E-step
%   exact_from   the trace index of the first E-step with the exact inverse
%                that the fit chose ('exact_above'; [] if it chose none)
%   proposal     the per-pair proposals of the last E-step (adaptive; [] for
%                'prior'): mean ((pe + pw) x N, the centres, w above v), L
%                (the lower Cholesky factors of the t's scale matrices), cov
%                (the t's covariances), df, share (the defensive share),
%                inflation (N x 1) and prior (the prior component)
%   estep_model  the model at which the last E-step ran (model unless a
%                step failed after an M-step)
%   trace        per iteration: stage ('base', 'adapt' or 'full'), M,
%                loglik, loglik_se, change, lower and upper (the bounds of
%                the change), ess_median, ess_min, Q_gain (the increase of
%                the expected complete-data log likelihood by the M-step),
%                refused (draws left out for their knots, WARPMC_ESTEP);
%                with adaptive draws also ess_ratio_median, ess_ratio_min,
%                pareto_k_max and unreliable (pairs with k > 0.7)
%   M            the draws of each iteration (trace.M)
%   iterations   the number of EM iterations of the full model
%   converged, stop   whether and why the EM stopped; reason its short form
%                (above)
%   seed         the seed of the draws ('seed' above)
%   nparams, aic, bic   the free parameters (help warpmc_stderr) and AIC
%                and BIC, from loglik unless WARPMC_STDERR's replaced them
%   theta, names, cov, se, bands, information, ic   the standard errors
%                and what comes with them (help warpmc_stderr; unless
%                'stderr' is false)
%   resume       what 'start', FIT needs to go on: M, the next E-step's
%                draws, and sampler, the last posteriors and proposals
%   error        (only after a failed step) the error that ended the fit
%   start        the model the EM of the full model started from
%   options      the options used
%
%  Example (see examples/mcem_demo.m):
%    fit = warpmc_fit(data, form);
%    warpmc_plot(fit, data, 'means');
%
%  See also WARPMC_ESTEP, WARPMC_MSTEP, WARPMC_SIMULATE, WARPMC_PLOT.
if nargin == 1 && ischar(data) && strcmp(data, 'last')
    fit = last_fit('get');
    if isempty(fit)
        error('warpmc_fit: no fit to return: none has run in this session, or the last was interrupted before its EM began');
    end
    return;
end
if nargin < 2
    error('warpmc_fit: wrong number of inputs (help warpmc_fit gives the calling forms)');
end
opts = options(varargin);
z = check_model(form, 'warpmc_fit', false);
[d, data] = check_data(data, form, 'warpmc_fit');
if ~any(d.nx) && ~any(d.ny)
    error('warpmc_fit: no grid point of data.S lies inside RNGS and none of data.T inside RNGT');
end
adaptive = strcmp(opts.draws, 'adaptive');
% Quiet modules and the seed of the draws for the fit's length, and the
% warping inverse, which the fit may change (below), restored on return,
% error and Ctrl-C alike; the fit so far is kept for warpmc_fit('last').
[guard, session] = fit_session(opts); %#ok<ASGLU> its cleanup restores the modules' settings
exact_from = [];
last_fit('set', []);
timed_out = false;
done = 0;
trace = struct('stage', {{}}, 'M', [], 'loglik', [], 'loglik_se', [], 'change', [], 'lower', [], ...
    'upper', [], 'ess_median', [], 'ess_min', [], 'Q_gain', [], 'refused', []);
if adaptive
    trace.ess_ratio_median = [];
    trace.ess_ratio_min = [];
    trace.pareto_k_max = [];
    trace.unreliable = [];
end
if ~opts.quiet
    fprintf('%s', data_note(d));
end
report(opts, 'header');
% What the fit has so far, returned as it stands if a step fails: the model
% of the last completed step and the last E-step at it.
p = [];
E = [];
Ep = [];
S = sampler(opts, d.N);
fit.start = [];
fit.converged = false;
fit.stop = '';
first = 1;
M = opts.M0;
where = 'the start';
try
    % 1. The start.
    if isempty(opts.start)
        p = unwarped_start(data, form, z, d, opts.warp_sd);
        if z.KX > 0 || z.KY > 0
            for it = 1:opts.base_iterations
                where = sprintf('base iteration %d', it);
                fit_progress(session, where);
                exact_from = choose_inverse(p, data, d, opts, exact_from, numel(trace.M) + 1);
                [E, S, trace] = estep(p, data, opts.Mbase, S, trace, 'base', opts, it == 1);
                Ep = p;
                where = sprintf('the M-step of base iteration %d', it);
                [q, info] = warpmc_mstep(E, p);
                trace.Q_gain(end) = info.Q_new - info.Q_old;
                report(opts, 'line', trace, q, '');
                p = q;
            end
            if opts.base_iterations == 0
                [E, S] = estep(p, data, opts.Mbase, S, [], 'base', opts, true);
                Ep = p;
            end
            b = p;
            [p, scores] = start_components(data, b, E.Ew, E.Ev, z.KX, z.KY);
            S = widen_to(S, b, p, scores);
        end
    else
        [p, S, M, trace, done] = resume_from(opts.start, S, M, trace, opts);
        check_model(p, 'warpmc_fit (option start)');
    end
    fit.start = p;

    % 2 to 4. Monte Carlo EM with the ascent-based number of draws.
    z_alpha = normal_quantile(1 - opts.alpha);
    z_beta = normal_quantile(1 - opts.beta);
    z_gamma = normal_quantile(1 - opts.gamma);
    in_row_converged = 0;
    in_row_swamped = 0;
    flags = [];
    fit.stop = sprintf('%d iterations (maxiter) without convergence', opts.maxiter);
    fit.reason = 'maxiter';
    first = numel(trace.M) + 1;
    for it = 1:opts.maxiter
        where = sprintf('iteration %d', it);
        checkpoint(session, fit, p, Ep, E, trace, opts, S, M, done + it - 1, where, exact_from);
        exact_from = choose_inverse(p, data, d, opts, exact_from, numel(trace.M) + 1);
        [E, S, trace] = estep(p, data, M, S, trace, 'full', opts, it == 1);
        Ep = p;
        c = NaN; lower = NaN; upper = NaN;
        if it > 1
            prev = numel(trace.M) - 1;
            c = E.loglik - trace.loglik(prev);
            s = sqrt(trace.loglik_se(end)^2 + trace.loglik_se(prev)^2);
            if adaptive
                s = sqrt(honest_se(E)^2 + S.honest_se_prev^2);
            end
            lower = c - z_alpha * s;
            upper = c + z_gamma * s;
        end
        if adaptive
            S.honest_se_prev = honest_se(E);
        end
        trace.change(end) = c;
        trace.lower(end) = lower;
        trace.upper(end) = upper;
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
        [reliable, why, flags] = reliability(E, opts, adaptive, flags);
        Mcap = opts.Mmax;
        if ~reliable && (in_row_converged >= opts.nstop || in_row_swamped >= opts.nstop)
            % The likelihood looks settled, but its weights do not support
            % the claim: more draws (and wider proposals) before any stop.
            fit.stop = sprintf('%d iterations (maxiter) without convergence: the log likelihood settled, but %s', ...
                opts.maxiter, why);
            in_row_converged = min(in_row_converged, opts.nstop - 1);
            in_row_swamped = min(in_row_swamped, opts.nstop - 1);
            Mnext = max(Mnext, ceil(M * (1 + 1 / opts.growth)));
            % Beyond Mmax if need be (up to 10 Mmax): the tail of bounded
            % ratios looks lighter, and k smaller, with more draws.
            Mcap = 10 * opts.Mmax;
        end
        if in_row_converged >= opts.nstop
            fit.converged = true;
            fit.stop = sprintf('converged: estimates stable within Monte Carlo error (the log likelihood rose by less than %g, upper bound, in %d iterations in a row)', ...
                opts.tol, opts.nstop);
            fit.reason = 'stable';
            break;
        end
        if in_row_swamped >= opts.nstop
            fit.converged = true;
            fit.stop = sprintf('reached Mmax: with M = %d draws (Mmax) the change was within its Monte Carlo error in %d iterations in a row, so the estimates are only as precise as %d draws make them; raise ''Mmax'' for more', ...
                opts.Mmax, opts.nstop, opts.Mmax);
            fit.reason = 'Mmax';
            warning('warpmc_fit:Mmax', ['warpmc_fit: reached Mmax = %d draws before the log likelihood was shown to have settled: ', ...
                'the estimates carry the Monte Carlo error of %d draws; raise ''Mmax'' (warpmc_fit(data, form, ''start'', fit, ''Mmax'', %d) goes on from here)'], ...
                opts.Mmax, opts.Mmax, 4 * opts.Mmax);
            break;
        end
        if it == opts.maxiter
            break;
        end
        if toc(session.t0) > opts.maxtime
            fit.stop = sprintf('stopped by maxtime after %.4g s in iteration %d, not converged (''start'', fit goes on from here)', ...
                toc(session.t0), done + it);
            fit.reason = 'maxtime';
            timed_out = true;
            break;
        end
        where = sprintf('the M-step of iteration %d', it);
        [q0, info] = warpmc_mstep(E, p);
        trace.Q_gain(end) = info.Q_new - info.Q_old;
        q = normalise_scores(q0);
        S = rescaled(S, q0, q, z);
        p = q;
        M = min(max(Mnext, opts.M0), Mcap);
    end
    fit.iterations = done + sum(strcmp(trace.stage(first:end), 'full'));

    % 5. The last E-step, with the per-pair posterior covariances.
    where = 'the last E-step';
    checkpoint(session, fit, p, Ep, E, trace, opts, S, M, fit.iterations, where, exact_from);
    Mlast = M;
    if adaptive && ~timed_out && isfinite(honest_se(E)) && E.loglik_se > opts.loglik_se
        % As many draws as bring the log likelihood's standard error to
        % 'loglik_se' (it falls as 1/sqrt(M)), up to 10 Mmax.
        Mlast = min(10 * opts.Mmax, max(M, ceil(M * (E.loglik_se / opts.loglik_se)^2)));
    end
    [E, S] = estep(p, data, Mlast, S, [], 'last', opts, false);
    Ep = p;
    nk = sum(E.pareto_k(:) > 0.7);
    if adaptive && nk > 0
        % The estimates the fit returns rest on this E-step: say where its
        % weights do not support them.
        fit.converged = false;
        fit.stop = sprintf('%s; but in the last E-step %d pair(s) have Pareto k above 0.7 (their posteriors and likelihoods are unreliable: raise Mmax)', ...
            fit.stop, nk);
        if any(strcmp(fit.reason, {'stable', 'Mmax'}))
            fit.reason = 'unreliable';
        end
    end
catch err
    fit = failed(fit, err, where, setfield(opts, 'N', d.N), trace, first);
    fit.iterations = fit.iterations + done;
    fit.reason = 'failed';
end
fit = result(fit, p, Ep, E, trace, opts, S);
fit.exact_from = exact_from;
fit = finish(fit, data, session, opts, S, M, E);
if ~opts.quiet
    if isempty(E)
        fprintf('  %s.\n', fit.stop);
    else
        fprintf('  %s.\n  Last E-step: log likelihood %.2f (s.e. %.2f) with %d draws%s.\n', fit.stop, ...
            fit.loglik, fit.loglik_se, E.M, per_pair_text(adaptive));
    end
    if isfield(fit, 'ic')
        fprintf('  Standard errors from %d draws per pair: log likelihood %.6g (s.e. %.3g), %d parameters, AIC %.6g, BIC %.6g.\n', ...
            fit.ic.M, fit.ic.loglik, fit.ic.loglik_se, fit.ic.nparams, fit.ic.aic, fit.ic.bic);
    end
    flush_stdout();
end
end

function exact_from = choose_inverse(p, data, d, opts, exact_from, next)
% The exact warping inverse for the rest of the fit once one step of the
% modules' warping table moves a mean curve by more than 'exact_above'
% noise sd at the median grid point (TABLE_STEP_SHIFT): the table then makes
% the likelihood step-shaped in the warping coordinates, which no smooth
% proposal matches. EXACT_FROM becomes the trace index of the first E-step
% with the exact inverse; a setting that is already 'exact' stays.
if ~isempty(exact_from) || ~isfinite(opts.exact_above) || strcmp(getenv('WARPMC_INVERSE'), 'exact')
    return;
end
[s, side] = table_step_shift(p, data, d);
if ~(s > opts.exact_above)
    return;
end
warpmc_options('inverse', 'exact');
exact_from = next;
if ~opts.quiet
    fprintf('  Exact warping inverse from iteration %d on: one step of the 500-point warping table moves the %s mean curve by %.2f noise sd at the median grid point (more than exact_above = %g).\n', ...
        next, side, s, opts.exact_above);
    flush_stdout();
end
end

function checkpoint(session, fit, p, Ep, E, trace, opts, S, M, iterations, where, exact_from)
% The fit so far, kept for warpmc_fit('last') (Ctrl-C ends a fit where no
% catch can take it): its model, the last E-step and what 'start' needs to
% go on; and the fit's progress line.
f = result(fit, p, Ep, E, trace, opts, S);
f.exact_from = exact_from;
f.converged = false;
f.reason = 'interrupted';
f.stop = sprintf('interrupted in %s after %d EM iteration(s) (''start'', fit goes on from here)', where, iterations);
f.iterations = iterations;
f.seed = session.seed;
f.resume = struct('M', M, 'sampler', S);
f.options.start = start_model(opts.start);
last_fit('set', f);
fit_progress(session, sprintf('%s, M = %d%s', where, M, per_pair_text(S.adaptive)));
end

function fit = finish(fit, data, session, opts, S, M, E)
% What every returned fit holds besides its estimates: the seed, what
% 'start' needs to go on, the parameter count with AIC and BIC of the last
% E-step's log likelihood, and unless 'stderr' is false the standard errors
% of WARPMC_STDERR (with its own log likelihood, AIC and BIC).
fit.seed = session.seed;
fit.resume = struct('M', M, 'sampler', S);
fit.options.start = start_model(opts.start);
if ~isfield(fit, 'error')
    fit.nparams = parameter_count(check_model(fit.model, 'warpmc_fit'));
    fit.aic = -2 * fit.loglik + 2 * fit.nparams;
    fit.bic = -2 * fit.loglik + fit.nparams * log(S.N);
end
last_fit('set', fit);
want = opts.stderr;
if iscell(want) || want
    args = {};
    if iscell(want)
        args = want;
    end
    if isempty(E) || isfield(fit, 'error')
        % A failed fit says so in its stop; it has no last E-step to build on.
    elseif isempty(fit.covW) || any(isnan(fit.covW(:)))
        warning('warpmc_fit:stderr', 'warpmc_fit: no standard errors: the last E-step lacks the posterior covariances of some pairs');
    else
        fit_progress(session, 'standard errors');
        try
            fit = warpmc_stderr(fit, data, args{:});
        catch err
            warning('warpmc_fit:stderr', 'warpmc_fit: no standard errors: %s', err.message);
        end
        last_fit('set', fit);
    end
end
fit_progress(session, []);
end

function p = start_model(start)
% The option 'start' as a fit keeps it: a fit resumed from a fit would
% otherwise hold every fit before it.
p = start;
if isstruct(start) && isfield(start, 'model')
    p = start.model;
end
end

function t = per_pair_text(adaptive)
t = '';
if adaptive
    t = ' per pair';
end
end

function S = sampler(opts, N)
% How the E-steps draw: from the prior (randn, as warpmc_estep takes M), or
% per pair from proposals built on the last E-step.
S.adaptive = strcmp(opts.draws, 'adaptive');
S.N = N;
S.last = [];
S.proposal = [];
S.C = [];
S.age = zeros(N, 1);
S.honest_se_prev = NaN;
end

function [E, S, trace] = estep(p, data, M, S, trace, stage, opts, adapt)
% One E-step of the fit at the model p with M draws (per pair when
% adaptive), recorded in the trace unless trace is []. With adaptive draws,
% while the median ESS/M is below 'ess_target' the proposals are rebuilt at
% the same parameters, at most 'adapt' times, each round recorded as stage
% 'adapt' (adapt marks the first E-step of a stage, whose covariances are
% all refreshed).
if ~S.adaptive
    E = warpmc_estep(p, data, M, 'percurve', strcmp(stage, 'last'));
    if isstruct(trace)
        trace = record(trace, stage, E, NaN, NaN, NaN);
    end
    return;
end
z = check_model(p, 'warpmc_fit');
q = effect_prior(p, z);
rounds = 0;
prior_again = false;
Masked = M;
while true
    if prior_again
        % The prior once more, with more draws: a proposal built on fewer
        % than 10 effective draws from the prior would be centred on a
        % draw or two.
        P = proposal_from(q, [], [], setfield(opts, 'N', S.N));
    else
        P = proposal_from(q, S.last, S.proposal, setfield(opts, 'N', S.N));
    end
    D = proposal_draw(P, proposal_base(z.pe + z.pw, M, S.N, opts.df), M);
    % The posterior covariances, which only shape the proposals, are
    % refreshed for every pair in the adaptation and the last E-step, and
    % otherwise for the pairs whose last ESS/M fell below 'ess_target' or
    % whose covariance is three E-steps old: a refresh costs as much as the
    % E-step itself.
    need = true(S.N, 1);
    if ~adapt && rounds == 0 && ~strcmp(stage, 'last') && ~isempty(S.last)
        need = S.age >= 3 | S.last.ess(:) / S.last.M < opts.ess_target;
    end
    % The draws as innovations with their log ratios (P's prior is p's):
    % the E-step then need not solve for them again.
    E = warpmc_estep(p, data, struct('Emc0', D.Emc0, 'Wmc0', D.Wmc0, 'LogR', D.logp - D.logq), 'percurve', need);
    E.proposal = P;
    S.proposal = P;
    if any(need)
        S.C(:, :, need) = joint_covariance(E, need);
    end
    S.age(need) = 0;
    S.age(~need) = S.age(~need) + 1;
    S.last = struct('N', E.N, 'M', E.M, 'Ew', E.Ew, 'Ev', E.Ev, 'ess', E.ess, ...
        'pareto_k', E.pareto_k, 'C', S.C);
    r = median(E.ess / E.M);
    % Another round unless ESS/M is high enough, or, after an M-step, the
    % last round did not raise it by a fifth (a posterior that smooth
    % proposals cannot match, for instance one made rugged by the discrete
    % warping inverse when the noise is far below the change of the curves
    % over one step of its grid).
    if strcmp(stage, 'last') || rounds >= opts.adapt || r >= opts.ess_target || ...
            (~adapt && rounds > 0 && P.share < 1 && r < 1.2 * r_last)
        break;
    end
    r_last = r;
    rounds = rounds + 1;
    % The next round with as many draws as give the median pair about 30
    % effective ones (up to 10 Mmax), and at least the M asked for: few
    % effective draws shape a proposal poorly. From the prior again only if
    % that means more draws; the prior's ESS/M says nothing of a proposal
    % built on its draws, which is taken to reach 'ess_target'.
    Mround = min(10 * opts.Mmax, max(M, ceil(30 / max(r, 1 / E.M))));
    prior_again = P.share == 1 && median(E.ess) < 10 && Mround > M;
    if ~prior_again
        rate = r;
        if P.share == 1
            rate = opts.ess_target;
        end
        Mround = min(10 * opts.Mmax, max(Masked, ceil(30 / max(rate, 1 / E.M))));
    end
    M = Mround;
    if isstruct(trace)
        trace = record(trace, 'adapt', E, NaN, NaN, NaN);
        report(opts, 'line', trace, p, '');
    end
end
if isstruct(trace)
    trace = record(trace, stage, E, NaN, NaN, NaN);
end
end

function C = joint_covariance(E, need)
% The posterior covariances of (w, v) of the chosen pairs, w first.
C = [E.covW(:, :, need), permute(E.covVW(:, :, need), [2 1 3]); E.covVW(:, :, need), E.covV(:, :, need)];
end

function S = rescaled(S, p0, p, z)
% The last posteriors and proposal in the scale of the scores of p: after
% NORMALISE_SCORES a score a of the model p0 is a / t in p, where t is the
% factor its component was multiplied by.
if ~S.adaptive || isempty(S.last)
    return;
end
f = [factors(p0.Cx, p.Cx); ones(z.JX, 1); factors(p0.Cy, p.Cy); ones(z.JY, 1)];
S.last.Ew = S.last.Ew .* f(1:z.pe)';
S.last.Ev = S.last.Ev .* f(z.pe + 1:end)';
S.C = S.C .* (f * f');
S.last.C = S.C;
S.proposal.mean = S.proposal.mean .* f;
S.proposal.cov = S.proposal.cov .* (f * f');
end

function f = factors(C0, C)
f = zeros(size(C, 2), 1);
for k = 1:size(C, 2)
    f(k) = (C0(:, k)' * C0(:, k)) / (C(:, k)' * C0(:, k));
end
end

function S = widen_to(S, b, p, post)
% From the base model b to the model p with amplitude components: the last
% posteriors gain the scores, with the posteriors of START_COMPONENTS
% (POST: each pair's scores given its curve with the warping fixed at its
% posterior mean) and no correlation with the warping (the next E-step's
% proposals adapt to them), the proposal too: the prior's variance 1 would
% make the first proposals far wider than the posteriors, and cost rounds
% of adaptation.
if ~S.adaptive || isempty(S.last)
    return;
end
KX = size(p.Cx, 2);
KY = size(p.Cy, 2);
N = S.N;
JX = size(S.last.Ew, 2);
JY = size(S.last.Ev, 2);
pe = KX + JX;
d = pe + KY + JY;
keep = [KX + (1:JX), pe + KY + (1:JY)];
scores = [1:KX, pe + (1:KY)];
S.last.Ew = [post.Ew, S.last.Ew];
S.last.Ev = [post.Ev, S.last.Ev];
S.C = widen(S.C, d, keep, pe, post);
S.last.C = S.C;
P = S.proposal;
m = zeros(d, N);
m(keep, :) = P.mean;
m(scores, :) = [post.Ew'; post.Ev'];
P.mean = m;
P.cov = widen(P.cov, d, keep, pe, post);
% The ESS of the base model says nothing of the scores' proposals: the next
% proposal is built as after prior draws.
P.share = 1;
S.proposal = P;
end

function C = widen(C0, d, keep, pe, post)
% The covariances of (w, v), w's pe entries first, with the warping blocks
% C0 and the scores' blocks of POST, uncorrelated.
KX = size(post.covW, 1);
KY = size(post.covV, 1);
C = zeros(d, d, size(C0, 3));
C(keep, keep, :) = C0;
C(1:KX, 1:KX, :) = post.covW;
C(pe + (1:KY), pe + (1:KY), :) = post.covV;
end

function s = honest_se(E)
% The total log likelihood's Monte Carlo standard error, from the pairs'
% delta-method errors, each widened by 1 + 1/sqrt(ess): an estimate of a
% variance from ess effective draws errs by about sqrt(2/ess) of itself, so
% that with few effective draws the plain error is often too small.
se = E.diagnostics.loglik_se(:);
ess = E.ess(:);
ok = E.counted(:) & isfinite(se);
s = sqrt(sum((se(ok) .* (1 + 1 ./ sqrt(ess(ok)))).^2));
end

function [ok, why, flags] = reliability(E, opts, adaptive, before)
% Whether the weights support a claim of convergence: no pair with Pareto
% k above 0.7 (an importance ratio with infinite variance far enough into
% its tail that the estimates are unreliable; Vehtari, Simpson, Gelman, Yao
% and Gabry, Pareto smoothed importance sampling) and none with fewer than
% 'ess_floor' effective draws, in this E-step and the one before (BEFORE,
% the flags of that one: the estimate of k from the largest weights of a
% few hundred draws is itself noisy, and with hundreds of pairs some pair
% crosses 0.7 by chance in any one E-step; a pair whose proposal fails
% fails twice).
flags = struct('k', E.pareto_k(:) > 0.7, 'low', E.ess(:) < opts.ess_floor & E.counted(:));
ok = true;
why = '';
if ~adaptive
    return;
end
if nargin < 4 || isempty(before)
    before = flags;
end
nk = sum(flags.k & before.k);
nl = sum(flags.low & before.low);
ok = nk == 0 && nl == 0;
parts = {};
if nk > 0
    parts{end + 1} = sprintf('%d pair(s) have Pareto k above 0.7', nk);
end
if nl > 0
    parts{end + 1} = sprintf('%d pair(s) have fewer than %g effective draws (ess_floor)', nl, opts.ess_floor);
end
why = [strjoin(parts, ' and '), ' in two E-steps in a row; raise Mmax or maxiter'];
end

function fit = failed(fit, err, where, opts, trace, first)
% A step failed: the fit so far, with the reason and what to change.
msg = err.message;
refused = 0;
if ~isempty(trace.M)
    refused = trace.refused(end) / (trace.M(end) * max(1, opts.N * strcmp(opts.draws, 'adaptive')));
end
if ~isempty(strfind(msg, 'error flag')) || ~isempty(strfind(msg, 'Knots')) || refused > 0.5
    advice = sprintf('draws put warping knots on or outside the range: lower ''warp_sd'' (now %g) or start from a model with a narrower warping covariance', opts.warp_sd);
elseif ~isempty(strfind(where, 'M-step'))
    advice = 'the M-step found too little information in the draws: use fewer amplitude components or spline knots (KX, KY, NKS, NKT), or more draws (''M0'')';
elseif ~isempty(strfind(msg, 'memory'))
    advice = 'use fewer draws (''Mmax'', ''M0'')';
else
    advice = 'see the message; ''start'' resumes from the model returned';
end
fit.converged = false;
fit.stop = sprintf('failed in %s: %s; %s', where, strtrim(msg), advice);
fit.error = err;
fit.iterations = sum(strcmp(trace.stage(first:end), 'full'));
fit.trace = trace;
end

function fit = result(fit, p, Ep, E, trace, opts, S)
% The fields of a fit: the model of the last completed step, the posteriors
% of the last E-step (at the model Ep, which is p unless an M-step failed or
% ended the fit since).
fit.model = p;
fit.inverse = 'table';
if strcmp(getenv('WARPMC_INVERSE'), 'exact')
    fit.inverse = 'exact';
end
if ~isfield(fit, 'iterations')
    fit.iterations = 0;
end
if ~isfield(fit, 'trace')
    fit.trace = trace;
end
fit.M = fit.trace.M;
fit.options = opts;
fit.draws = opts.draws;
if isempty(E)
    fit.Ew = []; fit.Ev = []; fit.covW = []; fit.covV = []; fit.covVW = [];
    fit.loglik = NaN; fit.loglik_se = NaN; fit.ess = [];
    fit.ess_ratio = []; fit.pareto_k = []; fit.loglik_pair = []; fit.loglik_pair_se = [];
    fit.proposal = [];
    fit.estep_model = Ep;
    return;
end
fit.Ew = E.Ew;
fit.Ev = E.Ev;
if isfield(E, 'covW')
    fit.covW = E.covW;
    fit.covV = E.covV;
    fit.covVW = E.covVW;
else
    fit.covW = []; fit.covV = []; fit.covVW = [];
end
fit.loglik = E.loglik;
fit.loglik_se = E.loglik_se;
fit.ess = E.ess;
fit.ess_ratio = E.ess / E.M;
fit.pareto_k = E.pareto_k;
fit.loglik_pair = E.diagnostics.loglik;
fit.loglik_pair_se = E.diagnostics.loglik_se;
fit.M_last = E.M;
fit.proposal = [];
if isfield(E, 'proposal')
    fit.proposal = E.proposal;
end
fit.estep_model = Ep;
end

function opts = options(args)
% The options, with the defaults of the chosen draws; every value is checked
% against its allowed range.
opts = struct('quiet', false, 'draws', 'adaptive', 'M0', [], 'Mmax', [], ...
    'maxiter', 60, 'base_iterations', 5, 'Mbase', [], 'warp_sd', 0.2, 'tol', 0.5, ...
    'alpha', 0.25, 'beta', 0.25, 'gamma', 0.1, 'growth', 3, 'nstop', 3, 'start', [], ...
    'df', 5, 'defensive', 0.1, 'adapt', 3, 'ess_target', 0.3, 'ess_floor', 10, ...
    'loglik_se', 0.5, 'seed', [], 'maxtime', Inf, 'stderr', true, 'progress', [], 'module_lines', false, ...
    'exact_above', []);
opts = parse_options(opts, args, 'warpmc_fit');
if ~(ischar(opts.draws) && any(strcmp(opts.draws, {'adaptive', 'prior'})))
    error('warpmc_fit: option ''draws'' must be ''adaptive'' or ''prior''');
end
% Draws per E-step: per pair when adaptive, shared by all pairs from the
% prior.
if strcmp(opts.draws, 'adaptive')
    defaults = [100, 250, 100];
else
    defaults = [1000, 50000, 1000];
end
f = {'M0', 'Mmax', 'Mbase'};
for k = 1:3
    if isempty(opts.(f{k}))
        opts.(f{k}) = defaults(k);
    end
end
if isempty(opts.exact_above)
    % Proposals are smooth and cannot follow a step-shaped likelihood;
    % shared prior draws keep the setting as it is.
    opts.exact_above = 0.5;
    if ~strcmp(opts.draws, 'adaptive')
        opts.exact_above = Inf;
    end
end
count = @(x, lo) isnumeric(x) && isscalar(x) && isreal(x) && isfinite(x) && x == round(x) && x >= lo;
inside = @(x, lo, hi) isnumeric(x) && isscalar(x) && isreal(x) && x > lo && x < hi;
check(islogical(opts.quiet) || (isnumeric(opts.quiet) && isscalar(opts.quiet)), 'quiet', 'true or false', opts.quiet);
for f = {'M0', 'Mmax', 'Mbase', 'maxiter', 'nstop'}
    check(count(opts.(f{1}), 1), f{1}, 'a whole number >= 1', opts.(f{1}));
end
check(opts.Mmax >= opts.M0, 'Mmax', sprintf('at least M0 = %d', opts.M0), opts.Mmax);
check(count(opts.base_iterations, 0), 'base_iterations', 'a whole number >= 0', opts.base_iterations);
check(count(opts.adapt, 0), 'adapt', 'a whole number >= 0', opts.adapt);
for f = {'alpha', 'beta', 'gamma'}
    check(inside(opts.(f{1}), 0, 0.5), f{1}, 'an error rate in (0, 0.5)', opts.(f{1}));
end
for f = {'warp_sd', 'tol', 'growth', 'df', 'loglik_se'}
    check(inside(opts.(f{1}), 0, Inf), f{1}, 'a finite number > 0', opts.(f{1}));
end
check(inside(opts.defensive, 0, 1) || isequal(opts.defensive, 0), 'defensive', 'a share in [0, 1)', opts.defensive);
check(inside(opts.ess_target, 0, 1) || isequal(opts.ess_target, 1), 'ess_target', 'a share in (0, 1]', opts.ess_target);
check(isnumeric(opts.ess_floor) && isscalar(opts.ess_floor) && opts.ess_floor >= 0 && isfinite(opts.ess_floor), ...
    'ess_floor', 'a number of draws >= 0', opts.ess_floor);
check(isempty(opts.seed) || (isnumeric(opts.seed) && isreal(opts.seed) && isvector(opts.seed) && ...
    all(isfinite(opts.seed)) && all(opts.seed >= 0) && all(opts.seed == round(opts.seed))), ...
    'seed', 'a whole number >= 0 (or a fit''s seed)', opts.seed);
check(isnumeric(opts.maxtime) && isscalar(opts.maxtime) && isreal(opts.maxtime) && opts.maxtime > 0, ...
    'maxtime', 'a number of seconds > 0 (Inf: no limit)', opts.maxtime);
check(islogical(opts.stderr) && isscalar(opts.stderr) || isnumeric(opts.stderr) && isscalar(opts.stderr) ...
    || iscell(opts.stderr), 'stderr', 'true, false or a cell of options of warpmc_stderr', opts.stderr);
check(isempty(opts.progress) || (isscalar(opts.progress) && (islogical(opts.progress) || isnumeric(opts.progress))), ...
    'progress', 'true or false', opts.progress);
check(isnumeric(opts.exact_above) && isscalar(opts.exact_above) && isreal(opts.exact_above) && opts.exact_above > 0, ...
    'exact_above', 'a number of noise sd > 0 (Inf: keep the setting)', opts.exact_above);
check(isscalar(opts.module_lines) && (islogical(opts.module_lines) || isnumeric(opts.module_lines)), ...
    'module_lines', 'true or false', opts.module_lines);
end

function check(ok, name, allowed, value)
if ~ok
    if isnumeric(value) || islogical(value)
        shown = mat2str(value);
    else
        shown = class(value);
    end
    error('warpmc_fit: option ''%s'' must be %s, not %s', name, allowed, shown);
end
end

function p = unwarped_start(data, form, z, d, warp_sd)
% The base model (no components) with the mean curves fitted to the
% unwarped curves.
p = form;
p.KX = 0;
p.KY = 0;
[p.MX, s2x] = start_means(data.S, data.X, d.inx, form.RNGS, form.ORS, form.NKS);
[p.MY, s2y] = start_means(data.T, data.Y, d.iny, form.RNGT, form.ORT, form.NKT);
p.Cx = zeros(z.QX, 0);
p.Cy = zeros(z.QT, 0);
p.S2X = s2x;
p.S2Y = s2y;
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
trace.refused(end + 1) = sum(E.refused);
if isfield(trace, 'ess_ratio_median')
    r = E.ess / E.M;
    trace.ess_ratio_median(end + 1) = median(r);
    trace.ess_ratio_min(end + 1) = min(r);
    k = E.pareto_k(~isnan(E.pareto_k));
    if isempty(k)
        k = NaN;
    end
    trace.pareto_k_max(end + 1) = max(k);
    trace.unreliable(end + 1) = sum(E.pareto_k(:) > 0.7);
end
end

function report(opts, what, trace, p, verdict)
if opts.quiet
    return;
end
adaptive = strcmp(opts.draws, 'adaptive');
if strcmp(what, 'header')
    if adaptive
        fprintf('  iter  stage  M/pair     log lik    (s.e.)    change  verdict  ESS/M med  k max        S2X        S2Y\n');
    else
        fprintf('  iter  stage      M     log lik    (s.e.)    change  verdict  ESS med        S2X        S2Y\n');
    end
else
    t = numel(trace.M);
    change = '';
    if ~isnan(trace.change(t))
        change = sprintf('%8.2f', trace.change(t));
    end
    if adaptive
        fprintf('  %4d  %-5s %7d  %10.2f  (%6.2f)  %8s  %-7s  %9.4g  %5.2f  %9.4g  %9.4g\n', t, trace.stage{t}, ...
            trace.M(t), trace.loglik(t), trace.loglik_se(t), change, verdict, ...
            trace.ess_ratio_median(t), trace.pareto_k_max(t), p.S2X, p.S2Y);
    else
        fprintf('  %4d  %-5s %7d  %10.2f  (%6.2f)  %8s  %-7s  %7.4g  %9.4g  %9.4g\n', t, trace.stage{t}, ...
            trace.M(t), trace.loglik(t), trace.loglik_se(t), change, verdict, ...
            trace.ess_median(t), p.S2X, p.S2Y);
    end
end
flush_stdout();
end

function q = normal_quantile(p)
q = -sqrt(2) * erfcinv(2 * p);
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
%! for draws = {'prior', 'adaptive'}
%!   fit = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'M0', 300, 'Mmax', 1000, 'maxiter', 6, ...
%!                     'base_iterations', 2, 'Mbase', 300, 'draws', draws{1});
%!   assert (size (fit.Ew), [40 2]); assert (size (fit.covV), [1 1 40]);
%!   assert (size (fit.model.Cx), [7 1]); assert (fit.model.Sw(1,1), 1, 1e-12);
%!   assert (sum (strcmp (fit.trace.stage, 'base')), 2);
%!   assert (sum (strcmp (fit.trace.stage, 'full')), fit.iterations);
%!   assert (all (fit.trace.M >= 300 & fit.trace.M <= 1000 * (1 + 9 * strcmp (draws{1}, 'adaptive'))));
%!   gain = fit.trace.Q_gain(~isnan (fit.trace.Q_gain));
%!   assert (all (gain >= -1e-8 * abs (fit.loglik)));
%!   assert (islogical (fit.converged) && ischar (fit.stop));
%!   assert (fit.draws, draws{1});
%! end
%!test
%! % The rule for M (on shared prior draws): it never shrinks, it grows by a
%! % third when the change is swamped by Monte Carlo error, and a stop for
%! % Monte Carlo precision comes after three swamped changes at Mmax.
%! form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
%!                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 0, 'KY', 0);
%! truth = form; truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
%! truth.Cx = zeros (7, 0); truth.Cy = zeros (7, 0);
%! truth.S2X = 0.02; truth.S2Y = 0.02; truth.Sw = 0.1; truth.A = 0.7; truth.Se = 0.05;
%! randn ('state', 3);
%! data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', 40));
%! warning ('off', 'warpmc_fit:Mmax', 'local');
%! fit = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'M0', 200, 'Mmax', 1500, 'maxiter', 40, 'draws', 'prior');
%! tr = fit.trace;
%! assert (all (isfinite (tr.loglik_se) & tr.loglik_se > 0));
%! assert (all (diff (tr.M) >= 0));
%! t = find (tr.lower(1:end-1) < 0 & tr.M(1:end-1) < 1500);
%! assert (~isempty (t));
%! assert (all (tr.M(t+1) >= min (1500, ceil (tr.M(t) * 4 / 3))));
%! assert (fit.converged);
%! if (strcmp (fit.reason, 'Mmax'))
%!   assert (all (tr.lower(end-2:end) < 0) && all (tr.M(end-2:end) == 1500));
%! end
%!error <unknown option 'Mmin'> warpmc_fit (struct ('S', 1, 'T', 1, 'X', 1, 'Y', 1), struct (), 'Mmin', 3)
