% Many calls that succeed and many that fail, on every path (a failing count
% check, a failing class check, a failing check after the inputs were read,
% a core that fails after the outputs exist, outputs refused as too large for
% memory, outputs the host fails to allocate), leave the resident memory of the process where it was: whatever
% a call takes, it gives back.  After a warm-up, the resident size may not
% grow by more than a bound far below what a leak of one call's outputs or
% work arrays would add up to over the loop.
1;

function kb = resident_kb ()
  status = fileread ('/proc/self/status');
  kb = str2double (regexp (status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end

function gib = address_space_gib ()
  % what this process may still map under the soft limit of its address
  % space (Inf when unlimited)
  limit = regexp (fileread ('/proc/self/limits'), 'Max address space\s+(\S+)', 'tokens', 'once'){1};
  mapped = str2double (regexp (fileread ('/proc/self/status'), 'VmSize:\s*(\d+)', 'tokens', 'once'){1});
  gib = (str2double (limit) - 1024 * mapped) / 2^30;
  if (isnan (gib))
    gib = Inf;
  end
end

function calls = call_kinds (c, module, field, nout, tau, s2x)
  % {inputs, outputs asked for, expected to succeed} for each path
  a = c.(field);
  reversed = a; reversed{tau} = reversed{tau}(end:-1:1);
  bad_variance = a; bad_variance{s2x} = -1;
  bad_class = a; bad_class{3} = single (bad_class{3});
  % outputs of terabytes: a million spline coefficients (only the length of
  % NKSV counts, so it holds no elements)
  huge = a; huge{13} = zeros (1e6, 1); huge{7} = zeros (0, 1e6 - max (size (a{9})));
  if (strcmp (module, 'mcsums_full'))
    huge{15} = zeros (1e6, columns (a{15}));
  elseif (strcmp (module, 'mcpercurve'))
    huge = a; huge{15} = zeros (numel (a{13}), 30000); huge{11} = zeros (30000 + numel (a{tau}), columns (a{11}));
  end
  calls = {a, nout, true; a, nout - 1, false; bad_class, nout, false; bad_variance, nout, false; ...
           reversed, nout, false; huge, nout, false};
  if (~strcmp (module, 'mcpercurve') && address_space_gib () < 7)
    % outputs of 8 GiB, which the host fails to allocate when the process may
    % not take that much (CTest runs this with 6 GiB of room under ulimit -v)
    beyond = a; beyond{13} = zeros (32768, 1); beyond{7} = zeros (0, 32768 - max (size (a{9})));
    if (strcmp (module, 'mcsums_full'))
      beyond{15} = zeros (32768, columns (a{15}));
    end
    calls(end+1,:) = {beyond, nout, false};
  end
end

% module, inputs, outputs, where TAUX0 and S2X go
modules = {'mcsums_full', 'in_full', 17, 25, 17; 'mcsums_base', 'in_base', 12, 23, 15; ...
           'mcpercurve', 'in_percurve', 2, 19, 17};
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', 'octave'));
% N = 400 curves, so that the outputs of one call are large enough to matter
c = small_random_case (5, 400, 12);
if (address_space_gib () >= 7)
  skip_or_fail (['test_memory_flat: the address space is not limited below 7 GiB (ulimit -v did not ' ...
                 'take), so the failing allocation of the host is not tried']);
end
kinds = cell (0, 4);
for q = 1:rows (modules)
  k = call_kinds (c, modules{q,:});
  kinds = [kinds; [repmat(modules(q,1), rows (k), 1), k]];
end

function run_all (kinds)
  for k = 1:rows (kinds)
    [module, a, nout, ok] = kinds{k,:};
    o = cell (1, nout);
    try
      [o{:}] = feval (module, a{:});
      succeeded = true;
    catch
      succeeded = false;
    end
    if (succeeded ~= ok)
      error ('%s, call kind %d: succeeded = %d, expected %d', module, k, succeeded, ok);
    end
  end
end

for warmup = 1:30
  run_all (kinds);
end
before = resident_kb ();
loops = 400;
for loop = 1:loops
  run_all (kinds);
end
growth = resident_kb () - before;
bound = 16 * 1024;   % kB
% (on standard error: standard output holds the modules' lines)
fprintf (stderr, 'resident memory: %d kB before, %+d kB after %d calls\n', before, growth, loops * rows (kinds));
if (growth > bound)
  error ('resident memory grew by %d kB over %d calls (bound %d kB)', growth, loops * rows (kinds), bound);
end
