% Importance sampling through per-pair draws and LogR, by simulation from the
% demo's model: each pair draws its innovations from a proposal of its own, a
% Gaussian centred at the pair's posterior mean (from a first E-step on prior
% draws) with standard deviation 0.35 (wider than the posterior, narrower
% than the prior), and LogR = log prior density - log proposal density.
% Against a long run on prior draws (the reference, M = 200000 shared draws),
% on the pairs where both can be trusted (reference ess >= 10, proposal
% pareto_k < 0.7):
% - the log likelihoods agree within their Monte Carlo errors: the z-scores
%   (difference over the combined standard error) have a mean near 0 (no
%   bias) and about 95% of them lie within 2 (loglik_se is calibrated), and
%   every large disagreement is on a pair that the diagnostics flag;
% - the posterior means agree;
% - the proposal's weights carry far more of the draws (ess / M).
% The same with one shared set of draws from the mixture of the pairs'
% proposals and an M x 1 LogR, in both summation modes.
% data simulated from the demo's model: 40 pairs of 30 points
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples'));
[truth, design] = mcem_truth (30, 30, 40);
randn ('state', 3);
data = warpmc_simulate (truth, design);
N = design.N;
pe = 3; pw = 3;
A = truth.A; sqSw = chol (truth.Sw)'; sqSe = chol (truth.Se)';
a = {data.S, data.T, data.X, data.Y, truth.RNGS, truth.RNGT, zeros(1, truth.NKS), zeros(1, truth.NKT), ...
     zeros(1, truth.ORS), zeros(1, truth.ORT), [], [], truth.MX, truth.MY, truth.Cx, truth.Cy, ...
     truth.S2X, truth.S2Y, A, truth.Sw, sqSw, inv(truth.Sw), truth.Se, sqSe, truth.TAUX0, truth.TAUY0};
warpmc_options ('quiet', true);
restore = onCleanup (@() warpmc_options ('reset'));

% the reference: prior draws, many of them
randn ('state', 1);
M0 = 200000;
ref = a;
ref{11} = randn (pe, M0);
ref{12} = randn (pw, M0);
[out0, d0] = call_with_diagnostics ('mcsums_full', ref);
Ew0 = out0{16};

