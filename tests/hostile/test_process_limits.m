function test_process_limits ()
  % The modules under the limits of the calling environment, each in a child
  % octave-cli started under that limit:
  %  - an address-space limit (ulimit -v) that leaves room for the outputs once
  %    but not for the copy Octave makes of them: the call must be refused up
  %    front with "Out of memory: ...", before any draw runs (no line on
  %    standard output), not fail in the host after the whole computation;
  %  - address-space limits near what a core needs beyond the outputs: the
  %    exact mode's per-curve sums, and the aggregated mode's need, which it
  %    must check before any draw and meet at every limit above it;
  %  - a small stack (ulimit -s 64, where worker threads crashed before they
  %    had a stack size of their own), with one thread and with four, on draws
  %    whose warping knots are not finite: the call must return, with the
  %    outputs of a call under no limit. (Below about 40 KiB Octave itself
  %    cannot run; the engine's threads are tested with the smallest stacks
  %    in the unit tests.)
  mexdir = fileparts (which ('mcsums_full'));
  testdir = fullfile (fileparts (mfilename ('fullpath')), '..', 'octave');
  addpath (testdir);
  c = small_random_case (3, 6, 40);
  work = tempname ();
  mkdir (work);
  cleanup = onCleanup (@() remove_folder (work));

  % Address space: the child measures what it maps after loading the module
  % and sizes SumBBx (QX x QX) at 0.65 of what the limit leaves.
  base = c.in_base;
  save ('-binary', fullfile (work, 'base.mat'), 'base');
  probe = child (work, mexdir, testdir, 'probe', {
    'o = cell (1, 12); b = base; b{11} = b{11}(:, 1:0); b{12} = b{12}(:, 1:0); [o{:}] = mcsums_base (b{:});'
    'printf (''%d\n'', mapped_kib ());'}, '');
  mapped = str2double (strtrim (probe.out));
  assert (mapped > 0, 'test_process_limits: the child did not report its address space');
  limit = mapped + 512 * 1024;
  r = child (work, mexdir, testdir, 'space', {
    'o = cell (1, 12); b = base; b{11} = b{11}(:, 1:0); b{12} = b{12}(:, 1:0); [o{:}] = mcsums_base (b{:});'
    sprintf('room = (%d - mapped_kib ()) * 1024;', limit)
    'QX = round (sqrt (0.65 * room / 8)); b = base; b{7} = zeros (0, QX - numel (b{9})); b{13} = zeros (QX, 1);'
    'b{11} = b{11}(:, 1:2); b{12} = b{12}(:, 1:2);'
    '[o{:}] = mcsums_base (b{:});'}, sprintf ('ulimit -v %d;', limit));
  assert (~isempty (regexp (r.msg, ['^mcsums_base: Out of memory: the call needs about [0-9.]+ GiB, more than ' ...
                                    'the [0-9.]+ GiB this process may still map under its address-space limit'], ...
                            'once')), 'test_process_limits: under ulimit -v: "%s"', r.msg);
  assert (~any (strcmp (strsplit (r.out, "\n"), '           0')), ...
          'test_process_limits: under ulimit -v the draws ran before the refusal');

  % The cores' own need: mcsums_full's per-curve sums of many curves on a
  % long spline basis (the outputs are small) beyond what the limit leaves.
  % The refusal gives the need and the room, and comes before any draw.
  wide = wide_case (2000, 4, 6, 200, 1);
  save ('-binary', fullfile (work, 'wide.mat'), 'wide');
  r = child (work, mexdir, testdir, 'sums', {
    'o = cell (1, 12); b = base; b{11} = b{11}(:, 1:0); b{12} = b{12}(:, 1:0); [o{:}] = mcsums_base (b{:});'
    'o = cell (1, 17); [o{:}] = mcsums_full (wide{:});'}, sprintf ('ulimit -v %d;', mapped + 24 * 1024));
  [need, room] = refusal_figures (r.msg, 'mcsums_full');
  assert (need > room && room > 0, 'test_process_limits: the sums of many curves: "%s"', r.msg);
  assert (~any (strcmp (strsplit (r.out, "\n"), '           0')), ...
          'test_process_limits: the sums of many curves: draws ran before the refusal');

  % The aggregated mode near its need, on one thread (whose address space
  % does not vary from run to run): 20 components per axis and the joint sums
  % of the diagnostics make each chunk's sums large (2 MiB), 20000 draws make
  % what the first pass keeps large. Below the
  % need the call is refused before any draw with the need and the room; at
  % every limit from the need on it returns the outputs of a call under no
  % limit.
  wide = wide_case (10, 20000, 20, 101, 2);
  save ('-binary', fullfile (work, 'wide.mat'), 'wide');
  setenv ('WARPMC_SUMS', 'aggregated');
  sums = onCleanup (@() setenv ('WARPMC_SUMS', ''));
  free = cell (1, 18);
  [free{:}] = mcsums_full (wide{:});
  % (beside the folder whose files every child loads first)
  save ('-binary', [work '.free.mat'], 'free');
  clear free;
  drop = onCleanup (@() delete ([work '.free.mat']));
  call = {'o = cell (1, 12); b = base; b{11} = b{11}(:, 1:0); b{12} = b{12}(:, 1:0); [o{:}] = mcsums_base (b{:});'
          'setenv (''WARPMC_SUMS'', ''aggregated''); o = cell (1, 18); [o{:}] = mcsums_full (wide{:});'
          'clear wide; load ([pwd() ''.free.mat'']); same = isequaln (o, free); save (''-binary'', ''same.mat'', ''same'');'};
  low = mapped + 10 * 1024;
  r = child (work, mexdir, testdir, 'near', call, sprintf ('ulimit -v %d;', low));
  [need, room] = refusal_figures (r.msg, 'mcsums_full');
  assert (need > room, 'test_process_limits: aggregated below its need: "%s"', r.msg);
  assert (~any (strcmp (strsplit (r.out, "\n"), '           0')), ...
          'test_process_limits: aggregated below its need: draws ran before the refusal');
  % The limit at which the room is the need, a little more for what the
  % figures' three digits and the call's setup leave out, then up to what
  % lets the first pass keep everything and every step run at its widest.
  at = low + (need - room) * 1.01 + 2048;
  for limit = round (at + [0 4 8 16 32 64 128] * 1024)
    if (exist (fullfile (work, 'same.mat'), 'file'))
      delete (fullfile (work, 'same.mat'));
    end
    r = child (work, mexdir, testdir, 'near', call, sprintf ('ulimit -v %d;', limit));
    assert (isempty (r.msg), 'test_process_limits: aggregated at %.0f KiB above its need: "%s"', ...
            limit - at, r.msg);
    got = load (fullfile (work, 'same.mat'));
    assert (got.same, 'test_process_limits: aggregated at %.0f KiB above its need: other outputs', limit - at);
  end
  delete (fullfile (work, 'wide.mat'));
  delete (fullfile (work, 'same.mat'));
  clear sums drop;

  % Small stacks: NaN warping coordinates in some draws give NaN knots, which
  % pass the knot checks and take the tabulation's path for knots that are
  % not finite.
  per = c.in_percurve;
  per{11}(4, 5:9:end) = NaN;
  want = cell (1, 2);
  [want{:}] = mcpercurve (per{:});
  save ('-binary', fullfile (work, 'per.mat'), 'per');
  for threads = [1 4]
    r = child (work, mexdir, testdir, 'stack', {
      sprintf('setenv (''WARPMC_NUM_THREADS'', ''%d'');', threads)
      'o = cell (1, 2); [o{:}] = mcpercurve (per{:});'
      'save (''-binary'', ''stack_out.mat'', ''o'');'}, 'ulimit -s 64;');
    assert (r.status == 0 && isempty (r.msg), ...
            'test_process_limits: ulimit -s 64, %d threads: status %d, "%s"', threads, r.status, r.msg);
    got = load (fullfile (work, 'stack_out.mat'));
    assert (isequaln (got.o, want), 'test_process_limits: ulimit -s 64, %d threads: other outputs', threads);
  end
  printf ('test_process_limits: passed\n');
