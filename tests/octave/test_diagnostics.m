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
