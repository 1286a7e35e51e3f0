% Importance sampling from per-pair proposals in the E-step and the fit:
% - effects drawn from a proposal (DRAWS.W, V, logq) give the posterior
%   means and likelihoods of a brute-force prior E-step within Monte Carlo
%   error, for a deliberately poor proposal and for the fit's own;
% - drawn from the prior itself with the prior's density, they give the
%   E-step on the same innovations (the log ratios are 0 to rounding), so a
%   wrong sign or scale of the ratios or innovations shows;
% - draws whose knots the modules would refuse are left out: the E-step
%   equals the one without them, with the likelihood scaled by the share
%   kept.
1;

function [W, V, logq] = normal_draws (m, C, M, N)
  % M draws per pair from the normal N(m(:, i), C), and their log density,
  % written out here independently of the toolbox.
  d = rows (m);
  L = chol (C)';
  X = zeros (d, M, N);
  logq = zeros (M, N);
  for i = 1:N
    e = randn (d, M);
    X(:, :, i) = m(:, i) + L * e;
    logq(:, i) = (-0.5 * sum (e.^2, 1) - sum (log (diag (L))) - d / 2 * log (2 * pi))';
  end
  W = X(1:end-3, :, :);
  V = X(end-2:end, :, :);
end

function check_moments (E, B, what)
  % Per pair, the posterior means and the log likelihood of E against the
  % brute force B, within 4.5 combined Monte Carlo standard errors (the
  % posterior sd over the root of the ESS for the means).
  for i = 1:B.N
    for f = {'Ew', 'Ev'}
      if (strcmp (f{1}, 'Ew'))
        sd = sqrt (diag (B.covW(:, :, i)))';
      else
        sd = sqrt (diag (B.covV(:, :, i)))';
      end
      err = sd * sqrt (1 / E.ess(i) + 1 / B.ess(i));
      dev = abs (E.(f{1})(i, :) - B.(f{1})(i, :));
      assert (all (dev <= 4.5 * err), '%s: pair %d, %s off by %s (s.e. %s)', what, i, f{1}, ...
              mat2str (dev, 3), mat2str (err, 3));
    end
    se = hypot (E.diagnostics.loglik_se(i), B.diagnostics.loglik_se(i));
    assert (abs (E.diagnostics.loglik(i) - B.diagnostics.loglik(i)) <= 4.5 * se, ...
            '%s: pair %d, log likelihood %.4f against %.4f (s.e. %.4f)', what, i, ...
            E.diagnostics.loglik(i), B.diagnostics.loglik(i), se);
  end
end

warpmc_options ('quiet', true);
model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 2, 'ORS', 4, 'ORT', 3, ...
                'TAUX0', 0.5, 'TAUY0', [0.3 0.6], 'KX', 1, 'KY', 1);
model.MX = [0 1 2 1 0 0 1]'; model.MY = [1 0 1 0 1]';
model.Cx = ones (7, 1); model.Cy = [0 1 1 0 0]';
model.S2X = 0.3; model.S2Y = 0.3;
model.Sw = [1 0.1; 0.1 0.1]; model.A = [0.5 0; 0 0.5; 0 0.3]; model.Se = diag ([0.75 0.05 0.05]);
randn ('state', 3); rand ('state', 3);
data = warpmc_simulate (model, struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 9), 'N', 6));
N = 6;
muw = [0; 0]; muv = [0; warpmc_jupp([0.3 0.6], [0 1], 'direct')(:)];
Sw = model.Sw; Sp = [Sw, Sw * model.A'; model.A * Sw, model.A * Sw * model.A' + model.Se];

