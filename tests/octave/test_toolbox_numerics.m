% The host-language evaluators of the toolbox (warpmc_jupp, warpmc_warpinv,
% warpmc_bspline) compute what the modules compute, on the inputs of every
% golden case: for each curve pair and each of a few draws, mcsums_full with
% that single draw returns the draw's design products and residuals, which
% the evaluators must give again. A grid point moved by one step of the
% warping inverse changes a row of the design far beyond the tolerance.
% The simulator is checked the same way: its noise-free curves are the
% modules' mean curves at the simulated effects.
cases = warpmc_case ();
compared = 0;
for k = 1:numel (cases)
  c = warpmc_case (cases{k});
  [S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, Emc0, Wmc0, MX, MY, Cx, Cy, ...
   S2X, S2Y, A, Sw, sqSw, invSw, Se, sqSe, TAUX0, TAUY0] = c.in_full{:};
  KX = columns (Cx); KY = columns (Cy);
  if (numel (Emc0) == 0 || rows (Emc0) ~= KX + numel (TAUX0))
    continue;
  end
  muw = [zeros(KX, 1); warpmc_jupp(TAUX0(:)', RNGS, 'direct')(:)];
  muv = [zeros(KY, 1); warpmc_jupp(TAUY0(:)', RNGT, 'direct')(:)];
  inx = S >= RNGS(1) & S <= RNGS(2);
  iny = T >= RNGT(1) & T <= RNGT(2);
  for m = 1:min (3, columns (Emc0))
    w = muw + sqSw * Emc0(:, m);
    v = muv + A * (w - muw) + sqSe * Wmc0(:, m);
    tx = warpmc_jupp (w(KX+1:end)', RNGS, 'inverse');
    ty = warpmc_jupp (v(KY+1:end)', RNGT, 'inverse');
    Bx = warpmc_bspline (warpmc_warpinv (S(inx), tx, TAUX0, RNGS), numel (ORSV), numel (NKSV), RNGS);
    By = warpmc_bspline (warpmc_warpinv (T(iny), ty, TAUY0, RNGT), numel (ORTV), numel (NKTV), RNGT);
    for i = 1:rows (X)
      in = c.in_full;
      in([3 4 11 12]) = {X(i, :), Y(i, :), Emc0(:, m), Wmc0(:, m)};
      o = call_module ('mcsums_full', in);
      if (all (o{5}(:) == 0))
        continue;                 % no weight for this pair and draw
      end
      x = X(i, inx)'; y = Y(i, iny)';
      what = sprintf ('%s, draw %d, pair %d', cases{k}, m, i);
      expect_close (o{5}, Bx' * Bx, 1e-12, [what ': SumBBx']);
      expect_close (o{10}, By' * By, 1e-12, [what ': SumBBy']);
      expect_close (o{7}, sum ((x - Bx * (MX(:) + Cx * w(1:KX, 1))).^2), 1e-12, [what ': SumRSSx']);
      expect_close (o{12}, sum ((y - By * (MY(:) + Cy * v(1:KY, 1))).^2), 1e-12, [what ': SumRSSy']);
      expect_close (o{6}, Bx' * (x - Bx * Cx * w(1:KX, 1)), 1e-12, [what ': SumBRx']);
      compared = compared + 1;
    end
  end
end
assert (compared >= 50, 'only %d pairs and draws compared', compared);

% The simulator: the noise-free curves of simulated pairs are the modules'
% mean curves at the simulated effects (residual sums of squares with the
% curves replaced by them are zero up to rounding).
model = struct ('RNGS', [0 1], 'RNGT', [0 2], 'NKS', 4, 'NKT', 3, 'ORS', 4, 'ORT', 3, ...
                'TAUX0', [0.3 0.6], 'TAUY0', 1.1, 'KX', 1, 'KY', 1);
model.MX = [0 1 2 1 0 -1 0 1]'; model.MY = [1 0 2 0 1 0]';
model.Cx = [0 1 1 0 0 0 0 0]'; model.Cy = [0 0 1 1 0 0]';
model.S2X = 0.01; model.S2Y = 0.01;
model.Sw = [1 0 0; 0 0.1 0.02; 0 0.02 0.1]; model.A = [0.5 0 0; 0 0.4 0.2]; model.Se = diag ([0.75 0.05]);
randn ('state', 5);
data = warpmc_simulate (model, struct ('S', linspace (-0.1, 1, 25), 'T', linspace (0, 2, 17), 'N', 8));
Lw = chol (model.Sw)'; Le = chol (model.Se)';
muw = [0; warpmc_jupp(model.TAUX0, [0 1], 'direct')(:)];
muv = [0; warpmc_jupp(model.TAUY0, [0 2], 'direct')(:)];
for i = 1:8
  e1 = Lw \ (data.W(i, :)' - muw);
  e2 = Le \ (data.V(i, :)' - muv - model.A * (data.W(i, :)' - muw));
  clean = data; clean.X = data.FX(i, :); clean.Y = data.FY(i, :);
  E = warpmc_estep (model, clean, struct ('Emc0', e1, 'Wmc0', e2));
  assert (E.SumRSSx < 1e-20 && E.SumRSSy < 1e-20, ...
          'simulated pair %d: residuals %g, %g against the modules'' mean curves', i, E.SumRSSx, E.SumRSSy);
end
