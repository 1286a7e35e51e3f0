function result = hostile_toolbox (seed, count, varargin)
  % hostile_toolbox (SEED, COUNT) makes COUNT hostile calls of the toolbox
  % functions (warpmc_jupp, warpmc_bspline, warpmc_warp, warpmc_simulate,
  % warpmc_mstep, warpmc_plot, mcsums_split with settings changed between
  % splits) in child octave-cli processes, one batch per child, and fails if
  % a call killed or hung its process, raised an error that is not the
  % function's own (a message that does not start with its name, such as an
  % index error from inside it), or, for a split, gave other results than
  % the same split run in this session with the same settings. Each failure
  % names its call by SEED and index: hostile_toolbox_case (SEED, INDEX)
  % rebuilds it.
  %
  % Options, as name-value pairs: 'batch' calls per child (200), 'jobs'
  % children at once (2), 'timeout' seconds a child may take (600).
  % The short form runs under CTest; the long form by hand, e.g.
  %   octave-cli --eval "addpath ('build/mex', 'tests/hostile'); hostile_toolbox (7, 20000, 'jobs', 4)"
  opt = struct ('batch', 200, 'jobs', 2, 'timeout', 600);
  for k = 1:2:numel (varargin)
    opt.(varargin{k}) = varargin{k+1};
  end
  mexdir = fileparts (which ('warpmc_fit'));
  if (isempty (mexdir))
    error ('hostile_toolbox: warpmc_fit is not on the path');
  end
  here = fileparts (mfilename ('fullpath'));
  work = tempname ();
  mkdir (work);
  cleanup = onCleanup (@() remove_folder (work));
  queue = {};
  for f = 1:opt.batch:count
    queue{end+1} = [f, min(f + opt.batch - 1, count)];
  end
  tried = 0; returned = 0; raised = 0; skipped = 0; failures = {};
  t0 = tic ();
  while (~isempty (queue))
    running = queue(1:min (opt.jobs, numel (queue)));
    queue(1:numel (running)) = [];
    cmd = '';
    for j = 1:numel (running)
      r = running{j};
      base = fullfile (work, sprintf ('job%d', j));
      eval_text = sprintf ('addpath (''%s'', ''%s''); hostile_toolbox_batch (%d, %d, %d, ''%s'');', ...
                           mexdir, here, seed, r(1), r(2), [base '.report']);
      cmd = [cmd, sprintf('( timeout %d "%s" --no-history --norc --quiet --eval "%s" > /dev/null 2> "%s.stderr"; echo $? > "%s.status" ) & ', ...
                          opt.timeout, octave_program (), eval_text, base, base)];
    end
    system ([cmd 'wait']);
    for j = 1:numel (running)
      r = running{j};
      base = fullfile (work, sprintf ('job%d', j));
      status = str2double (read_text ([base '.status']));
      [failures, counts] = read_report ([base '.report'], seed, failures);
      if (~isempty (counts) && status == 0)
        tried += counts(1); returned += counts(2); raised += counts(3); skipped += counts(4);
      else
        err = strtrim (read_text ([base '.stderr']));
        failures{end+1} = sprintf ('seed %d, calls %d to %d: the child ended with status %g: %s', ...
                                   seed, r(1), r(2), status, err(max (1, end-400):end));
        tried += r(2) - r(1) + 1;
      end
    end
  end
  result = struct ('seed', seed, 'calls', tried, 'returned', returned, 'raised', raised, ...
                   'skipped', skipped, 'failures', {failures}, 'seconds', toc (t0));
  printf ('hostile_toolbox: seed %d, %d calls in %.0f s: %d returned, %d raised errors, %d failures', ...
          seed, tried, result.seconds, returned, raised, numel (failures));
  if (skipped > 0)
    printf (' (%d splits left out: no parallel package)', skipped);
  end
  printf ('\n');
  if (~isempty (failures))
    printf ('%s\n', failures{:});
    error ('hostile_toolbox: %d of %d calls failed (rebuild one with hostile_toolbox_case (SEED, INDEX))', ...
           numel (failures), tried);
  end
end
