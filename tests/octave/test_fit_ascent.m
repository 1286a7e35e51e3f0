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
    % Each block of the new parameters beats small moves of it in both
    % directions: the mean and component coefficients along random
    % directions, the noise variances scaled up and down, the covariances
    % scaled and moved along random symmetric directions, A along random
    % directions and each diagonal entry of Se on its own. A block that is
    % not the maximiser (a wrong count, a missing term) rises along one of them.
    moves = {};
    for sgn = [-1 1]
      for f = {'MX', 'Cx', 'MY', 'Cy', 'A'}
        for r = 1:2
          dir = randn (size (q.(f{1})));
          moves{end+1} = {sprintf('%s %+d, direction %d', f{1}, sgn, r), ...
                          @(m) setfield (m, f{1}, m.(f{1}) + sgn * 1e-3 * dir)};
        end
      end
      for f = {'S2X', 'S2Y', 'Sw', 'Se'}
        moves{end+1} = {sprintf('%s times 1 %+g', f{1}, sgn * 0.01), ...
                        @(m) setfield (m, f{1}, m.(f{1}) * (1 + sgn * 0.01))};
      end
      for r = 1:3
        R = randn (rows (q.Sw)); R = (R + R') / 2; R = 0.01 * norm (q.Sw) * R / norm (R);
        moves{end+1} = {sprintf('Sw %+d, symmetric direction %d', sgn, r), @(m) setfield (m, 'Sw', m.Sw + sgn * R)};
      end
      for k = 1:rows (q.Se)
        D = zeros (rows (q.Se)); D(k,k) = 0.01 * q.Se(k,k);
        moves{end+1} = {sprintf('Se(%d,%d) %+d', k, k, sgn), @(m) setfield (m, 'Se', m.Se + sgn * D)};
      end
    end
    for j = 1:numel (moves)
      [what, move] = moves{j}{:};
      moved = move (q);
      assert (info.Q (moved) <= info.Q_new, 'K = %d, iteration %d: the move %s raises Q above the M-step''s', K, it, what);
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
