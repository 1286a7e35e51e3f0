function [lines, msg, err] = child_run (module, args, nout, threads, env)
  % [lines, msg, err] = child_run (MODULE, ARGS, NOUT, THREADS, ENV) calls
  % MODULE with the inputs ARGS and NOUT outputs in a fresh octave-cli and
  % returns the lines the call wrote on standard output (a cell row, in
  % order), its error message ('' when it succeeded) and what the child
  % wrote on standard error.  The modules write with C stdio, which evalc
  % does not capture, hence the separate process.  THREADS sets
  % WARPMC_NUM_THREADS in the child; [] leaves the environment as it is.
  % ENV (optional), an n x 2 cell of names and values, sets more variables.
  base = tempname ();
  files = struct ('data', [base '.mat'], 'script', [base '.m'], ...
                  'msg', [base '.msg'], 'err', [base '.err']);
  cleanup = onCleanup (@() remove_files (files));
  save ('-binary', files.data, 'args');
  q = @(s) ['''' strrep(s, '''', '''''') ''''];   % an Octave string literal
  fid = fopen (files.script, 'w');
  fprintf (fid, 'addpath (%s);\n', q (fileparts (which (module))));
  if (~isempty (threads))
    fprintf (fid, 'setenv (''WARPMC_NUM_THREADS'', ''%d'');\n', threads);
  end
  if (nargin > 4)
    for k = 1:rows (env)
      fprintf (fid, 'setenv (%s, %s);\n', q (env{k, 1}), q (env{k, 2}));
    end
  end
  fprintf (fid, 'load (%s);\n', q (files.data));
  fprintf (fid, 'o = cell (1, %d);\nmsg = '''';\n', nout);
  fprintf (fid, 'try\n  [o{:}] = %s (args{:});\ncatch err\n  msg = err.message;\nend\n', module);
  fprintf (fid, 'fid = fopen (%s, ''w'');\nfputs (fid, msg);\nfclose (fid);\n', q (files.msg));
  fclose (fid);

  cmd = sprintf ('"%s" --no-history --norc --quiet "%s" 2> "%s"', octave_program (), ...
                 files.script, files.err);
  [status, out] = system (cmd);
  if (status ~= 0 || ~exist (files.msg, 'file'))
    error ('child_run: the child octave failed (status %d): %s', status, fileread (files.err));
  end
  msg = regexprep (fileread (files.msg), '^[A-Za-z]\w*: ', '', 'once');
  err = fileread (files.err);
  if (isempty (out))
    lines = cell (1, 0);
  elseif (out(end) ~= "\n")
    error ('child_run: standard output ends in an unfinished line: "%s"', out);
  else
    lines = strsplit (out(1:end-1), "\n");
  end
end

function p = octave_program ()
  p = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
  if (~exist (p, 'file'))
    p = 'octave-cli';
  end
end

function remove_files (files)
  for f = struct2cell (files)'
    if (exist (f{1}, 'file'))
      delete (f{1});
    end
  end
end