end

function [need, room] = refusal_figures (msg, module)
  % the need and the room (KiB) in a refusal under the address-space limit
  t = regexp (msg, ['^' module ': Out of memory: the call needs about ([0-9.e+-]+) GiB, more than the ' ...
                    '([0-9.e+-]+) GiB this process may still map under its address-space limit'], 'tokens', 'once');
  assert (numel (t) == 2, 'test_process_limits: not a refusal with both figures: "%s"', msg);
  need = str2double (t{1}) * 1048576;
  room = str2double (t{2}) * 1048576;
end

function in = wide_case (N, M, K, nS, seed)
  % the inputs of mcsums_full: N curves, M draws, K amplitude components and
  % two warping knots per axis, a cubic basis of nS / 4 coefficients
  randn ('state', seed);
  Q = max (4, round (nS / 4)); J = 2; pe = K + J;
  S = linspace (0, 1, nS);
  TAU = [0.35 0.7];
  sq = 0.2 * eye (pe);
  in = {S, S, randn(N, nS), randn(N, nS), [0 1], [0 1], zeros(1, Q - 4), zeros(1, Q - 4), zeros(1, 4), ...
        zeros(1, 4), randn(pe, M), randn(pe, M), randn(Q, 1), randn(Q, 1), 0.3 * randn(Q, K), ...
        0.3 * randn(Q, K), 1, 1, 0.1 * randn(pe), sq * sq', sq, inv(sq * sq'), sq * sq', sq, TAU, TAU};
end

function r = child (work, mexdir, testdir, name, body, limits)
  % runs the lines BODY in a child octave-cli under the shell commands
  % LIMITS, with the .mat files of WORK loaded, and returns its exit status,
  % standard output and error message
  script = fullfile (work, [name '.m']);
  msgfile = fullfile (work, [name '.msg']);
  fid = fopen (script, 'w');
  fprintf (fid, 'addpath (''%s'', ''%s'');\ncd (''%s'');\n', mexdir, testdir, work);
  fprintf (fid, 'for f = dir (''*.mat'')'', load (f.name); end\n');
  fprintf (fid, 'function k = mapped_kib ()\n  t = fileread (''/proc/self/status'');\n');
  fprintf (fid, '  k = sscanf (t(strfind (t, ''VmSize:'') + 7:end), ''%%f'', 1);\nend\n');
  fprintf (fid, 'msg = '''';\ntry\n');
  fprintf (fid, '  %s\n', body{:});
  fprintf (fid, 'catch err\n  msg = err.message;\nend\n');
  fprintf (fid, 'fid = fopen (''%s'', ''w''); fputs (fid, msg); fclose (fid);\n', msgfile);
  fclose (fid);
  [r.status, r.out] = system (sprintf ('%s env WARPMC_NUM_THREADS=1 "%s" --no-history --norc --quiet "%s" 2>&1', ...
                                       limits, octave_program (), script));
  r.msg = '';
  if (exist (msgfile, 'file'))
    r.msg = fileread (msgfile);
  end
end
