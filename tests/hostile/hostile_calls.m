function result = hostile_calls (seed, count, varargin)
  % hostile_calls (SEED, COUNT) makes COUNT hostile calls of the three modules
  % (calls 1..COUNT of campaign SEED, see hostile_case) in child octave-cli
  % processes, one batch of calls per child, and fails if any call killed or
  % hung its process, returned outputs of the wrong shape, or raised an error
  % that is not one of the modules' messages.  Each failure names its call by
  % SEED and index: hostile_case (SEED, INDEX) rebuilds it.
  %
  % Options, as name-value pairs:
  %   'batch'    calls per child (500)
  %   'jobs'     children run at once (2)
  %   'timeout'  seconds a child may take (600)
  %   'first'    index of the first call (1)
  %   'memory'   address space of a child beyond what it maps once started
  %              (which depends on the BLAS), in GiB (6): a call that takes more
  %              fails to allocate instead of exhausting the machine, and some
  %              calls ask for outputs near it or just beyond it (see
  %              hostile_case)
  %   'stack'    stack limit of every fourth child, in KiB (64): worker
  %              threads and the calling thread must not depend on it
  % The modules are taken from the folder where mcsums_full is found; each
  % batch runs with WARPMC_NUM_THREADS 1, 2 or unset (every thread) in turn,
  % every other one in the aggregated summation mode (WARPMC_SUMS), and every
  % fourth under the small stack limit.
  % The children's standard output (two lines per draw) goes to /dev/null.
  %
  % The short form runs under CTest; the long form by hand, e.g.
  %   octave-cli --eval "addpath ('build/mex', 'tests/hostile'); hostile_calls (7, 100000, 'jobs', 8)"
  opt = struct ('batch', 500, 'jobs', 2, 'timeout', 600, 'first', 1, 'memory', 6, 'stack', 64);
  for k = 1:2:numel (varargin)
    opt.(varargin{k}) = varargin{k+1};
  end
  mexdir = fileparts (which ('mcsums_full'));
  if (isempty (mexdir))
    error ('hostile_calls: mcsums_full is not on the path');
  end
  here = fileparts (mfilename ('fullpath'));
  saved = getenv ('WARPMC_HOSTILE_MEMORY_GIB');
  restore = onCleanup (@() setenv ('WARPMC_HOSTILE_MEMORY_GIB', saved));
  setenv ('WARPMC_HOSTILE_MEMORY_GIB', num2str (opt.memory));
  work = tempname ();
  mkdir (work);
  cleanup = onCleanup (@() remove_folder (work));

  space = startup_kib () + round (opt.memory * 1048576);
  queue = {};
  for f = opt.first:opt.batch:(opt.first + count - 1)
    queue{end+1} = [f, min(f + opt.batch - 1, opt.first + count - 1)];
  end
  threads = {'WARPMC_NUM_THREADS=1', 'WARPMC_NUM_THREADS=2', '-u WARPMC_NUM_THREADS'};
  sums = {'-u WARPMC_SUMS', 'WARPMC_SUMS=aggregated'};
  tried = 0; returned = 0; raised = 0; failures = {}; wave = 0;
  t0 = tic ();
  while (~isempty (queue))
    now_running = queue(1:min (opt.jobs, numel (queue)));
    queue(1:numel (now_running)) = [];
    cmd = '';
    for j = 1:numel (now_running)
      wave += 1;
      r = now_running{j};
      f = files (work, j);
      for name = fieldnames (f)'
        if (exist (f.(name{1}), 'file'))
          delete (f.(name{1}));
        end
      end
      eval_text = sprintf ('addpath (''%s'', ''%s''); hostile_batch (%d, %d, %d, ''%s'', ''%s'');', ...
                           mexdir, here, seed, r(1), r(2), f.progress, f.report);
      % env takes its -u options before any assignment
      settings = {threads{mod(wave, 3) + 1}, sums{mod(wave, 2) + 1}};
      [~, order] = sort (~strncmp (settings, '-u', 2));
      settings = settings(order);
      stack = '';
      if (mod (wave, 4) == 0)
        stack = sprintf ('ulimit -s %d; ', opt.stack);
      end
      cmd = [cmd, sprintf('( ulimit -v %d; %senv %s %s timeout %d "%s" --no-history --norc --quiet --eval "%s" > /dev/null 2> "%s"; echo $? > "%s" ) & ', ...
                          space, stack, settings{:}, opt.timeout, ...
                          octave_program (), eval_text, f.stderr, f.status)];
    end
    system ([cmd 'wait']);
    for j = 1:numel (now_running)
      r = now_running{j};
      f = files (work, j);
      status = str2double (read_text (f.status));
      [failures, counts] = read_report (f.report, seed, failures);
      if (~isempty (counts) && status == 0)
        tried += counts(1); returned += counts(2); raised += counts(3);
      else
        % the child died or hung: name the call it was in, and go on after it
        at = sscanf (read_text (f.progress), '%d');
        if (isempty (at))
          at = r(1);
        else
          at = at(end);
        end
        c = hostile_case (seed, at);
        if (status == 124)
          what = sprintf ('no end within %d s', opt.timeout);
        else
          what = sprintf ('the process died (status %g)', status);
        end
        err = strtrim (read_text (f.stderr));
        failures{end+1} = sprintf ('seed %d, call %d\t%s (%s)\t%s: %s', seed, at, c.label, c.module, what, ...
                                   err(max (1, end-400):end));
        tried += at - r(1) + 1;
        if (at < r(2))
          queue{end+1} = [at + 1, r(2)];
        end
      end
    end
  end
  result = struct ('seed', seed, 'calls', tried, 'returned', returned, 'raised', raised, ...
                   'failures', {failures}, 'seconds', toc (t0));
  printf ('hostile_calls: seed %d, %d calls in %.0f s: %d returned outputs, %d raised errors, %d failures\n', ...
          seed, tried, result.seconds, returned, raised, numel (failures));
  if (~isempty (failures))
    printf ('%s\n', failures{:});
    error ('hostile_calls: %d of %d calls failed (rebuild one with hostile_case (SEED, INDEX))', ...
           numel (failures), tried);
  end
end

function f = files (work, j)
  base = fullfile (work, sprintf ('job%d', j));
  f = struct ('progress', [base '.progress'], 'report', [base '.report'], ...
              'stderr', [base '.stderr'], 'status', [base '.status']);
end
