% warpmc_options and the environment variables it sets: values set, read
% back, printed, reset and refused (by the function, and by every module when
% the variable itself is malformed); a thread count the system cannot start
% fails with a clear error, and a smaller one then gives the same results.
1;

function restore_env (vars, values)
  for k = 1:numel (vars)
    setenv (vars{k}, values{k});
  end
end

vars = {'WARPMC_NUM_THREADS', 'WARPMC_QUIET', 'WARPMC_PROGRESS', 'WARPMC_SUMS', 'WARPMC_INVERSE'};
saved = cellfun (@getenv, vars, 'UniformOutput', false);
restore = onCleanup (@() restore_env (vars, saved));
defaults = struct ('threads', [], 'quiet', false, 'progress', 'off', 'sums', 'exact', 'inverse', 'table');

% Defaults, and every variable unset after a reset.
warpmc_options ('threads', 3, 'quiet', true);
o = warpmc_options ('reset');
if (~isequal (o, defaults) || ~isequal (warpmc_options (), defaults))
  error ('reset: the settings are not the defaults');
end
if (~all (cellfun (@isempty, cellfun (@getenv, vars, 'UniformOutput', false))))
  error ('reset: a variable is still set');
end

% Set, then read back from the function and from the environment.
%   arguments, field, value read back, variable, its text
set_cases = {
  {'threads', 4},            'threads',  4,      'WARPMC_NUM_THREADS', '4'
  {'THREADS', int8(2)},      'threads',  2,      'WARPMC_NUM_THREADS', '2'
  {'threads', 1024},         'threads',  1024,   'WARPMC_NUM_THREADS', '1024'
  {'quiet', true},           'quiet',    true,   'WARPMC_QUIET',       '1'
  {'Quiet', 0},              'quiet',    false,  'WARPMC_QUIET',       '0'
  {'progress', 'ON'},        'progress', 'on',   'WARPMC_PROGRESS',    'on'
  {'progress', true},        'progress', 'on',   'WARPMC_PROGRESS',    'on'
  {'progress', false},       'progress', 'off',  'WARPMC_PROGRESS',    'off'
  {'progress', 2.5},         'progress', 2.5,    'WARPMC_PROGRESS',    '2.5'
  {'progress', 0},           'progress', 0,      'WARPMC_PROGRESS',    '0'
  {'sums', 'Exact'},         'sums',     'exact', 'WARPMC_SUMS',       'exact'
  {'sums', 'aggregated'},    'sums',     'aggregated', 'WARPMC_SUMS',  'aggregated'
  {'inverse', 'Exact'},      'inverse',  'exact', 'WARPMC_INVERSE',    'exact'
  {'inverse', 'table'},      'inverse',  'table', 'WARPMC_INVERSE',    'table'
};
for k = 1:rows (set_cases)
  [args, field, value, var, text] = set_cases{k, :};
  warpmc_options ('reset');
  o = warpmc_options (args{:});
  want = defaults;
  want.(field) = value;
  if (~isequal (o, want) || ~isequal (warpmc_options (), want) || ~strcmp (getenv (var), text))
    error ('set %s: read back %s, %s is "%s"', disp (args), disp (o), var, getenv (var));
  end
end

% Several at once, a struct round trip, [] back to the default of one.
warpmc_options ('reset');
warpmc_options ('threads', 2, 'quiet', true, 'progress', 5);
s = warpmc_options ();
warpmc_options ('reset');
warpmc_options (s);
if (~isequal (warpmc_options (), s) || ~isequal (s, struct ('threads', 2, 'quiet', true, 'progress', 5, 'sums', 'exact', 'inverse', 'table')))
  error ('struct round trip: %s', disp (warpmc_options ()));
end
o = warpmc_options ('threads', []);
if (~isempty (o.threads) || ~isempty (getenv ('WARPMC_NUM_THREADS')) || ~o.quiet)
  error ('threads [] did not return threads alone to the default');
