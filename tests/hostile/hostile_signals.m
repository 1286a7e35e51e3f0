function result = hostile_signals (rounds, varargin)
  % hostile_signals (ROUNDS) signals child octave-cli processes while they
  % are inside the modules, in threaded calls that write many lines.  Each
  % round takes one module (in turn), one thread setting (1, 4 or unset) and:
  %  - a storm of a signal a host may receive at any time, which must not
  %    disturb a call (SIGUSR1, SIGUSR2, SIGWINCH, SIGCHLD, SIGCONT, SIGURG in
  %    turn, a few hundred times): every call must finish, write all of its
  %    lines and give the results of a call in this process;
  %  - a signal that stops the host (SIGINT, SIGTERM, SIGHUP in turn): the
  %    child must end within the timeout, and not by a crash.
  % Options, as name-value pairs: 'calls' per child (20), 'draws' per call
  % (10000), 'timeout' in seconds (120), 'first' round (1).
  opt = struct ('calls', 20, 'draws', 10000, 'timeout', 120, 'first', 1);
  for k = 1:2:numel (varargin)
    opt.(varargin{k}) = varargin{k+1};
  end
  mexdir = fileparts (which ('mcsums_full'));
  testdir = fullfile (fileparts (mfilename ('fullpath')), '..', 'octave');
  addpath (testdir);
  work = tempname ();
  mkdir (work);
  cleanup = onCleanup (@() remove_folder (work));
  modules = {'mcsums_full', 'mcsums_base', 'mcpercurve'};
  nouts = [17 12 2];
  quiet = {'USR1', 'USR2', 'WINCH', 'CHLD', 'CONT', 'URG'};
  stopping = {'INT', 'TERM', 'HUP'};
  threads = {'WARPMC_NUM_THREADS=1', 'WARPMC_NUM_THREADS=4', '-u WARPMC_NUM_THREADS'};
  failures = {};
  children = 0;
  signals = 0;
  t0 = tic ();
  for r = opt.first:(opt.first + rounds - 1)
    m = mod (r - 1, 3) + 1;
    c = small_random_case (r, 12, opt.draws);
    ins = {c.in_full, c.in_base, c.in_percurve};
    args = ins{m};
    want = cell (1, nouts(m));
    [want{:}] = feval (modules{m}, args{:});
    save ('-binary', fullfile (work, 'args.mat'), 'args');
    write_child (work, mexdir, modules{m}, nouts(m), opt.calls);
    env = threads{mod (r - 1, 3) + 1};
    label = sprintf ('round %d (%s, %s)', r, modules{m}, env);

    % a storm of signals that must change nothing
    sig = quiet{mod (r - 1, numel (quiet)) + 1};
    [status, lines, n] = run_child (work, env, opt.timeout, sprintf ('SIG%s', sig), 300);
    children += 1;
    signals += n;
    if (status ~= 0)
      failures{end+1} = sprintf ('%s, SIG%s storm: the child ended with status %d: %s', label, sig, status, ...
                                 read_text (fullfile (work, 'err.txt')));
    else
      got = load (fullfile (work, 'out.mat'));
      if (lines ~= opt.calls * 2 * opt.draws)
        failures{end+1} = sprintf ('%s, SIG%s storm: %d lines, expected %d', label, sig, lines, ...
                                   opt.calls * 2 * opt.draws);
      elseif (~isequaln (got.o, want))
        failures{end+1} = sprintf ('%s, SIG%s storm: other results', label, sig);
      end
    end

    % a signal that stops the host
    sig = stopping{mod (r - 1, numel (stopping)) + 1};
    [status, ~, n] = run_child (work, env, opt.timeout, sprintf ('SIG%s', sig), 1);
    children += 1;
    signals += n;
    crashed = any (status == 128 + [4 5 6 7 8 11]);   % SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV
    if (status == 124 || crashed)
      failures{end+1} = sprintf ('%s, SIG%s: the child %s (status %d): %s', label, sig, ...
                                 merge (status == 124, 'did not end', 'crashed'), status, ...
                                 read_text (fullfile (work, 'err.txt')));
    end
  end
  result = struct ('rounds', rounds, 'children', children, 'signals', signals, 'failures', {failures}, ...
                   'seconds', toc (t0));
  printf ('hostile_signals: %d rounds, %d children, %d signals sent, %.0f s: %d failures\n', rounds, ...
          children, signals, result.seconds, numel (failures));
  if (~isempty (failures))
    fprintf (stderr, '%s\n', failures{:});
    error ('hostile_signals: %d failures', numel (failures));
  end
end

function write_child (work, mexdir, module, nout, calls)
  % the child: writes its process id, then makes CALLS calls and saves the
  % last call's outputs
  fid = fopen (fullfile (work, 'child.m'), 'w');
  fprintf (fid, 'addpath (''%s'');\nload (''args.mat'');\n', mexdir);
  fprintf (fid, 'fid = fopen (''pid.tmp'', ''w''); fprintf (fid, ''%%d\\n'', getpid ()); fclose (fid);\n');
  fprintf (fid, 'rename (''pid.tmp'', ''pid.txt'');\n');
  fprintf (fid, 'o = cell (1, %d);\nfor k = 1:%d\n  [o{:}] = %s (args{:});\nend\n', nout, calls, module);
  fprintf (fid, 'save (''-binary'', ''out.mat'', ''o'');\n');
  fclose (fid);
end

function [status, lines, sent] = run_child (work, env, timeout, sig, count)
  % runs the child in WORK and sends it SIG COUNT times, 5 ms apart, once
  % it has started; returns its exit status, the lines it wrote and the
  % signals it received
  for f = {'pid.txt', 'out.mat', 'lines.txt', 'err.txt', 'status.txt', 'sent.txt'}
    if (exist (fullfile (work, f{1}), 'file'))
      delete (fullfile (work, f{1}));
    end
  end
  cmd = sprintf (['cd "%s" && { env %s timeout %d "%s" --no-history --norc --quiet child.m > lines.txt 2> err.txt; ' ...
                  'echo $? > status.txt; } & ' ...
                  'cd "%s"; n=0; while [ ! -s pid.txt ] && [ ! -s status.txt ] && [ $n -lt 6000 ]; do sleep 0.01; n=$((n+1)); done; ' ...
                  'sleep 0.2; p=$(cat pid.txt 2>/dev/null); ' ...
                  'i=0; if [ -n "$p" ]; then while [ $i -lt %d ] && kill -s %s $p 2>/dev/null; do i=$((i+1)); sleep 0.005; done; fi; ' ...
                  'echo $i > sent.txt; wait'], work, env, timeout, octave_program (), work, count, sig(4:end));
  system (cmd);
  status = str2double (strtrim (read_text (fullfile (work, 'status.txt'))));
  [~, text] = system (sprintf ('wc -l < "%s"', fullfile (work, 'lines.txt')));
  lines = str2double (strtrim (text));
  sent = str2double (strtrim (read_text (fullfile (work, 'sent.txt'))));
end
