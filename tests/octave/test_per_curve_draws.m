% Draws of each pair's own (three-dimensional draw arrays) and the log
% importance ratios LogR (an optional last input), in all three modules:
% - per-pair draws give each pair what a one-pair call with that pair's draws
%   and ratios gives: the per-curve outputs and every diagnostics field bit
%   for bit, the sums the one-pair sums added in curve order; the totals of
%   the diagnostics from the pairs' own (independent) errors;
% - LogR = 0 gives the bits of no LogR, in both summation modes;
% - LogR = log(c) equals the draws repeated c times (c = 0 leaves a draw out);
% - per-pair draws and ratios give the same bits for any number of threads;
% - the aggregated mode runs exact with per-pair draws.
1;

function out = first (out, n)
  out = out(1:n);
end

function p = pair_inputs (a, i, field, logr)
  % the inputs of a one-pair call: row i of X and Y, page i of the draws
  p = a;
  p{3} = a{3}(i,:);
  p{4} = a{4}(i,:);
  p{11} = a{11}(:,:,i);
  p{12} = a{12}(:,:,i);
  if (~isempty (logr))
    p{end+1} = logr(:,i);
  end
end

function a = per_pair_draws (a, N, M, seed, field)
  % pair i's own draws on page i: standard draws, or (mcpercurve) effects
  % near the means of the case
  randn ('state', seed);
  pe = rows (a{11}); pw = rows (a{12});
  if (strcmp (field, 'in_percurve'))
    a{11} = a{11}(:,1) + 0.2 * randn (pe, M, N);
    a{12} = a{12}(:,1) + 0.2 * randn (pw, M, N);
  else
    a{11} = randn (pe, M, N);
    a{12} = randn (pw, M, N);
  end
end

modules = {'mcsums_full', 'in_full', 17; 'mcsums_base', 'in_base', 12; 'mcpercurve', 'in_percurve', 2};
saved = getenv ('WARPMC_NUM_THREADS');
restore = onCleanup (@() setenv ('WARPMC_NUM_THREADS', saved));
setenv ('WARPMC_NUM_THREADS', '');
c = small_random_case (21, 11, 40);
N = 11; M = 40;
randn ('state', 5);
logr = 0.3 * randn (M, N);
logr(3, 2) = -Inf;                 % a draw left out of pair 2
logr(:, 7) = -Inf;                 % every draw left out of pair 7
logr(5, 9) = 40;                   % a ratio that puts pair 9 on the log scale

for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  a = per_pair_draws (c.(field), N, M, 30 + q, field);
  for with_logr = [false true]
    r = [];
    args = a;
    if (with_logr)
      r = logr;
      args{end+1} = r;
    end
    [out, d] = call_with_diagnostics (module, args);
    sums = {};
    loglik = []; se = [];
    for i = 1:N
      [one, di] = call_with_diagnostics (module, pair_inputs (a, i, field, r));
      label = sprintf ('%s, LogR %d, pair %d', module, with_logr, i);
      expect_same_as_one_pair (module, out, d, i, one, di, label);
      if (~strcmp (module, 'mcpercurve'))
        if (isempty (sums))
          sums = one(1:nout-3);
        else
          sums = cellfun (@plus, sums, one(1:nout-3), 'UniformOutput', false);
        end
      end
      if (di.counted)
        loglik(end+1) = di.loglik; se(end+1) = di.loglik_se;
      end
    end
    if (~strcmp (module, 'mcpercurve'))
      expect_close (out(1:nout-3), sums, 1e-13, sprintf ('%s, LogR %d: the sums', module, with_logr));
      if (strcmp (module, 'mcsums_full'))
        % the joint sums of the diagnostics are sums over the pairs too
        for f = {'SumBBWx', 'SumBBWWx', 'SumBBWy', 'SumBBWWy'}
          if (any (isnan (d.(f{1})(:))))
            error ('%s: joint sum %s holds NaN', module, f{1});
          end
        end
      end
    end
    if (with_logr && (d.counted(7) || d.loglik(7) ~= -Inf))
      error ('%s: a pair whose draws are all left out still counts', module);
    end
    expect_close (d.total_loglik, sum (loglik), 1e-13, sprintf ('%s: total_loglik', module));
    expect_close (d.total_loglik_se, sqrt (sum (se .^ 2)), 1e-13, sprintf ('%s: total_loglik_se', module));
  end
end