end
[~, env] = warpmc_options ();
if (~isequal (env(:, 1)', vars) || ~strcmp (env{2, 2}, '1') || ~isempty (env{1, 2}))
  error ('the environment output is wrong: %s', disp (env));
end
% Printed when called without an output (and only then).
text = evalc ('warpmc_options');
if (isempty (strfind (text, 'quiet')) || isempty (strfind (text, 'WARPMC_QUIET')) || ...
    isempty (regexp (text, 'progress\s+after 5 s', 'once')))
  error ('printed settings: "%s"', text);
end
if (~isempty (evalc ('warpmc_options (''quiet'', true);')))
  error ('setting a value prints something');
end

% Refused by the function, naming the setting and the value; a refused call
% changes nothing, not even the settings before the bad one.
warpmc_options ('reset');
bad_calls = {
  {'threads', 0},          'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not 0.'
  {'threads', -2},         'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not -2.'
  {'threads', 2.5},        'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not 2.5.'
  {'threads', 1e9},        'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not 1000000000.'
  {'threads', NaN},        'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not NaN.'
  {'threads', '4'},        'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not ''4''.'
  {'threads', [2 3]},      'threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not a double of size [1 2].'
  {'quiet', 2},            'quiet must be true or false, not 2.'
  {'quiet', 'yes'},        'quiet must be true or false, not ''yes''.'
  {'progress', -1},        'progress must be ''off'', ''on'' or a number of seconds from 0 to 1e6, not -1.'
  {'progress', 'soon'},    'progress must be ''off'', ''on'' or a number of seconds from 0 to 1e6, not ''soon''.'
  {'progress', Inf},       'progress must be ''off'', ''on'' or a number of seconds from 0 to 1e6, not Inf.'
  {'sums', 'fast'},        'sums must be ''exact'' or ''aggregated'', not ''fast''.'
  {'inverse', 'fine'},     'inverse must be ''table'' or ''exact'', not ''fine''.'
  {'color', 1},            'unknown option ''color'' (known: threads, quiet, progress, sums, inverse)'
  {'quiet'},               'settings come in name-value pairs (or ''reset'', or a struct).'
};
for k = 1:rows (bad_calls)
  args = [{'threads', 3}, bad_calls{k, 1}];
  expect_error (@() warpmc_options (args{:}), bad_calls{k, 2}, sprintf ('warpmc_options %s', disp (args)));
  if (~isequal (warpmc_options (), defaults))
    error ('warpmc_options %s: a refused call changed the settings', disp (args));
  end
end

% Malformed variables: every module refuses the call with the variable and
% its value, and so does warpmc_options when it reads them. None is replaced
% by a default.
c = small_random_case (3, 5, 4);
calls = {'mcsums_full', c.in_full; 'mcsums_base', c.in_base; 'mcpercurve', c.in_percurve};
threads_msg = 'the number of threads must be a whole number from 1 to 1024.';
progress_msg = 'it must be off, on or a number of seconds (such as 2 or 0.5).';
bad_env = {
  'WARPMC_NUM_THREADS', 'abc',   threads_msg
  'WARPMC_NUM_THREADS', '4x',    threads_msg
  'WARPMC_NUM_THREADS', '1e9',   threads_msg
  'WARPMC_NUM_THREADS', '4 ',    threads_msg
  'WARPMC_NUM_THREADS', ' 4',    threads_msg
  'WARPMC_NUM_THREADS', '0',     threads_msg
  'WARPMC_NUM_THREADS', '-3',    threads_msg
  'WARPMC_NUM_THREADS', '+4',    threads_msg
  'WARPMC_NUM_THREADS', '1025',  threads_msg
  'WARPMC_NUM_THREADS', '99999999999999999999', threads_msg
  'WARPMC_QUIET',       'true',  'it must be 0 or 1.'
  'WARPMC_QUIET',       '2',     'it must be 0 or 1.'
  'WARPMC_PROGRESS',    '-1',    progress_msg
  'WARPMC_PROGRESS',    'ON',    progress_msg
  'WARPMC_PROGRESS',    '1e3',   progress_msg
  'WARPMC_PROGRESS',    '.',     progress_msg
  'WARPMC_SUMS',        'Exact', 'it must be exact or aggregated.'
  'WARPMC_INVERSE',     'Exact', 'it must be table or exact.'
};
for k = 1:rows (bad_env)
  [var, value, why] = bad_env{k, :};
  warpmc_options ('reset');
  setenv (var, value);
  want = sprintf ('%s is "%s": %s', var, value, why);
  for q = 1:rows (calls)
    expect_error (@() call_module (calls{q, 1}, calls{q, 2}), want, sprintf ('%s with %s="%s"', calls{q, 1}, var, value));
  end
  expect_error (@() warpmc_options (), want, sprintf ('warpmc_options with %s="%s"', var, value));
end
warpmc_options ('reset');

% Well-formed variables give the results of the defaults, bit for bit.
want = call_module ('mcsums_full', c.in_full);
good_env = {'WARPMC_NUM_THREADS', '004'; 'WARPMC_NUM_THREADS', '64'; 'WARPMC_QUIET', '0'; ...
            'WARPMC_PROGRESS', '0.5'; 'WARPMC_PROGRESS', '10'; 'WARPMC_SUMS', 'exact'; 'WARPMC_SUMS', ''; ...
            'WARPMC_INVERSE', 'table'; 'WARPMC_INVERSE', ''};
for k = 1:rows (good_env)
  warpmc_options ('reset');
  setenv (good_env{k, :});
  if (~isequaln (call_module ('mcsums_full', c.in_full), want))
    error ('%s="%s": other results than with the defaults', good_env{k, :});
  end
end
warpmc_options ('reset');
% A malformed variable already in the environment refuses a call that sets
% the other settings, and the refused call changes nothing; 'reset' mends it.
vars = {'WARPMC_NUM_THREADS', 'WARPMC_QUIET', 'WARPMC_PROGRESS', 'WARPMC_SUMS'};
malformed = {'WARPMC_SUMS', 'fast', 'quiet', true, 'it must be exact or aggregated.'
             'WARPMC_NUM_THREADS', '0', 'sums', 'aggregated', ...
             'the number of threads must be a whole number from 1 to 1024.'};
for r = 1:rows (malformed)
  warpmc_options ('reset');
  setenv (malformed{r, 1}, malformed{r, 2});
  before = cellfun (@getenv, vars, 'UniformOutput', false);
  expect_error (@() warpmc_options (malformed{r, 3}, malformed{r, 4}), ...
                sprintf ('%s is "%s": %s', malformed{r, 1}, malformed{r, 2}, malformed{r, 5}), ...
                ['a malformed ' malformed{r, 1} ' in the environment']);
  after = cellfun (@getenv, vars, 'UniformOutput', false);
  assert (isequal (after, before), 'a call refused for a malformed %s changed the environment', malformed{r, 1});
end
warpmc_options ('reset');
assert (all (cellfun (@isempty, cellfun (@getenv, vars, 'UniformOutput', false))), 'reset left a setting');

% The aggregated mode runs (test_aggregated_sums compares it with the exact mode).
warpmc_options ('sums', 'aggregated');
call_module ('mcsums_full', c.in_full);
warpmc_options ('reset');

% 1024 threads where the address space holds the stacks of far fewer (1.3 GB
% beyond what the child maps once started, which depends on the BLAS, against
% 2 GB for 2 MiB stacks): a clear error, not the system's "Resource
% temporarily unavailable" nor an "Out of memory"; in the same session, fewer
% threads then give the results.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', 'hostile'));
big = small_random_case (4, 300, 2000);
warpmc_options ('threads', 1, 'quiet', true);
want = call_module ('mcsums_full', big.in_full);
warpmc_options ('reset');
data = [tempname() '.mat'];
got_file = [tempname() '.mat'];
args = big.in_full;
save ('-binary', data, 'args');
script = sprintf (['addpath (''%s''); load (''%s''); o = cell (1, 17); ' ...
                   'warpmc_options (''threads'', 1024, ''quiet'', true); ' ...
                   'try, [o{:}] = mcsums_full (args{:}); msg = ''''; catch err, msg = err.message; end; ' ...
                   'warpmc_options (''threads'', 4); [o{:}] = mcsums_full (args{:}); ' ...
                   'save (''-binary'', ''%s'', ''o'', ''msg'');'], ...
                  fileparts (which ('mcsums_full')), data, got_file);
[status, out] = system (sprintf (['ulimit -v %d; octave-cli --no-history --norc --quiet ' ...
                                  '--eval "%s" 2>&1'], startup_kib ('octave-cli') + 1300000, script));
if (status ~= 0)
  error ('1024 threads in 1.3 GB of address space: the child failed (%d): %s', status, out);
end
got = load (got_file);
delete (data);
delete (got_file);
pattern = ['^mcsums_full: The system could not start 1024 threads \(it started \d+\): ' ...
           'ask for fewer threads\.$'];
if (isempty (regexp (got.msg, pattern, 'once')))
  error ('1024 threads in 1.3 GB of address space: "%s"', got.msg);
end
if (~isequaln (got.o, want))
  error ('4 threads after 1024 failed to start: other results than one thread');
end
