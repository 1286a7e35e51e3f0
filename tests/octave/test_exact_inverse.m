% The exact warping inverse through the modules (WARPMC_INVERSE): results
% other than the table's, the same bits for 1 and 4 threads, the aggregated
% sums running as the exact ones, the default restored by a reset, and a
% likelihood that varies smoothly with a warping coordinate where the
% table's is a step function.
1;

function restore_env (vars, values)
  for k = 1:numel (vars)
    setenv (vars{k}, values{k});
  end
end

vars = {'WARPMC_INVERSE', 'WARPMC_SUMS', 'WARPMC_NUM_THREADS', 'WARPMC_QUIET'};
saved = cellfun (@getenv, vars, 'UniformOutput', false);
restore = onCleanup (@() restore_env (vars, saved));
warpmc_options ('reset');
warpmc_options ('quiet', true);

c = small_random_case (11, 6, 50);
calls = {'mcsums_full', c.in_full; 'mcsums_base', c.in_base; 'mcpercurve', c.in_percurve};
for q = 1:rows (calls)
  [module, args] = calls{q, :};
  table = call_module (module, args);
  warpmc_options ('inverse', 'exact', 'threads', 1);
  one = call_module (module, args);
  warpmc_options ('threads', 4);
  four = call_module (module, args);
  if (~isequaln (one, four))
    error ('%s: exact inverse, 1 and 4 threads differ', module);
  end
  if (isequaln (one, table))
    error ('%s: the exact inverse gives the table''s results', module);
  end
  if (~strcmp (module, 'mcpercurve'))
    warpmc_options ('sums', 'aggregated');
    if (~isequaln (call_module (module, args), four))
      error ('%s: aggregated sums with the exact inverse are not the exact sums', module);
    end
  end
  warpmc_options ('reset');
  warpmc_options ('quiet', true);
  if (~isequaln (call_module (module, args), table))
    error ('%s: after a reset, not the table''s results', module);
  end
end

% One pair and one draw, its first warping innovation on X moved in small
% steps: the table's likelihood stays on plateaus (a warped point moves only
% when it crosses a table step), the exact one changes at every step. With
% A = 0 the innovation moves only the warping of X (sqSw is lower triangular).
in = c.in_full;
in{3} = in{3}(1, :);
in{4} = in{4}(1, :);
in{19} = zeros (size (in{19}));
KX = 2;
steps = linspace (-0.05, 0.05, 201);
lik = zeros (2, numel (steps));
modes = {'table', 'exact'};
for m = 1:2
  warpmc_options ('inverse', modes{m});
  for k = 1:numel (steps)
    in{11} = zeros (size (in{11}, 1), 1);
    in{12} = zeros (size (in{12}, 1), 1);
    in{11}(KX + 1) = steps(k);
    out = call_module ('mcsums_full', in);
    lik(m, k) = out{15};
  end
end
flat = mean (diff (lik, 1, 2) == 0, 2);
if (~(flat(1) > 0.5))
  error ('table inverse: only %.0f%% of the steps leave the likelihood unchanged', 100 * flat(1));
end
if (flat(2) ~= 0)
  error ('exact inverse: %.0f%% of the steps leave the likelihood unchanged', 100 * flat(2));
end
% Smooth: second differences small against first ones (no jumps).
d1 = diff (lik(2, :));
d2 = diff (lik(2, :), 2);
if (max (abs (d2)) > 0.1 * max (abs (d1)))
  error ('exact inverse: the likelihood jumps (second difference %g, first %g)', max (abs (d2)), max (abs (d1)));
end
warpmc_options ('reset');
