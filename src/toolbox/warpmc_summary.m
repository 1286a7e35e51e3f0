function text = warpmc_summary(fit, varargin)
%WARPMC_SUMMARY  A fit's estimates with standard errors, log likelihood, AIC, BIC and stop.
%
%  warpmc_summary(FIT)
%  warpmc_summary(FIT, 'coefficients', true)
%  TEXT = warpmc_summary(...)
%
%  FIT is a result of WARPMC_FIT, best with the standard errors of
%  WARPMC_STDERR. Prints: the model's size (amplitude components, warping
%  knots, spline knots and orders), why the fit stopped and with how many
%  draws; the log likelihood with its Monte Carlo standard error, the
%  number of free parameters, AIC and BIC; and a table of the noise
%  variances, Sw, A and the diagonal of Se with their standard errors and
%  intervals: those of FIT.interval (WARPMC_STDERR: the variances S2X,
%  S2Y, diag(Sw) and diag(Se) on the log scale, estimate exp(+-1.96
%  se / estimate), the others estimate +- 1.96 se), or estimate +- 1.96 se
%  for a fit without them; a line says when the scores put the maximum
%  more than a standard error from the estimates (FIT.information.step_se:
%  the fit stopped short of it). Entries fixed by the scale of the
%  amplitude scores say "(fixed)". With 'coefficients', true the spline
%  coefficients of the mean curves and components are listed too (their
%  pointwise bands are in FIT.bands). Numbers have four significant digits.
%  With an output, the text is returned and nothing is printed.
%
%  See also WARPMC_STDERR, WARPMC_COMPARE, WARPMC_FIT.
if nargin < 1 || ~isstruct(fit) || ~isfield(fit, 'model')
    error('warpmc_summary: FIT must be a result of warpmc_fit (a structure with the field model)');
end
opts = parse_options(struct('coefficients', false), varargin, 'warpmc_summary');
p = fit.model;
z = check_model(p, 'warpmc_summary');
lines = {};
add = @(varargin) sprintf(varargin{:});
lines{end + 1} = add('warpmc fit: X with %d amplitude component(s) and %d warping knot(s), Y with %d and %d;', ...
    z.KX, z.JX, z.KY, z.JY);
lines{end + 1} = add('  mean curves: order %d B-splines on %d interior knots (X), order %d on %d (Y).', ...
    p.ORS, p.NKS, p.ORT, p.NKT);
if isfield(fit, 'stop')
    M = NaN;
    if isfield(fit, 'M') && ~isempty(fit.M)
        M = fit.M(end);
    end
    iters = NaN;
    if isfield(fit, 'iterations')
        iters = fit.iterations;
    end
    lines{end + 1} = add('  Stopped after %d iteration(s), last M = %d: %s.', iters, M, fit.stop);
end
have_se = isfield(fit, 'se') && isfield(fit, 'ic');
if have_se
    ic = fit.ic;
    lines{end + 1} = add('  Log likelihood %.6g (Monte Carlo s.e. %.3g, %d draws per pair, median ESS/M %.3g)', ...
        ic.loglik, ic.loglik_se, ic.M, ic.ess_over_M);
    lines{end + 1} = add('  Parameters %d, AIC %.6g, BIC %.6g (N = %d pairs)', ic.nparams, ic.aic, ic.bic, ic.N);
elseif isfield(fit, 'loglik')
    lines{end + 1} = add('  Log likelihood %.6g (Monte Carlo s.e. %.3g, last E-step); parameters %d', ...
        fit.loglik, fit.loglik_se, parameter_count(z));
    lines{end + 1} = add('  (warpmc_stderr(fit, data) adds standard errors, AIC and BIC)');
end
have_iv = have_se && isfield(fit, 'interval') && isfield(fit, 'names');
lines{end + 1} = '';
if have_iv
    lines{end + 1} = add('  %-12s %12s %12s   %-27s', 'parameter', 'estimate', 's.e.', ...
        sprintf('%.4g%% interval', 100 * fit.interval.level));
else
    lines{end + 1} = add('  %-12s %12s %12s   %-27s', 'parameter', 'estimate', 's.e.', '95% interval');
end
rows = {'S2X', p.S2X, 'S2X'; 'S2Y', p.S2Y, 'S2Y'};
for j = 1:z.pe
    for k = 1:j
        rows(end + 1, :) = {sprintf('Sw(%d,%d)', j, k), p.Sw(j, k), {'Sw', j, k}};
    end
end
for r = 1:z.pw
    for c = 1:z.pe
        rows(end + 1, :) = {sprintf('A(%d,%d)', r, c), p.A(r, c), {'A', r, c}};
    end
end
for k = 1:z.pw
    rows(end + 1, :) = {sprintf('Se(%d,%d)', k, k), p.Se(k, k), {'Se', k, k}};
end
if opts.coefficients
    for f = {'MX', 'Cx', 'MY', 'Cy'}
        v = p.(f{1});
        [R, C] = size(v);
        for c = 1:C
            for r = 1:R
                if C == 1 && any(strcmp(f{1}, {'MX', 'MY'}))
                    nm = sprintf('%s(%d)', f{1}, r);
                else
                    nm = sprintf('%s(%d,%d)', f{1}, r, c);
                end
                rows(end + 1, :) = {nm, v(r, c), {f{1}, r, c}};
            end
        end
    end
