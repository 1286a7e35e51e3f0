% Standard errors of a fit (warpmc_stderr).
%
% 1. The information against finite differences of the exact log
%    likelihood. With one warping knot per axis and no amplitude components
%    each pair's likelihood is a two-dimensional integral over (w, v); on a
%    grid of nodes with the cell area as weight it is computed here directly,
%    l(theta) = sum_i log sum_k area p(x_i, y_i | b_k; theta) p(b_k; theta),
%    and its Hessian by central differences must equal minus the information
%    that warpmc_stderr computes on the same nodes (given as its draws).
% 2. The pairs' log likelihoods on the modules' own draws equal the
%    modules' (the same warping lookups, designs and weights).
% 3. A small coverage check: over simulated data sets the nominal 95%
%    intervals (fit.interval, on the log scale for these variances) of the
%    noise variances and of the warping variances cover the
%    truth in most of them (the measured coverage over many replications is
%    in doc/model.md; this is a check that runs in seconds).
warpmc_options ('quiet', true);
check = @(ok, varargin) assert (ok, varargin{:});

model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 1, 'NKT', 1, 'ORS', 3, 'ORT', 3, ...
                'TAUX0', 0.45, 'TAUY0', 0.55, 'KX', 0, 'KY', 0);
model.MX = [0; 1.5; -1; 0.5]; model.MY = [1; -0.5; 1.2; 0];
model.Cx = zeros (4, 0); model.Cy = zeros (4, 0);
model.S2X = 0.04; model.S2Y = 0.03;
model.Sw = 0.09; model.A = 0.6; model.Se = 0.04;
randn ('state', 5);
data = warpmc_simulate (model, struct ('S', linspace (0, 1, 9), 'T', linspace (0, 1, 8), 'N', 4));
muw = warpmc_jupp (0.45, [0 1], 'direct'); muv = warpmc_jupp (0.55, [0 1], 'direct');

% The nodes: a 40 x 40 grid over +-6 standard deviations of each effect.
n = 40;
w = muw + sqrt (model.Sw) * linspace (-6, 6, n);
v = muv + sqrt (model.A^2 * model.Sw + model.Se) * linspace (-6, 6, n);
[Wg, Vg] = ndgrid (w, v);
Wg = Wg(:)'; Vg = Vg(:)';
area = (w(2) - w(1)) * (v(2) - v(1));
K = numel (Wg);
Bx = zeros (9, 4, K); By = zeros (8, 4, K);
for k = 1:K
  Bx(:, :, k) = warpmc_bspline (warpmc_warpinv (data.S(:), warpmc_jupp (Wg(k), [0 1], 'inverse'), 0.45, [0 1]), 3, 1, [0 1]);
  By(:, :, k) = warpmc_bspline (warpmc_warpinv (data.T(:), warpmc_jupp (Vg(k), [0 1], 'inverse'), 0.55, [0 1]), 3, 1, [0 1]);
end
% theta = [MX; MY; S2X; S2Y; Sw; A; Se], the documented order.
function l = quad_loglik (th, data, Bx, By, Wg, Vg, muw, muv, area)
  MX = th(1:4); MY = th(5:8); s2x = th(9); s2y = th(10); sw = th(11); a = th(12); se = th(13);
  K = numel (Wg);
  fx = reshape (sum (Bx .* reshape (MX, 1, 4), 2), [], K);
  fy = reshape (sum (By .* reshape (MY, 1, 4), 2), [], K);
  lp = -0.5 * ((Wg - muw).^2 / sw + log (2 * pi * sw)) ...
       - 0.5 * ((Vg - muv - a * (Wg - muw)).^2 / se + log (2 * pi * se));
  l = 0;
  for i = 1:rows (data.X)
    rx = sum ((data.X(i, :)' - fx).^2, 1); ry = sum ((data.Y(i, :)' - fy).^2, 1);
    t = -0.5 * (9 * log (2 * pi * s2x) + rx / s2x) - 0.5 * (8 * log (2 * pi * s2y) + ry / s2y) + lp + log (area);
    top = max (t);
    l += top + log (sum (exp (t - top)));
  end
end
th0 = [model.MX; model.MY; model.S2X; model.S2Y; model.Sw; model.A; model.Se];
f = @(th) quad_loglik (th, data, Bx, By, Wg, Vg, muw, muv, area);
P = numel (th0);
h = 1e-3 * max (abs (th0), 0.05);
Hq = zeros (P);
for j = 1:P
  for k = j:P
    ej = zeros (P, 1); ej(j) = h(j); ek = zeros (P, 1); ek(k) = h(k);
    Hq(j, k) = (f (th0 + ej + ek) - f (th0 + ej - ek) - f (th0 - ej + ek) + f (th0 - ej - ek)) / (4 * h(j) * h(k));
    Hq(k, j) = Hq(j, k);
  end
