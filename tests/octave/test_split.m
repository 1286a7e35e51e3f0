% mcsums_split against one call of each module: the sums over curves up to
% rounding, the per-curve outputs bit for bit, whatever the cut into chunks;
% on the backends of this Octave (a plain loop, parfor, and parcellfun of the
% parallel package when it is installed), and in a child octave that does not
% see the parallel package. The cluster backend is tested against real servers
% by tests/package/test_cluster.sh.
1;

function n = outputs (module)
  n = numel (module_table ().(module).outputs);
end

function out = split (module, a, varargin)
  out = cell (1, outputs (module));
  [out{:}] = mcsums_split (module, a, varargin{:});
end

function msg = error_of (f)
  msg = '';
  try
    f ();
  catch err
    msg = err.message;
  end
end

modules = {'mcsums_full', 'in_full'; 'mcsums_base', 'in_base'; 'mcpercurve', 'in_percurve'};
names = warpmc_case ();
cases = cell (numel (names) + 1, 2);
for k = 1:numel (names)
  cases(k,:) = {names{k}, warpmc_case(names{k})};
end
cases(end,:) = {'random, 23 curves', small_random_case(11, 23, 40)};
have_parallel = ~isempty (pkg ('list', 'parallel'));
if (have_parallel)
  pkg load parallel
else
  skip_or_fail ('test_split: octave-parallel is not installed, so the parcellfun backend is not tested');
end

for c = 1:rows (cases)
  for m = 1:rows (modules)
    [module, field] = modules{m,:};
    a = cases{c,2}.(field);
    N = rows (a{3});
    label = sprintf ('%s, %s', cases{c,1}, module);
    want = call_module (module, a);
    if (~isequaln (split (module, a, 'Backend', 'sequential', 'Chunks', 1), want))
      error ('%s: one chunk differs from one call', label);
    end
    for K = unique ([2, 5, N, N + 3])
      got = split (module, a, 'Backend', 'sequential', 'Chunks', K);
      expect_split (module, got, want, sprintf ('%s, %d chunks', label, K));
    end
    if (c == 1 || c == rows (cases))
      expect_split (module, split (module, a, 'Backend', 'parfor', 'Chunks', 4), want, ...
                    [label ', parfor']);
      if (have_parallel)
        got = split (module, a, 'Backend', 'parcellfun', 'Workers', 2, 'Chunks', 5);
        expect_split (module, got, want, [label ', parcellfun']);
        expect_split (module, split (module, a, 'Workers', 3), want, [label ', auto']);
      end
    end
  end
end

% Fewer outputs than the module has: the first ones.
a = cases{1,2}.in_full;
want = call_module ('mcsums_full', a);
[o1, o2] = mcsums_split ('mcsums_full', a, 'Backend', 'sequential', 'Chunks', 3);
expect_split ('mcsums_full', {o1, o2}, want(1:2), 'two outputs');

% Rows of X and Y that do not match are the module's error, not a cut of Y.
b = a;
b{4} = b{4}(1:end-1,:);
msg = error_of (@() split ('mcsums_full', b, 'Backend', 'sequential', 'Chunks', 2));
if (isempty (strfind (msg, '#Rows(Y) must be equal to #rows(X).')))
  error ('rows of X and Y that differ: "%s"', msg);
end

% A chunk that fails on a worker ends the call with the module's message.
b = a;
b{17} = -1;
direct = error_of (@() call_module ('mcsums_full', b));
backends = {'sequential'};
if (have_parallel)
  backends{end+1} = 'parcellfun';
end
for be = backends
  msg = error_of (@() split ('mcsums_full', b, 'Backend', be{1}, 'Chunks', 2));
  if (isempty (direct) || ~strcmp (msg, direct))
    error ('failing chunk, %s: "%s", expected "%s"', be{1}, msg, direct);
  end
end

% Wrong uses.
expect_error (@() mcsums_split ('mcsums_full', a(1:25)), ...
              'mcsums_full takes 26 inputs; IN must be a cell array of 26.', '25 inputs');
expect_error (@() mcsums_split ('mcsums', a), ...
              'MODULE must be ''mcsums_full'', ''mcsums_base'' or ''mcpercurve''.', 'module name');
