function hostile_toolbox_batch (seed, first, last, report_file)
  % hostile_toolbox_batch (SEED, FIRST, LAST, REPORT_FILE) makes the calls
  % FIRST..LAST of the toolbox campaign SEED in this process (a child started
  % by hostile_toolbox). A call must return or raise an error whose message
  % begins with the called function's name; a split must equal the same
  % split run in this session. Every other outcome is written to REPORT_FILE
  % as "index<TAB>label<TAB>what happened"; the last line is
  % "done <calls> <returned> <raised> <skipped>".
  warpmc_options ('quiet', true);
  graphics_toolkit ('gnuplot');
  warning ('off', 'all');
  % Splits run over the parallel package's workers; without the package
  % they are left out (and counted as such on the last line).
  have_parallel = ~isempty (pkg ('list', 'parallel'));
  if (have_parallel)
    pkg load parallel
  end
  skipped = 0;
  report = fopen (report_file, 'w');
  returned = 0; raised = 0;
  for index = first:last
    c = hostile_toolbox_case (seed, index);
    if (strcmp (c.fname, 'mcsums_split') && ~have_parallel)
      skipped += 1;
      continue;
    end
    message = '';
    out = {};
    try
      out = c.call ();
    catch err
      message = err.message;
    end
    close all
    problem = '';
    if (isempty (message))
      returned += 1;
      if (isfield (c, 'check'))
        problem = c.check (out);
      end
    else
      raised += 1;
      if (~strncmp (message, [c.fname ': '], numel (c.fname) + 2))
        problem = sprintf ('error not raised by %s itself: "%s"', c.fname, message);
      elseif (c.must_succeed)
        problem = sprintf ('a call that must succeed raised "%s"', message);
      end
    end
    if (~isempty (problem))
      fprintf (report, '%d\t%s\t%s\n', index, c.label, strrep (problem, "\n", ' | '));
      fflush (report);
    end
  end
  warpmc_options ('reset');
  fprintf (report, 'done %d %d %d %d\n', last - first + 1 - skipped, returned, raised, skipped);
  fclose (report);
end