% each pair's proposal, in the innovations: e1 ~ N(m1, 1.3^2 C1) with m1
% and C1 the posterior mean and covariance of the first innovation (from the
% reference draws; mcpercurve gives the second moments of w), and e2 ~ N(m2,
% 0.7^2 I) with m2 the posterior mean of the second
muw = [0; jupp_coords(a{25}, a{5})];
muv = [0; jupp_coords(a{26}, a{6})];
Z = muw + sqSw * ref{11};
V = muv + A * (Z - muw) + sqSe * ref{12};
[ZZ, ~] = mcpercurve (a{1:10}, Z, V, a{13:18}, a{25:26});
E1 = sqSw \ (out0{16}' - muw);                      % pe x N: the means of the innovations
E2 = sqSe \ (out0{17}' - muv - A * (out0{16}' - muw));
M = 2000;
randn ('state', 2);
own = a;
own{11} = zeros (pe, M, N);
own{12} = zeros (pw, M, N);
logr = zeros (M, N);
Ls = cell (1, N);
for i = 1:N
  d1 = out0{16}(i,:)' - muw;
  C1 = sqSw \ (ZZ(:,:,i) - d1 * d1') / sqSw';
  L = chol (1.3 ^ 2 * (C1 + C1') / 2)';
  Ls{i} = L;
  u1 = randn (pe, M); u2 = randn (pw, M);
  e1 = E1(:,i) + L * u1;
  e2 = E2(:,i) + 0.7 * u2;
  own{11}(:,:,i) = e1;
  own{12}(:,:,i) = e2;
  % log N(e; 0, I) - log q(e), the constants of 2 pi cancelling
  logr(:,i) = (-0.5 * sum (e1 .^ 2 + e2 .^ 2, 1) + 0.5 * sum (u1 .^ 2 + u2 .^ 2, 1) ...
               + sum (log (diag (L))) + pw * log (0.7))';
end
[out, d] = call_with_diagnostics ('mcsums_full', [own, {logr}]);

function check (label, d, d0, Ew, Ew0, M, M0, trusted)
  % Pairs are compared where both estimates can be trusted: the reference
  % has an ess of 10 or more and the proposal's estimate is TRUSTED.  A pair
  % whose estimates disagree by more than 4 combined errors must be one of
  % the others: the diagnostics flag it.
  z = (d.loglik - d0.loglik) ./ sqrt (d.loglik_se .^ 2 + d0.loglik_se .^ 2);
  ok = d0.ess >= 10 & trusted;
  printf (['%s: %d of %d pairs reliable, mean z %.3f there, |z| < 2 for %.0f%%; median ess/M %.3f ' ...
           'against %.4f for the prior\n'], label, sum (ok), numel (ok), mean (z(ok)), ...
          100 * mean (abs (z(ok)) < 2), median (d.ess / M), median (d0.ess / M0));
  if (sum (ok) < 0.75 * numel (ok))
    error ('%s: only %d of %d pairs have reliable estimates', label, sum (ok), numel (ok));
  end
  if (abs (mean (z(ok))) > 3 / sqrt (sum (ok)))
    error ('%s: the log likelihoods are biased: mean z-score %.3f over %d pairs', label, mean (z(ok)), sum (ok));
  end
  if (mean (abs (z(ok)) < 2) < 0.8)
    error ('%s: only %.0f%% of the z-scores lie within 2: loglik_se is not calibrated', label, ...
           100 * mean (abs (z(ok)) < 2));
  end
  if (any (abs (z) > 4 & ok))
    error ('%s: pair %d disagrees by %.1f errors and no diagnostic says so', label, find (abs (z) > 4 & ok, 1), ...
           max (abs (z(ok))));
  end
  % the totals over the reliable pairs, within 3 combined errors
  diff = sum (d.loglik(ok) - d0.loglik(ok));
  if (abs (diff) > 3 * sqrt (sum (d.loglik_se(ok) .^ 2 + d0.loglik_se(ok) .^ 2)))
    error ('%s: the total log likelihoods of the reliable pairs differ by %.3f', label, diff);
  end
  % the posterior means of the reliable pairs
  scale = max (abs (Ew0(:)));
  if (max (max (abs (Ew(ok,:) - Ew0(ok,:)))) > 0.1 * scale)
    error ('%s: the posterior means differ from the reference by %.3g', label, max (max (abs (Ew(ok,:) - Ew0(ok,:)))));
  end
  if (median (d.ess / M) < 5 * median (d0.ess / M0))
    error ('%s: the proposal carries not many more of its draws than the prior', label);
  end
end

% (pareto_k below 0.7: the proposal's weights are not heavy-tailed)
check ('per-pair proposals', d, d0, out{16}, Ew0, M, M0, d.pareto_k < 0.7);
% the pairs' draws are independent: the total's error is the root of the sum
% of the pairs' squared errors
expect_close (d.total_loglik_se, sqrt (sum (d.loglik_se(d.counted) .^ 2)), 1e-12, 'total_loglik_se');

% one shared set of draws from the mixture of the pairs' proposals (250
% from each, 10000 in all), with LogR = log prior - log mixture density, one
% M x 1 column for every pair
Mmix = 250 * N;
shared = a;
shared{11} = zeros (pe, Mmix);
shared{12} = zeros (pw, Mmix);
for i = 1:N
  at = (i - 1) * 250 + (1:250);
  shared{11}(:,at) = E1(:,i) + Ls{i} * randn (pe, 250);
  shared{12}(:,at) = E2(:,i) + 0.7 * randn (pw, 250);
end
mix = zeros (1, Mmix);
for i = 1:N
  u1 = Ls{i} \ (shared{11} - E1(:,i));
  u2 = (shared{12} - E2(:,i)) / 0.7;
  mix = mix + exp (-0.5 * sum (u1 .^ 2 + u2 .^ 2, 1) - sum (log (diag (Ls{i}))) - pw * log (0.7)) / N;
end
logr = (-0.5 * sum (shared{11} .^ 2 + shared{12} .^ 2, 1) - log (mix))';
for mode = {'exact', 'aggregated'}
  warpmc_options ('sums', mode{1});
  [out, d] = call_with_diagnostics ('mcsums_full', [shared, {logr}]);
  % (the largest weights of a pair are here its own component's and some of
  % the others', whose Pareto shape says little: an ess of 20 or more instead)
  check (['the mixture, shared, ' mode{1}], d, d0, out{16}, Ew0, Mmix, M0, d.ess >= 20);
end
