% What a fit reports of itself:
% - its stop reasons: estimates stable within Monte Carlo error, Mmax reached
%   (with a warning that names the remedy), maxiter;
% - parameters printed with significant digits, so that variances of data
%   on a small scale do not show as 0.00000;
% - its parameter count, AIC and BIC, and standard errors with their own log
%   likelihood, and warpmc_compare on nested models fitted by warpmc_fit.
warpmc_options ('quiet', true);
form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
               'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
truth = form;
truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
truth.Cx = [0 0.5 0.5 0 0 0 0]'; truth.Cy = zeros (7, 0);
truth.S2X = 0.02; truth.S2Y = 0.02;
truth.Sw = [1 0; 0 0.1]; truth.A = [0 0.7]; truth.Se = 0.05;
randn ('state', 4); rand ('state', 4);
data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', 40));

% Stop reasons, from the truth on shared prior draws (where the EM has
% nothing left to gain, so every change is within its Monte Carlo error):
% a tolerance that any change meets is 'stable'; one that none meets ends
% at Mmax after nstop swamped changes there, or at maxiter.
base = {'quiet', true, 'stderr', false, 'draws', 'prior', 'start', truth, 'M0', 300, 'Mmax', 300, 'nstop', 2};
stops = {'tol', 1e6, 'maxiter', 20,   'stable',  'converged: estimates stable within Monte Carlo error', true, '';
         'tol', 1e-9, 'maxiter', 20,  'Mmax',    'reached Mmax',                              true, 'warpmc_fit:Mmax';
         'tol', 1e-9, 'maxiter', 2,   'maxiter', '2 iterations (maxiter) without convergence', false, ''};
for k = 1:rows (stops)
  lastwarn ('', '');
  fit = warpmc_fit (data, form, base{:}, stops{k, 1:4});
  [msg, id] = lastwarn ();
  assert (fit.reason, stops{k, 5});
  assert (strncmp (fit.stop, stops{k, 6}, numel (stops{k, 6})), fit.stop);
  assert (fit.converged, stops{k, 7});
  assert (id, stops{k, 8});
  if (~isempty (id))
    assert (~isempty (strfind (msg, 'raise ''Mmax''')), msg);
  end
end

% Four significant digits: data in metres (noise variances about 2e-8),
% which fixed decimals would print as 0.00000.
small = data;
small.X = data.X / 1000;
small.Y = data.Y / 1000;
out = evalc ('fit = warpmc_fit (small, form, ''stderr'', false, ''M0'', 50, ''Mmax'', 100, ''maxiter'', 2, ''base_iterations'', 1, ''Mbase'', 50);');
line = regexp (out, '\n\s+\d+\s+full\s[^\n]*', 'match', 'once');
fields = strsplit (strtrim (line));
for v = fields(end - 1:end)
  assert (~isempty (regexp (v{1}, '^[1-9](\.\d{1,3})?e-0[7-9]$', 'once')), line);
end

% Nested models by warpmc_fit, with standard errors: the model with the
% component that generated the data wins on AIC and BIC by far, the counts
% differ by the component's coefficients and covariances, and the fit's
% AIC and BIC are those of the standard errors' log likelihood.
nocomp = form;
nocomp.KX = 0;
fits = {warpmc_fit(data, nocomp, 'quiet', true, 'stderr', {'M', 200}), ...
        warpmc_fit(data, form, 'quiet', true, 'stderr', {'M', 200})};
for k = 1:2
  f = fits{k};
  assert (isfield (f, 'se') && f.se.S2X > 0 && f.se.S2Y > 0);
  assert (f.nparams, f.ic.nparams);
  assert ([f.aic f.bic], [-2 * f.ic.loglik + 2 * f.nparams, -2 * f.ic.loglik + f.nparams * log(40)], 1e-9);
  assert (abs (f.ic.loglik - f.loglik) < 5 * hypot (f.ic.loglik_se, f.loglik_se) + 1, ...
          sprintf ('log likelihood %.6g (standard errors) against %.6g (last E-step)', f.ic.loglik, f.loglik));
end
without = fits{1};
with = fits{2};
% One component on 7 coefficients: Cx, and Sw gains a score variance (fixed
% at 1) and a covariance, A a column.
assert (with.nparams - without.nparams, 7 + 1 + 1 + 1 - 1);
t = warpmc_compare (without, with);
assert ({t.name}, {'without', 'with'});
assert ([t.nparams], [without.nparams with.nparams]);
assert ([t.aic], [without.aic with.aic], 1e-9);
assert (with.aic < without.aic - 20 && with.bic < without.bic - 20);
assert (isempty (t(1).notes));
printf ('AIC %.6g without the component, %.6g with it\n', without.aic, with.aic);
