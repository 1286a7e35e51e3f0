% The M-step of warpmc_mstep on a fixed set of draws: it maximises the
% expected complete-data log likelihood Q of the E-step, so Q never decreases
% from one M-step to the next, every block of the new parameters beats its
% perturbations, and Q as computed from the modules' sums is Q as computed
% directly from the designs of a single draw.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples'));
randn ('state', 8); rand ('state', 8);
[truth, design] = mcem_truth (20, 20, 60);
data = warpmc_simulate (truth, design);

for K = [0 1]
  start = truth;
  if (K == 0)
    % The base model: warping only.
    start = rmfield (start, {'KX', 'KY'});
    start.Cx = zeros (11, 0); start.Cy = zeros (11, 0);
    start.Sw = truth.Sw(2:3, 2:3); start.A = truth.A(2:3, 2:3); start.Se = truth.Se(2:3, 2:3);
  end
  p = start;
  p.MX = 0.8 * p.MX; p.S2Y = 2 * p.S2Y; p.Sw = 1.5 * p.Sw; p.A = 0.5 * p.A;
  z = warpmc_estep (p, data, 10);
  draws = struct ('Emc0', randn (rows (z.Emc0), 3000), 'Wmc0', randn (rows (z.Wmc0), 3000));
  for it = 1:6
    E = warpmc_estep (p, data, draws);
    [q, info] = warpmc_mstep (E, p);
    assert (info.Q_new >= info.Q_old - 1e-10 * abs (info.Q_old), ...
            'K = %d, iteration %d: Q from %.10g to %.10g', K, it, info.Q_old, info.Q_new);
    assert (abs (info.Q (p) - info.Q_old) <= 1e-12 * abs (info.Q_old));
    % Each block of the new parameters beats small moves of it.
    moves = {@(m) setfield (m, 'MX', m.MX + 1e-3 * randn (size (m.MX))), ...
             @(m) setfield (m, 'Cx', m.Cx + 1e-3 * randn (size (m.Cx))), ...
             @(m) setfield (m, 'MY', m.MY + 1e-3 * randn (size (m.MY))), ...
             @(m) setfield (m, 'S2X', m.S2X * 1.01), @(m) setfield (m, 'S2Y', m.S2Y / 1.01), ...
             @(m) setfield (m, 'Sw', m.Sw + 1e-3 * eye (rows (m.Sw))), ...
             @(m) setfield (m, 'A', m.A + 1e-3 * randn (size (m.A))), ...
             @(m) setfield (m, 'Se', m.Se * 0.99)};
    for j = 1:numel (moves)
      moved = moves{j} (q);
      assert (info.Q (moved) <= info.Q_new, 'K = %d: move %d raises Q above the M-step''s', K, j);
    end
    % Q of the next M-step, on the same draws, starts where this one ended
    % only up to the rescaling of the scores and the draws' new weights; what
    % must hold is that every M-step raises its own Q.
    p = q;
  end
end

% With a single draw every E_i is the draw itself, and Q at any parameters
% follows from the designs of that draw.
p = truth;
warning ('off', 'Octave:singular-matrix');   % one draw: the M-step itself is degenerate
warning ('off', 'Octave:nearly-singular-matrix');
E = warpmc_estep (p, data, 1);
[~, info] = warpmc_mstep (E, p);
w = [0; warpmc_jupp(p.TAUX0, p.RNGS, 'direct')(:)] + chol (p.Sw)' * E.Emc0;
tau = warpmc_jupp (w(2:end)', p.RNGS, 'inverse');
B = warpmc_bspline (warpmc_warpinv (data.S, tau, p.TAUX0, p.RNGS), p.ORS, p.NKS, p.RNGS);
m = p; m.MX = p.MX + 0.1 * randn (size (p.MX)); m.Cx = 2 * p.Cx; m.S2X = 0.05;
Nc = sum (E.counted);
rss = sum (sum ((data.X(E.counted, :) - repmat ((B * (m.MX + m.Cx * w(1)))', Nc, 1)).^2));
[~, parts] = info.Q (m);
expect_close (parts.x, -(Nc * numel (data.S) * log (0.05) + rss / 0.05) / 2, 1e-10, 'Q of the X curves');
% The extra sums of the diagnostics output are the draw's products.
expect_close (E.SumBBWx, Nc * w(1) * (B' * B), 1e-12, 'SumBBWx of one draw');
expect_close (E.SumBBWWx, E.SumBBZx, 1e-12, 'SumBBWWx(:,:,k,k) against SumBBZx');