expect_error (@() mcsums_split ('mcsums_full', a, 'Backend', 'mpi'), 'unknown backend ''mpi''.', 'backend');
expect_error (@() mcsums_split ('mcsums_full', a, 'Chunks', 0), '''Chunks'' is a positive integer.', 'chunks');
if (have_parallel)
  expect_error (@() mcsums_split ('mcsums_full', a, 'Backend', 'netcellfun'), ...
                'the netcellfun backend needs ''Connections'' (from pconnect).', 'no connections');
end

% Without the parallel package: in a child octave whose package lists are
% empty, the default backend is a plain loop that agrees with one call, and
% the parallel backends say what they need.
here = fileparts (mfilename ('fullpath'));
base = tempname ();
script = [base '.m'];
cleanup = onCleanup (@() delete (script));
q = @(s) ['''' strrep(s, '''', '''''') ''''];
fid = fopen (script, 'w');
fprintf (fid, 'addpath (%s); addpath (%s);\n', q (fileparts (which ('mcsums_split'))), q (here));
fprintf (fid, 'pkg (''global_list'', %s); pkg (''local_list'', %s);\n', q ([base '.none1']), q ([base '.none2']));
fprintf (fid, 'assert (isempty (pkg (''list'', ''parallel'')) && ~exist (''parcellfun''));\n');
fprintf (fid, 'a = load (%s).in_full;\n', q (fullfile (getenv ('WARPMC_TEST_DATA'), 'typical.mat')));
fprintf (fid, 'want = cell (1, 17); [want{:}] = mcsums_full (a{:});\n');
fprintf (fid, 'got = cell (1, 17); [got{:}] = mcsums_split (''mcsums_full'', a, ''Chunks'', 4);\n');
fprintf (fid, 'expect_close (got(1:14), want(1:14), 1e-12, ''no parallel package'');\n');
fprintf (fid, 'assert (isequal (got(15:17), want(15:17)));\n');
fprintf (fid, 'for be = {''parcellfun'', ''netcellfun''}\n');
fprintf (fid, ['  expect_error (@() mcsums_split (''mcsums_full'', a, ''Backend'', be{1}), ' ...
               '[''the '' be{1} '' backend needs Octave''''s parallel package (pkg install -forge parallel, ' ...
               'or the Debian package octave-parallel).''], be{1});\n']);
fprintf (fid, 'end\n');
fclose (fid);
octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
if (~exist (octave, 'file'))
  octave = 'octave-cli';
end
[status, out] = system (sprintf ('"%s" --no-history --norc --quiet "%s" 2>&1', octave, script));
if (status ~= 0)
  error ('without the parallel package: the child octave failed (status %d):\n%s', status, ...
         strjoin (regexp (out, '[^\n]*[^0\s][^\n]*', 'match'), "\n"));
end

% The diagnostics output: per-curve fields and the total log likelihood
% (added over the counted pairs in curve order) as one call's, bit for bit,
% the sums to rounding, and the total's standard error bounded by the sum of
% the chunks' (equal for one chunk).
for m = 1:rows (modules)
  [module, field] = modules{m,:};
  a = cases{end,2}.(field);
  n = outputs (module) + 1;
  want = call_module (module, a, n);
  backends = {'sequential', 5; 'sequential', 1};
  if (have_parallel)
    backends(end+1,:) = {'parcellfun', 3};
  end
  for b = 1:rows (backends)
    label = sprintf ('%s diagnostics, %s, %d chunks', module, backends{b,:});
    got = cell (1, n);
    [got{:}] = mcsums_split (module, a, 'Backend', backends{b,1}, 'Chunks', backends{b,2}, 'Workers', 2);
    expect_split (module, got(1:end-1), want(1:end-1), label);
    d = got{end}; e = want{end};
    if (~isequal (fieldnames (d), fieldnames (e)))
      error ('%s: the fields differ from one call''s', label);
    end
    for f = fieldnames (e)'
      if (strncmp (f{1}, 'Sum', 3))
        expect_close (d.(f{1}), e.(f{1}), 1e-12, [label ', ' f{1}]);
      elseif (strcmp (f{1}, 'total_loglik_se'))
        if (d.(f{1}) < e.(f{1}) * (1 - 1e-12) || (backends{b,2} == 1 && d.(f{1}) ~= e.(f{1})))
          error ('%s: total_loglik_se %.17g against one call''s %.17g', label, d.(f{1}), e.(f{1}));
        end
      elseif (~isequaln (d.(f{1}), e.(f{1})))
        error ('%s: per-curve field %s differs from one call', label, f{1});
      end
    end
  end
end
% Inputs beyond the module's usual ones go to the module, which judges them.
a = cases{end,2}.in_full;
b = [a, {zeros(columns (a{11}), rows (a{3}))}];
direct = error_of (@() call_module ('mcsums_full', b));
msg = error_of (@() split ('mcsums_full', b, 'Backend', 'sequential', 'Chunks', 3));
if (~strcmp (msg, direct))
  error ('an extra input: "%s", expected the module''s "%s"', msg, direct);
end

% Settings changed between two splits reach the parallel package's workers,
% which it keeps from one call to the next: a split in the aggregated mode
% has the sums of the aggregated mode and a later one in the exact mode
% those of the exact mode, whatever the workers ran before; and a worker
% that wrote the spline routine's lines writes none once quiet is set (in a
% child octave, whose standard output the workers share).
if (have_parallel)
  saved = warpmc_options ();
  restore_options = onCleanup (@() warpmc_options (saved));
  a = cases{end,2}.in_full;
  sums = struct ();
  for mode = {'exact', 'aggregated'}
    warpmc_options ('sums', mode{1});
    sums.(mode{1}) = split ('mcsums_full', a, 'Backend', 'sequential', 'Chunks', 2);
  end
  if (isequal (sums.exact{1}, sums.aggregated{1}))
    error ('settings between splits: the two modes give the same sums, so the case shows nothing');
  end
  for mode = {'exact', 'aggregated', 'exact', 'aggregated'}
    warpmc_options ('sums', mode{1});
    got = split ('mcsums_full', a, 'Backend', 'parcellfun', 'Workers', 2, 'Chunks', 2);
    if (~isequal (got, sums.(mode{1})))
      error ('settings between splits: a parcellfun split in the %s mode differs from the sequential one', mode{1});
    end
  end
  clear restore_options
  script = [base '_quiet.m'];
  cleanup_quiet = onCleanup (@() delete (script));
  child = {sprintf('addpath (%s); addpath (%s); pkg load parallel;', q (fileparts (which ('mcsums_split'))), q (here)), ...
           'a = small_random_case (3, 6, 5).in_base; o = cell (1, 12);', ...
           'for quiet = [0 1 0]', ...
           '  warpmc_options (''quiet'', quiet); printf (''split, quiet %d\n'', quiet); fflush (stdout);', ...
           '  [o{:}] = mcsums_split (''mcsums_base'', a, ''Backend'', ''parcellfun'', ''Workers'', 2, ''Chunks'', 2);', ...
           'end'};
  fid = fopen (script, 'w');
  fprintf (fid, '%s\n', child{:});
  fclose (fid);
  [status, out] = system (sprintf ('"%s" --no-history --norc --quiet "%s" 2>&1', octave, script));
  parts = regexp (out, 'split, quiet \d\n', 'split');
  lines = cellfun (@(t) numel (regexp (t, '^ *0$', 'lineanchors')), parts);
  % Two chunks of 5 draws, two lines per draw: 20 lines, then none, then 20.
  if (status ~= 0 || ~isequal (lines, [0 20 0 20]))
    error ('quiet between splits: %s lines of 0 per split (status %d):\n%s', mat2str (lines), status, out);
  end
end

% Draws of their own per curve pair (a third dimension of one slice per
% pair) and a last input of log importance ratios (M x N) are cut with the
% curves: the split is one call's, and with independent draws per pair the
% total's standard error is one call's too. A module that does not take
% them refuses them with its own message, and so does the split.
a = cases{end,2}.in_full;
N = rows (a{3}); M = columns (a{11});
randn ('state', 21);
b = a;
b{11} = repmat (a{11}, [1 1 N]) + 0.1 * randn ([size(a{11}), N]);
b{12} = repmat (a{12}, [1 1 N]) + 0.1 * randn ([size(a{12}), N]);
b{end+1} = 0.2 * randn (M, N);
direct = error_of (@() call_module ('mcsums_full', b, 18));
if (isempty (direct))
  want = call_module ('mcsums_full', b, 18);
  got = cell (1, 18);
  [got{:}] = mcsums_split ('mcsums_full', b, 'Backend', 'sequential', 'Chunks', 3);
  expect_split ('mcsums_full', got(1:17), want(1:17), 'draws per pair and log ratios');
  expect_close (got{18}.total_loglik_se, want{18}.total_loglik_se, 1e-12, 'total_loglik_se, draws per pair');
  if (~isequaln (got{18}.loglik, want{18}.loglik))
    error ('draws per pair: the per-curve log likelihoods differ from one call');
  end
else
  msg = error_of (@() split ('mcsums_full', b, 'Backend', 'sequential', 'Chunks', 3));
  if (~strcmp (msg, direct))
    error ('draws per pair: "%s", expected the module''s "%s"', msg, direct);
  end
end