% the joint sums with per-pair draws: the one-pair joint sums, added
a = per_pair_draws (c.in_full, N, M, 41, 'in_full');
[~, d] = call_with_diagnostics ('mcsums_full', a);
want = 0;
for i = 1:N
  [~, di] = call_with_diagnostics ('mcsums_full', pair_inputs (a, i, 'in_full', []));
  want = want + di.SumBBWWx;
end
expect_close (d.SumBBWWx, want, 1e-13, 'mcsums_full: SumBBWWx with per-pair draws');

% LogR = 0 gives the same bits as no LogR: shared draws (M x N and M x 1) and
% per-pair draws, in both summation modes
for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  shared = c.(field);
  own = per_pair_draws (c.(field), N, M, 50 + q, field);
  for mode = {'exact', 'aggregated'}
    warpmc_options ('sums', mode{1});
    cases = {shared, zeros(M, N); shared, zeros(M, 1); own, zeros(M, N)};
    for k = 1:rows (cases)
      want = call_module (module, cases{k,1}, nout + 1);
      got = call_module (module, [cases{k,1}, cases(k,2)], nout + 1);
      if (~isequaln (got, want))
        error ('%s, %s, case %d: LogR = 0 does not give the bits of no LogR', module, mode{1}, k);
      end
    end
  end
  warpmc_options ('reset');
end

% LogR = log(c) against the draws repeated c(m) times (c = 0: left out):
% the weighted means to rounding, Lik by the ratio of the draw counts
randn ('state', 9);
mult = [0 1 2 3 1 0 2 1 1 3];
mult = repmat (mult, 1, 4);            % 40 draws, 60 after repetition
rep = repelem (1:M, mult);
for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  for layout = {'shared, M x 1', 'shared, M x N', 'per pair'}
    a = c.(field);
    if (strcmp (layout{1}, 'per pair'))
      a = per_pair_draws (a, N, M, 70 + q, field);
    end
    b = a;
    b{11} = a{11}(:,rep,:);
    b{12} = a{12}(:,rep,:);
    if (strcmp (layout{1}, 'shared, M x 1'))
      r = log (mult(:));
    else
      r = repmat (log (mult(:)), 1, N);
    end
    for mode = {'exact', 'aggregated'}
      warpmc_options ('sums', mode{1});
      got = call_module (module, [a, {r}]);
      want = call_module (module, b);
      label = sprintf ('%s, %s, %s: LogR = log(c) against repeated draws', module, layout{1}, mode{1});
      if (~strcmp (module, 'mcpercurve'))
        got{nout-2} = got{nout-2} * (M / numel (rep));
      end
      expect_close (got, want, 1e-12, label, module);
    end
    warpmc_options ('reset');
  end
end

% per-pair draws and ratios: the same bits for any number of threads
for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  a = per_pair_draws (small_random_case (3, 37, 60).(field), 37, 60, 90 + q, field);
  randn ('state', 4);
  for args = {a, [a, {0.5 * randn(60, 37)}], [c.(field), {logr}]}
    setenv ('WARPMC_NUM_THREADS', '1');
    want = call_module (module, args{1}, nout + 1);
    for threads = unique ([2 3 4 8 nproc()], 'stable')
      setenv ('WARPMC_NUM_THREADS', sprintf ('%d', threads));
      if (~isequaln (call_module (module, args{1}, nout + 1), want))
        error ('%s: %d threads give other results than 1 thread with per-pair draws or ratios', module, threads);
      end
    end
  end
end
setenv ('WARPMC_NUM_THREADS', '');

% the aggregated mode runs exact with per-pair draws: the same bits
for q = 1:2
  [module, field, nout] = modules{q,:};
  a = per_pair_draws (c.(field), N, M, 110 + q, field);
  want = call_module (module, a, nout + 1);
  expect_aggregated_same (want, module, a, nout + 1, 'per-pair draws');
end

% with the exact warping inverse too: each pair what its one-pair call gives
warpmc_options ('inverse', 'exact');
for q = [1 3]
  [module, field, nout] = modules{q,:};
  a = per_pair_draws (c.(field), N, M, 130 + q, field);
  out = call_module (module, [a, {logr}]);
  for i = [1 4 N]
    one = call_module (module, pair_inputs (a, i, field, logr));
    if (q == 1)
      same = isequaln (out{nout-1}(i,:), one{nout-1}) && isequaln (out{nout-2}(i), one{nout-2});
    else
      same = isequaln (out{1}(:,:,i), one{1});
    end
    if (~same)
      error ('%s, exact inverse: pair %d differs from its one-pair call', module, i);
    end
  end
end
warpmc_options ('reset');