end
lp0 = -0.5 * ((Wg - muw).^2 / model.Sw + log (2 * pi * model.Sw)) ...
      - 0.5 * ((Vg - muv - model.A * (Wg - muw)).^2 / model.Se + log (2 * pi * model.Se));
fit = struct ('model', model);
% model is not the maximum of these data: its information need not be
% positive definite, which warpmc_stderr would warn about.
warning ('off', 'warpmc_stderr:information');
out = warpmc_stderr (fit, data, 'draws', struct ('W', Wg, 'V', Vg, 'LogR', lp0 + log (area)));
check (isequal (out.theta, th0), 'theta is not in the documented order');
rel = abs (out.information.I + Hq) ./ sqrt (abs (diag (Hq)) * abs (diag (Hq))');
check (max (rel(:)) < 1e-4, 'information against the quadrature Hessian: off by %.2g (relative)', max (rel(:)));
check (isequal (out.names([1 9 11 12 13])', {'MX(1)', 'S2X', 'Sw(1,1)', 'A(1,1)', 'Se(1,1)'}), 'names');
check (out.nparams == 13, 'nparams %d', out.nparams);
% The total score is the gradient of the same log likelihood and the step
% the covariance times it (a Newton step where the information is positive
% definite; at this model of four pairs it is not, and the covariance keeps
% its positive directions); the four pairs put their maximum far from the
% model they were simulated from.
gq = zeros (P, 1);
for j = 1:P
  ej = zeros (P, 1); ej(j) = h(j);
  gq(j) = (f (th0 + ej) - f (th0 - ej)) / (2 * h(j));
end
g = sum (out.information.scores, 1)';
check (max (abs (g - gq) ./ sqrt (abs (diag (Hq)))) < 1e-4, 'score against the quadrature gradient: off by %.2g', ...
       max (abs (g - gq) ./ sqrt (abs (diag (Hq)))));
newton = out.cov * gq;
check (norm (out.information.step - newton) < 1e-3 * norm (newton), 'Newton step off by %.2g (relative)', ...
       norm (out.information.step - newton) / norm (newton));
check (isequal (out.information.step_se, out.information.step ./ sqrt (diag (out.cov))), 'step in standard errors');
check (max (abs (out.information.step_se)) > 1, 'the maximum of four pairs is near their model');
check (abs (out.se.S2X - sqrt (out.cov(9, 9))) == 0 && out.se.Sw == sqrt (out.cov(11, 11)), 'se shapes');

% 2. On the modules' draws (from the model, LogR = 0) the pairs' log
% likelihoods are the modules' own, which shows that the designs and the
% warping lookups are theirs.
E = warpmc_estep (model, data, 300);
W = muw + sqrt (model.Sw) * E.Emc0;
V = muv + model.A * (W - muw) + sqrt (model.Se) * E.Wmc0;
out = warpmc_stderr (fit, data, 'draws', struct ('W', W, 'V', V, 'LogR', zeros (1, 300)));
check (max (abs (out.information.loglik - E.diagnostics.loglik)) < 1e-9 * max (abs (E.diagnostics.loglik)), ...
       'pair log likelihoods differ from the modules'' by %.3g', max (abs (out.information.loglik - E.diagnostics.loglik)));

% 3. Coverage on a small simulation: 12 data sets of 60 pairs.
warning ('on', 'warpmc_stderr:information');
truth = model;
truth.Sw = 0.05; truth.Se = 0.02;
hits = zeros (1, 4);
reps = 12;
for r = 1:reps
  randn ('state', 100 + r); rand ('state', 100 + r);
  d = warpmc_simulate (truth, struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 12), 'N', 60));
  form = rmfield (truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
  ft = warpmc_fit (d, form, 'quiet', true, 'stderr', false, 'M0', 300, 'Mmax', 2000, 'maxiter', 25);
  ft = warpmc_stderr (ft, d, 'M', 300);
  k = cellfun (@(n) find (strcmp (ft.names, n)), {'S2X', 'S2Y', 'Sw(1,1)', 'Se(1,1)'});
  tv = [truth.S2X, truth.S2Y, truth.Sw, truth.Se];
  hits += ft.interval.lower(k)' <= tv & tv <= ft.interval.upper(k)';
end
% With a true coverage of 95% at most two misses of 12 are expected for
% each (the chance of three or more is 2%); a wrong information (a factor
% of 2 in a variance) misses far more often.
check (all (hits >= reps - 3), 'coverage of S2X, S2Y, Sw, Se: %s of %d', mat2str (hits), reps);