end
for j = 1:size(rows, 1)
    [nm, est, where] = rows{j, :};
    if ~have_se
        lines{end + 1} = add('  %-12s %12.4g', nm, est);
        continue;
    end
    if ischar(where)
        s = fit.se.(where);
    else
        s = fit.se.(where{1})(where{2}, where{3});
    end
    if s == 0 && strncmp(nm, 'Sw', 2) && where{2} == where{3} && where{2} <= z.KX
        lines{end + 1} = add('  %-12s %12.4g %12s', nm, est, '(fixed)');
    elseif have_iv && any(strcmp(fit.names, nm))
        k = find(strcmp(fit.names, nm));
        lines{end + 1} = add('  %-12s %12.4g %12.4g   [%.4g, %.4g]', nm, est, s, fit.interval.lower(k), fit.interval.upper(k));
    else
        lines{end + 1} = add('  %-12s %12.4g %12.4g   [%.4g, %.4g]', nm, est, s, est - 1.96 * s, est + 1.96 * s);
    end
end
if have_iv && any(fit.interval.log)
    lines{end + 1} = '  (variances: intervals on the log scale, estimate exp(+-q s.e. / estimate))';
end
if have_se && isfield(fit, 'information') && isfield(fit.information, 'step_se') && isfield(fit, 'names')
    [far, j] = max(abs(fit.information.step_se));
    if far > 1
        lines{end + 1} = add(['  The scores put the maximum %.3g standard errors from the estimate of %s: ', ...
            'the fit stopped short of it (warpmc_fit(data, form, ''start'', fit, ''tol'', 0.05) goes on).'], far, fit.names{j});
    end
end
out = [strjoin(lines, "\n"), "\n"];
if nargout > 0
    text = out;
else
    fprintf('%s', out);
end
end

%!test
%! % Without standard errors: the estimates and a hint; with them: s.e.,
%! % intervals, AIC and BIC, and the fixed scale of the X score.
%! m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 1, 'NKT', 1, 'ORS', 3, 'ORT', 3, ...
%!             'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
%! m.MX = ones (4, 1); m.MY = ones (4, 1); m.Cx = ones (4, 1); m.Cy = zeros (4, 0);
%! m.S2X = 1.2345e-5; m.S2Y = 0.5; m.Sw = [1 0; 0 0.1]; m.A = [0 0.5]; m.Se = 0.2;
%! fit = struct ('model', m, 'loglik', -10, 'loglik_se', 0.5, 'stop', 'converged', 'M', [100 200], 'iterations', 2);
%! t = warpmc_summary (fit);
%! assert (! isempty (strfind (t, '1.234e-05')));
%! assert (! isempty (strfind (t, 'warpmc_stderr(fit, data) adds')));
%! fit.se = struct ('S2X', 1e-6, 'S2Y', 0.1, 'Sw', [0 0.01; 0.01 0.02], 'A', [0.1 0.2], 'Se', 0.05, ...
%!                  'MX', ones (4, 1), 'MY', ones (4, 1), 'Cx', ones (4, 1), 'Cy', zeros (4, 0));
%! fit.ic = struct ('loglik', -9.5, 'loglik_se', 0.4, 'M', 1000, 'ess_over_M', 0.5, 'nparams', 15, ...
%!                  'aic', 49, 'bic', 60, 'N', 30);
%! t = warpmc_summary (fit);
%! assert (! isempty (regexp (t, 'Sw\(1,1\)\s+1\s+\(fixed\)')));
%! assert (! isempty (regexp (t, 'A\(1,2\)\s+0.5\s+0.2\s+\[0.108, 0.892\]')));
%! assert (! isempty (strfind (t, 'Parameters 15, AIC 49, BIC 60')));
%! % With the intervals of warpmc_stderr the table shows those, at their level.
%! fit.names = {'S2Y'}; fit.interval = struct ('level', 0.9, 'lower', 0.3, 'upper', 0.7, 'log', true);
%! t = warpmc_summary (fit);
%! assert (! isempty (strfind (t, '90% interval')));
%! assert (! isempty (regexp (t, 'S2Y\s+0.5\s+0.1\s+\[0.3, 0.7\]')));
%! assert (! isempty (strfind (t, 'variances: intervals on the log scale')));
%! assert (isempty (strfind (t, 'stopped short')));
%! % A fit whose scores put the maximum beyond a standard error says so.
%! fit.information = struct ('step_se', 1.5);
%! t = warpmc_summary (fit);
%! assert (! isempty (strfind (t, 'maximum 1.5 standard errors from the estimate of S2Y: the fit stopped short')));
%! t = warpmc_summary (fit, 'coefficients', true);
%! assert (! isempty (strfind (t, 'Cx(4,1)')));
%!error <unknown option 'coef'> warpmc_summary (struct ('model', struct ()), 'coef', 1)
