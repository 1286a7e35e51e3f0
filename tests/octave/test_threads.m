% The results do not depend on the number of threads (WARPMC_NUM_THREADS,
% read at every call): bit for bit the same as with one thread, on a case
% large enough to be shared out, on one with few curves and many draws (the
% per-curve work spread over the draws) and on one weighted on the log scale.
1;

function a = enlarged (a, N, M, seed)
  % the case with its curves repeated and perturbed up to N, and M fresh draws
  randn ('state', seed);
  reps = ceil (N / rows (a{3}));
  a{3} = repmat (a{3}, reps, 1)(1:N,:);
  a{4} = repmat (a{4}, reps, 1)(1:N,:);
  a{3} = a{3} + 0.05 * randn (size (a{3}));
  a{4} = a{4} + 0.05 * randn (size (a{4}));
  a{11} = randn (rows (a{11}), M);
  a{12} = randn (rows (a{12}), M);
end

saved = getenv ('WARPMC_NUM_THREADS');
restore = onCleanup (@() setenv ('WARPMC_NUM_THREADS', saved));
typical = warpmc_case ('typical');
under = warpmc_case ('units_underflow');
big = struct ('in_full', {enlarged(typical.in_full, 37, 150, 1)}, ...
              'in_base', {enlarged(typical.in_base, 37, 150, 2)});
% mcpercurve takes its draws as they stand: reuse the valid ones of the case
p = typical.in_percurve;
pick = mod (0:149, columns (p{11})) + 1;
p{3} = big.in_full{3}; p{4} = big.in_full{4};
p{11} = p{11}(:,pick); p{12} = p{12}(:,pick);
big.in_percurve = p;
few = struct ('in_full', {enlarged(typical.in_full, 11, 3000, 3)}, ...
              'in_base', {enlarged(typical.in_base, 11, 3000, 4)});
p = typical.in_percurve;
pick = mod (0:2999, columns (p{11})) + 1;
p{3} = few.in_full{3}; p{4} = few.in_full{4};
p{11} = p{11}(:,pick); p{12} = p{12}(:,pick);
few.in_percurve = p;

for t = {'mcsums_full', 'in_full'; 'mcsums_base', 'in_base'; 'mcpercurve', 'in_percurve'}'
  [module, field] = t{:};
  for cs = {'enlarged typical', big; 'few curves, many draws', few; 'units_underflow', under}'
    a = cs{2}.(field);
    setenv ('WARPMC_NUM_THREADS', '1');
    want = call_module (module, a);
    for threads = unique ([4 3 2 8 nproc()], 'stable')
      setenv ('WARPMC_NUM_THREADS', sprintf ('%d', threads));
      if (~isequaln (call_module (module, a), want))
        error ('%s, %s: %d threads give other results than 1 thread', module, cs{1}, threads);
      end
    end
  end
end
