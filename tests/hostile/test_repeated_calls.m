% The same inputs give the same bits and the same standard output with 1, 2
% and every thread (WARPMC_NUM_THREADS unset), and again on every repeated
% call in one process.  Each thread setting runs in a child octave-cli that
% calls the module three times; the modules write with C stdio, which only a
% separate process can capture.
1;

function same = bitwise_equal (a, b)
  % the same classes, shapes and bits (NaN payloads and signed zeros included)
  same = numel (a) == numel (b);
  for k = 1:numel (a)
    same = same && strcmp (class (a{k}), class (b{k})) && isequal (size (a{k}), size (b{k})) ...
           && isequal (typecast (a{k}(:), 'uint64'), typecast (b{k}(:), 'uint64'));
  end
end

function [calls, out] = repeated_in_child (module, args, nout, threads, repeats)
  % CALLS{r} holds the outputs of call r; OUT is the child's standard output
  base = tempname ();
  data = [base '.mat']; script = [base '.m']; result = [base '_out.mat']; err = [base '.err'];
  save ('-binary', data, 'args');
  fid = fopen (script, 'w');
  fprintf (fid, 'addpath (''%s'');\nload (''%s'');\ncalls = cell (1, %d);\n', ...
           fileparts (which (module)), data, repeats);
  fprintf (fid, 'for r = 1:%d\n  o = cell (1, %d);\n  [o{:}] = %s (args{:});\n  calls{r} = o;\nend\n', ...
           repeats, nout, module);
  fprintf (fid, 'save (''-binary'', ''%s'', ''calls'');\n', result);
  fclose (fid);
  if (isempty (threads))
    env = 'env -u WARPMC_NUM_THREADS';
  else
    env = sprintf ('env WARPMC_NUM_THREADS=%d', threads);
  end
  [status, out] = system (sprintf ('%s "%s" --no-history --norc --quiet "%s" 2> "%s"', env, ...
                                   fullfile (OCTAVE_HOME (), 'bin', 'octave-cli'), script, err));
  if (status ~= 0 || ~exist (result, 'file'))
    error ('%s: the child failed (status %d): %s', module, status, fileread (err));
  end
  calls = load (result).calls;
  for f = {data, script, result, err}
    delete (f{1});
  end
end

addpath (fullfile (fileparts (mfilename ('fullpath')), '..', 'octave'));
repeats = 3;
modules = {'mcsums_full', 'in_full', 17; 'mcsums_base', 'in_base', 12; 'mcpercurve', 'in_percurve', 2};
for name = {'typical', 'units_underflow'}
  c = warpmc_case (name{1});
  for q = 1:rows (modules)
    [module, field, nout] = modules{q,:};
    reference = {};
    for threads = {1, 2, []}
      [calls, out] = repeated_in_child (module, c.(field), nout, threads{1}, repeats);
      label = sprintf ('%s, %s, WARPMC_NUM_THREADS=%s', name{1}, module, num2str (threads{1}));
      lines = strsplit (out, "\n");
      per_call = (numel (lines) - 1) / repeats;
      if (per_call ~= 2 * columns (c.(field){11}) || ~isempty (lines{end}))
        error ('%s: %d lines on standard output for %d calls of %d draws', label, numel (lines) - 1, ...
               repeats, columns (c.(field){11}));
      end
      for r = 2:repeats
        if (~bitwise_equal (calls{r}, calls{1}))
          error ('%s: call %d gives other bits than call 1', label, r);
        end
        if (~isequal (lines((r-1)*per_call + (1:per_call)), lines(1:per_call)))
          error ('%s: call %d writes other lines than call 1', label, r);
        end
      end
      if (isempty (reference))
        reference = {calls{1}, out};
      elseif (~bitwise_equal (calls{1}, reference{1}) || ~strcmp (out, reference{2}))
        error ('%s: other bits or other lines than with 1 thread', label);
      end
    end
  end
end
