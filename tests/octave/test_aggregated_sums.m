% The aggregated summation mode through the host switch WARPMC_SUMS: on every
% golden case and on a larger case, mcsums_full and mcsums_base give Lik, Ew,
% Ev, the residual sums and the diagnostics of the exact mode bit for bit and
% the other outputs within 1e-11 normwise; the same results for 1 and 4
% threads; any other value of the switch is an error that names it, and
% mcpercurve is unchanged.
1;

function restore_settings (sums, threads)
  setenv ('WARPMC_SUMS', sums);
  setenv ('WARPMC_NUM_THREADS', threads);
end

function out = with_sums (mode, module, args)
  setenv ('WARPMC_SUMS', mode);
  out = call_module (module, args);
end

saved_sums = getenv ('WARPMC_SUMS');
saved_threads = getenv ('WARPMC_NUM_THREADS');
restore = onCleanup (@() restore_settings (saved_sums, saved_threads));

% Outputs given bit for bit: Lik, Ew, Ev and SumRSSx, SumRSSy.
exact_bits = struct ('mcsums_full', [7 12 15 16 17], 'mcsums_base', [6 9 10 11 12]);

cases = warpmc_case ();
typical = warpmc_case ('typical');
big = typical.in_full;
randn ('state', 5);
big{3} = repmat (big{3}, 6, 1) + 0.05 * randn (6 * rows (big{3}), columns (big{3}));
big{4} = repmat (big{4}, 6, 1) + 0.05 * randn (6 * rows (big{4}), columns (big{4}));
big{11} = randn (rows (big{11}), 100);
big{12} = randn (rows (big{12}), 100);
big_base = typical.in_base;
big_base([3 4 11 12]) = big([3 4 11 12]);
big_base{11} = randn (rows (typical.in_base{11}), 100);
big_base{12} = randn (rows (typical.in_base{12}), 100);

setenv ('WARPMC_NUM_THREADS', '4');
for k = 0:numel (cases)
  if (k == 0)
    name = 'enlarged typical';
    inputs = struct ('mcsums_full', {big}, 'mcsums_base', {big_base});
  else
    name = cases{k};
    c = warpmc_case (name);
    inputs = struct ('mcsums_full', {c.in_full}, 'mcsums_base', {c.in_base});
  end
  for module = {'mcsums_full', 'mcsums_base'}
    m = module{1};
    label = sprintf ('%s, %s', name, m);
    e = with_sums ('exact', m, inputs.(m));
    a = with_sums ('aggregated', m, inputs.(m));
    for j = 1:numel (e)
      if (any (j == exact_bits.(m)))
        if (~isequaln (a{j}, e{j}))
          error ('%s: output %d differs from the exact mode', label, j);
        end
      else
        expect_close (a{j}, e{j}, 1e-11, sprintf ('%s, output %d', label, j));
      end
    end
    % Unset and empty mean the exact mode.
    setenv ('WARPMC_SUMS', '');
    if (~isequaln (call_module (m, inputs.(m)), e))
      error ('%s: an empty WARPMC_SUMS is not the exact mode', label);
    end
    if (k == 0)
      % The diagnostics: the exact mode's, the joint sums to rounding.
      setenv ('WARPMC_SUMS', 'exact');
      [~, de] = call_with_diagnostics (m, inputs.(m));
      setenv ('WARPMC_SUMS', 'aggregated');
      [~, da] = call_with_diagnostics (m, inputs.(m));
      for f = fieldnames (de)'
        if (strncmp (f{1}, 'SumBBW', 6))
          expect_close (da.(f{1}), de.(f{1}), 1e-11, sprintf ('%s, %s', label, f{1}));
        elseif (~isequaln (da.(f{1}), de.(f{1})))
          error ('%s: diagnostics field %s differs from the exact mode', label, f{1});
        end
      end
      setenv ('WARPMC_NUM_THREADS', '1');
      one = with_sums ('aggregated', m, inputs.(m));
      setenv ('WARPMC_NUM_THREADS', '4');
      if (~isequaln (one, a))
        error ('%s: 1 and 4 threads differ in the aggregated mode', label);
      end
    end
  end
end

setenv ('WARPMC_SUMS', 'Aggregate');
msg = 'WARPMC_SUMS is "Aggregate": it must be exact or aggregated.';
expect_error (@() call_module ('mcsums_full', typical.in_full), msg, 'mcsums_full, bad switch');
expect_error (@() call_module ('mcsums_base', typical.in_base), msg, 'mcsums_base, bad switch');
expect_error (@() call_module ('mcpercurve', typical.in_percurve), msg, 'mcpercurve, bad switch');
want = with_sums ('exact', 'mcpercurve', typical.in_percurve);
if (~isequaln (with_sums ('aggregated', 'mcpercurve', typical.in_percurve), want))
  error ('mcpercurve: the switch changed its results');
end
