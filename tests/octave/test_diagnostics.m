% The optional last output of each module, the diagnostics of the weights:
% the properties that pin the fields down (equal weights, one dominant draw,
% the error shrinking like 1/sqrt(M), data that remove a pair or make it
% NaN), the other outputs the same with and without it, and the same fields
% for any number of threads.
modules = {'mcsums_full', 'in_full'; 'mcsums_base', 'in_base'; 'mcpercurve', 'in_percurve'};

% equal weights (every draw the same) give ess = M, max_weight = 1/M and no
% Monte Carlo error; a draw that dominates (tiny noise variances) gives ess =
% 1, max_weight = 1 and loglik_se = 1, the largest it can be
c = small_random_case (7, 5, 60);
for q = 1:rows (modules)
  [module, field] = modules{q,:};
  a = c.(field);
  a{11} = repmat (a{11}(:,1), 1, 60);
  a{12} = repmat (a{12}(:,1), 1, 60);
  [~, d] = call_with_diagnostics (module, a);
  if (~all (d.ess == 60) || ~all (d.max_weight == 1 / 60) || ~all (d.loglik_se == 0) || d.total_loglik_se ~= 0)
    error ('%s: equal weights do not give ess = M, max_weight = 1/M and no error', module);
  end
  a = c.(field);
  at = [17 15 17](q);                  % S2X, then S2Y
  a{at} = 1e-5; a{at+1} = 1e-5;
  [~, d] = call_with_diagnostics (module, a);
  if (any (abs (d.ess - 1) > 1e-9) || any (abs (d.max_weight - 1) > 1e-9) || any (abs (d.loglik_se - 1) > 1e-9))
    error ('%s: a dominant draw does not give ess = 1, max_weight = 1, loglik_se = 1', module);
  end
end

% the Monte Carlo error shrinks like 1/sqrt(M): 64 times the draws, an
% eighth of the error (the median over 40 pairs; the total, estimated from
% 100 batches, is noisier)
Ms = [250 16000];
se = zeros (40, 2);
total = zeros (1, 2);
for k = 1:2
  c = small_random_case (11, 40, Ms(k));
  a = c.in_full;
  a{17} = 8; a{18} = 8;                 % noise variances: weights that vary less
  [~, d] = call_with_diagnostics ('mcsums_full', a);
  se(:,k) = d.loglik_se;
  total(k) = d.total_loglik_se;
end
ratio = median (se(:,1) ./ se(:,2));
if (ratio < 6.5 || ratio > 10 || total(1) / total(2) < 5 || total(1) / total(2) > 12)
  error ('loglik_se does not shrink like 1/sqrt(M): ratios %g (pairs) and %g (total), expected about 8', ...
         ratio, total(1) / total(2));
end

% an Inf data value removes its pair (zero weight in every draw): not
% counted, loglik -Inf, the floor in Lik, no share in the totals; a NaN one
% makes its pair NaN, which the sums take in, so it counts and the totals
% are NaN
c = small_random_case (5, 4, 30);
for q = 1:rows (modules)
  [module, field] = modules{q,:};
  a = c.(field);
  kept = find (isfinite (a{3}(2,:)), 1);
  a{3}(2,kept) = Inf;
  [out, d] = call_with_diagnostics (module, a);
  if (d.counted(2) || d.loglik(2) ~= -Inf || ~d.exact(2) || ~all (d.counted([1 3 4])) || ~isfinite (d.total_loglik))
    error ('%s: an Inf data value does not leave its pair out of the counted curves', module);
  end
  expect_close (d.total_loglik, sum (d.loglik([1 3 4])), 1e-15, [module ', total over the counted curves']);
  if (q < 3 && out{[15 10](q)}(2) ~= 2^-52)
    error ('%s: the pair with an Inf value has Lik %g', module, out{[15 10](q)}(2));
  end
  a{3}(2,kept) = NaN;
  [~, d] = call_with_diagnostics (module, a);
  if (~d.counted(2) || ~isnan (d.loglik(2)) || ~isnan (d.ess(2)) || ~isnan (d.total_loglik) || ~isnan (d.total_loglik_se))
    error ('%s: a NaN data value does not make its pair and the totals NaN', module);
  end
end

% the fields do not depend on the number of threads (37 curves in several
% lane blocks, 150 draws in batches of one and two)
saved = getenv ('WARPMC_NUM_THREADS');
restore = onCleanup (@() setenv ('WARPMC_NUM_THREADS', saved));
c = small_random_case (13, 37, 150);
for q = 1:rows (modules)
  [module, field] = modules{q,:};
  setenv ('WARPMC_NUM_THREADS', '1');
  [~, want] = call_with_diagnostics (module, c.(field));
  for threads = [2 3 8]
    setenv ('WARPMC_NUM_THREADS', sprintf ('%d', threads));
    [~, d] = call_with_diagnostics (module, c.(field));
    if (~isequaln (d, want))
      error ('%s: the diagnostics differ with %d threads', module, threads);
    end
  end
end

% mcpercurve's VVmc, the second moment of v on the pairs' weights, is the
% first output of the call with the roles of X and Y exchanged (the same
% weights, their two curves' factors taken in the other order: equal to
% rounding), with draws shared by the pairs or of each pair's own with log
% ratios, and zero slices for a pair with no weight (an Inf value)
swap = @(a) [a([2 1 4 3 6 5 8 7 10 9 12 11 14 13 16 15 18 17 20 19]), a(21:end)];
c = small_random_case (17, 37, 150);
a = c.in_percurve;
a{3}(5, find (isfinite (a{3}(5,:)), 1)) = Inf;
randn ('state', 8);
b = a;
b{11} = a{11}(:,1) + 0.2 * randn (rows (a{11}), 60, 37);
b{12} = a{12}(:,1) + 0.2 * randn (rows (a{12}), 60, 37);
b{21} = 0.3 * randn (60, 37);
cases = {a, 'shared draws'; b, 'draws of each pair''s own and LogR'};
for k = 1:rows (cases)
  [~, d] = call_with_diagnostics ('mcpercurve', cases{k,1});
  vv = call_module ('mcpercurve', swap (cases{k,1}));
  if (~isequal (size (d.VVmc), size (vv{1})) || max (abs (d.VVmc(:) - vv{1}(:))) > 1e-13 * max (abs (vv{1}(:))))
    error ('mcpercurve, %s: VVmc is not the second moment of the call with X and Y exchanged', cases{k,2});
  end
  if (any (any (d.VVmc(:,:,5))) || d.counted(5) || ~all (d.counted([1:4, 6:end])))
    error ('mcpercurve, %s: the pair with no weight does not get a zero VVmc slice', cases{k,2});
  end
  if (~isequal (d.VVmc, permute (d.VVmc, [2 1 3])))
    error ('mcpercurve, %s: VVmc has slices that are not symmetric', cases{k,2});
  end
end