% The brute force: 300,000 prior draws shared by the pairs.
B = warpmc_estep (model, data, 300000, 'percurve', true);
assert (all (B.ess > 50), 'the brute force has too few effective draws: %s', mat2str (B.ess', 3));

% A poor proposal: a normal twice as wide as the prior, off its centre.
[W, V, logq] = normal_draws (repmat ([muw; muv] + 0.3, 1, N), 4 * Sp, 20000, N);
E = warpmc_estep (model, data, struct ('W', W, 'V', V, 'logq', logq), 'percurve', true);
assert (E.M == 20000 && isequal (size (E.LogR), [20000 N]));
check_moments (E, B, 'wide normal proposal');

% The fit's proposals at the same parameters: one EM iteration started at
% the model, without an M-step, then the last E-step from the proposals
% built on its posteriors.
fit = warpmc_fit (data, model, 'start', model, 'maxiter', 1, 'M0', 4000, 'Mmax', 4000, 'quiet', true, 'stderr', false);
assert (isequal (fit.model, model));
assert (median (fit.ess_ratio) > 0.3, 'median ESS/M %.3f', median (fit.ess_ratio));
F = struct ('N', N, 'Ew', fit.Ew, 'Ev', fit.Ev, 'ess', fit.ess, ...
            'diagnostics', struct ('loglik', fit.loglik_pair, 'loglik_se', fit.loglik_pair_se));
check_moments (F, B, 'the fit''s proposals');
% Their posterior covariances too, within four times the relative error of
% a variance estimated from ESS effective draws, sqrt(2/ESS), of both.
for i = 1:N
  tol = 4 * sqrt (2 / B.ess(i) + 2 / fit.ess(i));
  assert (norm (fit.covW(:, :, i) - B.covW(:, :, i)) <= tol * norm (B.covW(:, :, i)), ...
          'covW of pair %d: %s against %s', i, mat2str (fit.covW(:, :, i), 3), mat2str (B.covW(:, :, i), 3));
end

% Draws from the prior with the prior's own density: log ratios of 0 up to
% rounding, so the E-step equals the one on the same innovations.
[W, V, logq] = normal_draws (repmat ([muw; muv], 1, N), Sp, 50, N);
E = warpmc_estep (model, data, struct ('W', W, 'V', V, 'logq', logq));
assert (max (abs (E.LogR(:))) < 1e-12, 'log ratios %g', max (abs (E.LogR(:))));
G = warpmc_estep (model, data, struct ('Emc0', E.Emc0, 'Wmc0', E.Wmc0));
expect_close (E.Ew, G.Ew, 1e-11, 'Ew of prior draws through their density', 'row');
expect_close (E.Lik, G.Lik, 1e-11, 'Lik of prior draws through their density', 'element');
% Rebuilt from the innovations, the effects are the draws.
e = reshape (E.Emc0, 2, []);
expect_close (muw + chol (Sw)' * e, reshape (W, 2, []), 1e-12, 'effects from the innovations');

% A draw whose warping coordinate rounds a knot onto the range's end (shared
% draws and per-pair draws): left out, the rest as without it.
Emc0 = randn (2, 40); Wmc0 = randn (3, 40);
Emc0(:, 7) = chol (Sw)' \ [0; -40];                % w = muw + [0; -40]: knot at 1
E = warpmc_estep (model, data, struct ('Emc0', Emc0, 'Wmc0', Wmc0));
keep = [1:6, 8:40];
G = warpmc_estep (model, data, struct ('Emc0', Emc0(:, keep), 'Wmc0', Wmc0(:, keep)));
assert (E.refused == 1 && E.LogR(7) == -Inf && all (E.LogR(keep) == 0));
expect_close (E.Ew, G.Ew, 1e-12, 'Ew without the refused draw', 'row');
expect_close (E.Lik, G.Lik * 39 / 40, 1e-12, 'Lik without the refused draw', 'element');
W(2, 3, 4) = -40;                                  % pair 4's third draw
E = warpmc_estep (model, data, struct ('W', W, 'V', V, 'logq', logq));
assert (isequal (E.refused', [0 0 0 1 0 0]) && E.LogR(3, 4) == -Inf);
assert (all (isfinite (E.Ew(:))));

% A proposal with tails too light (a normal of a third of the brute force's
% posterior sd, at its posterior mean): its importance ratios have a heavy
% tail, which the Pareto shape k of the weights shows (above 0.7), while a t
% at the same centre, wider than the posterior, keeps k below 0.7.
E = warpmc_estep (model, data, 1000);
if (~isfield (E.diagnostics, 'pareto_k'))
  fprintf (stderr, 'NOTE: the modules give no pareto_k yet; its detection of a poor proposal is not checked\n');
else
  m = [B.Ew, B.Ev]';
  for narrow = [true false]
    W = zeros (2, 4000, N); V = zeros (3, 4000, N); logq = zeros (4000, N);
    for i = 1:N
      C = [B.covW(:, :, i), B.covVW(:, :, i)'; B.covVW(:, :, i), B.covV(:, :, i)];
      C = (C + C') / 2;
      if (narrow)
        [w, v, l] = normal_draws (m(:, i), C / 9, 4000, 1);
      else
        % a t with 5 degrees of freedom and scale 2 C, written out here
        L = chol (2 * C)'; g = sum (randn (5, 4000).^2, 1) / 5; e = randn (5, 4000);
        x = m(:, i) + L * (e ./ sqrt (g));
        r = L \ (x - m(:, i));
        l = (gammaln (5) - gammaln (2.5) - 2.5 * log (5 * pi) - sum (log (diag (L))) ...
             - 5 * log1p (sum (r.^2, 1) / 5))';
        w = x(1:2, :); v = x(3:5, :);
      end
      W(:, :, i) = w; V(:, :, i) = v; logq(:, i) = l;
    end
    E = warpmc_estep (model, data, struct ('W', W, 'V', V, 'logq', logq));
    if (narrow)
      assert (median (E.pareto_k) > 0.7, 'narrow proposal: k %s', mat2str (E.pareto_k', 2));
    else
      assert (all (E.pareto_k < 0.7), 't proposal: k %s', mat2str (E.pareto_k', 2));
    end
  end
end
