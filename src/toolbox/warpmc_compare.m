function table = warpmc_compare(varargin)
%WARPMC_COMPARE  Compare fits of the same curves by log likelihood, AIC and BIC.
%
%  warpmc_compare(FIT1, FIT2, ...)
%  TABLE = warpmc_compare(FIT1, FIT2, ...)
%
%  Each FIT is a result of WARPMC_FIT to the same data, best with
%  WARPMC_STDERR applied (its log likelihood from many draws per pair, with
%  its Monte Carlo standard error and bias correction); a fit without it
%  uses the log likelihood of its last E-step and its parameter count
%  (the count is stated in help warpmc_stderr). Prints one row per fit: the
%  numbers of amplitude components K and warping knots J (X/Y), the spline
%  knots, the free parameters, the log likelihood +- its Monte Carlo
%  standard error, AIC, BIC and the median effective number of draws per
%  draw (ESS/M). Then, for the fit with the smallest AIC (and BIC) against
%  each other fit, says when the difference is smaller than twice its Monte
%  Carlo standard error (the two standard errors combined), so that the
%  draws cannot tell the two apart.
%
%  TABLE is a structure array with the fields name, K, J, knots, nparams,
%  loglik, loglik_se, aic, bic, ess_over_M, and the strings notes.
%
%  Example (two model sizes):
%    f1 = warpmc_stderr(warpmc_fit(data, form1), data);
%    f2 = warpmc_stderr(warpmc_fit(data, form2), data);
%    warpmc_compare(f1, f2)
%
%  See also WARPMC_STDERR, WARPMC_SUMMARY.
if nargin < 2
    error('warpmc_compare: give at least two fits (help warpmc_compare)');
end
n = nargin;
table = struct('name', {}, 'K', {}, 'J', {}, 'knots', {}, 'nparams', {}, 'loglik', {}, ...
    'loglik_se', {}, 'aic', {}, 'bic', {}, 'ess_over_M', {});
for k = 1:n
    f = varargin{k};
    if ~isstruct(f) || ~isfield(f, 'model')
        error('warpmc_compare: input %d is not a fit of warpmc_fit', k);
    end
    z = check_model(f.model, 'warpmc_compare');
    name = inputname(k);
    if isempty(name)
        name = sprintf('fit %d', k);
    end
    r.name = name;
    r.K = [z.KX z.KY];
    r.J = [z.JX z.JY];
    r.knots = [f.model.NKS f.model.NKT];
    if isfield(f, 'ic')
        r.nparams = f.ic.nparams;
        r.loglik = f.ic.loglik;
        r.loglik_se = f.ic.loglik_se;
        r.ess_over_M = f.ic.ess_over_M;
        Npairs = f.ic.N;
    else
        r.nparams = parameter_count(z);
        r.loglik = f.loglik;
        r.loglik_se = f.loglik_se;
        r.ess_over_M = NaN;
        if isfield(f, 'ess') && isfield(f, 'M') && ~isempty(f.M)
            r.ess_over_M = median(f.ess) / f.M(end);
        end
        Npairs = size(f.Ew, 1);
    end
    r.aic = -2 * r.loglik + 2 * r.nparams;
    r.bic = -2 * r.loglik + r.nparams * log(Npairs);
    table(k) = r;
end
lines = {sprintf('  %-10s %5s %5s %7s %6s %22s %11s %11s %7s', 'fit', 'K', 'J', 'knots', 'param', ...
    'log lik (+- s.e.)', 'AIC', 'BIC', 'ESS/M')};
for k = 1:n
    r = table(k);
    lines{end + 1} = sprintf('  %-10s %5s %5s %7s %6d %12.6g (+-%6.3g) %11.6g %11.6g %7.3g', r.name, ...
        sprintf('%d/%d', r.K), sprintf('%d/%d', r.J), sprintf('%d/%d', r.knots), r.nparams, ...
        r.loglik, r.loglik_se, r.aic, r.bic, r.ess_over_M);
end
notes = {};
for crit = {'aic', 'bic'}
    v = [table.(crit{1})];
    [~, best] = min(v);
    for k = 1:n
        if k == best
            continue;
        end
        diffk = v(k) - v(best);
        mc = 2 * 2 * sqrt(table(k).loglik_se^2 + table(best).loglik_se^2);   % 2 s.e. of -2 (l1 - l2)
        if diffk < mc
            notes{end + 1} = sprintf('%s: %s and %s differ by %.3g, less than the Monte Carlo error of the difference (2 s.e. = %.3g): more draws are needed to tell them apart', ...
                upper(crit{1}), table(best).name, table(k).name, diffk, mc);
        end
    end
end
lines = [lines, cellfun(@(s) ['  ' s], notes, 'UniformOutput', false)];
[table.notes] = deal(notes);
if nargout == 0
    fprintf('%s\n', lines{:});
    clear table;
end
end

%!test
%! % Nested fits: AIC and BIC from the log likelihoods and counts, and the
%! % note when a difference is within its Monte Carlo error.
%! m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 1, 'NKT', 1, 'ORS', 3, 'ORT', 3, ...
%!             'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 0, 'KY', 0);
%! m.MX = ones (4, 1); m.MY = ones (4, 1); m.Cx = zeros (4, 0); m.Cy = zeros (4, 0);
%! m.S2X = 1; m.S2Y = 1; m.Sw = 0.1; m.A = 0.5; m.Se = 0.2;
%! small = struct ('model', m, 'ic', struct ('nparams', 13, 'loglik', -100, 'loglik_se', 0.2, 'ess_over_M', 0.5, 'N', 50));
%! m2 = m; m2.NKS = 2; m2.MX = ones (5, 1); m2.Cx = zeros (5, 0);
%! big = struct ('model', m2, 'ic', struct ('nparams', 14, 'loglik', -95, 'loglik_se', 0.2, 'ess_over_M', 0.4, 'N', 50));
%! t = warpmc_compare (small, big);
%! assert ([t.aic], [226 218]); assert ([t.bic], [200 + 13 * log(50), 190 + 14 * log(50)], 1e-12);
%! assert ({t.name}, {'small', 'big'}); assert (t(2).knots, [2 1]);
%! assert (isempty (t(1).notes));
%! close = big; close.ic.loglik = -99.6; close.ic.loglik_se = 1;
%! t = warpmc_compare (small, close);
%! assert (numel (t(1).notes), 2);   % AIC differ by 1.2, BIC by 3.1, both below 4.08
%! assert (! isempty (strfind (t(1).notes{1}, 'AIC: small and close differ by 1.2')));
%! out = evalc ('warpmc_compare (small, big)');
%! assert (! isempty (regexp (out, 'big\s+0/0\s+1/1\s+2/1\s+14\s+-95 \(\+-\s+0.2\)\s+218')));
%!error <at least two fits> warpmc_compare (struct ('model', 1))
