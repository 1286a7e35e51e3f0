% Quiet and progress, read from child octave-cli processes. Quiet drops
% exactly the spline routine's value lines: every other line (a failed
% check's) stays, in its place, and the outputs and errors do not change.
% The progress line appears on standard error only when asked for, is
% rewritten in place, and ends with a newline when the call ends, whether it
% succeeds or fails (once shown); standard output is the same with it or
% without it. By default standard error stays empty.
1;

function lines = ifelse_lines (quiet, q_lines, loud_lines)
  if (strcmp (quiet, '1'))
    lines = q_lines;
  else
    lines = loud_lines;
  end
end

zero_line = '           0';
c = warpmc_case ('typical');
% mcpercurve takes its draws as they stand: moving the first warping
% coordinate of w in a draw by 800 takes its knots out of the range there;
% here draw 150 of 210, after a few blocks of draws.
failing = c.in_percurve;
failing{11} = repmat (failing{11}, 1, 7);
failing{12} = repmat (failing{12}, 1, 7);
K = columns (failing{15});
failing{11}(K + 1, 150) = failing{11}(K + 1, 150) + 800;
rev = @(a, k) [a(1:k-1), {a{k}(end:-1:1)}, a(k+1:end)];
%  label, module, inputs, outputs, error expected
runs = {
  'typical',             'mcsums_full', c.in_full,                     17, ''
  'typical',             'mcsums_base', c.in_base,                     12, ''
  'draw 150 fails',      'mcpercurve',  failing,                        2, 'COMPV is returning an error flag.'
  'TAUX0 decreasing',    'mcsums_full', rev(c.in_full, 25),            17, 'COMPSUMS is returning an error flag.'
};
for r = 1:rows (runs)
  [label, module, a, nout, want_msg] = runs{r, :};
  for threads = [1 4]
    where = sprintf ('%s, %s, %d threads', module, label, threads);
    [loud, msg, err] = child_run (module, a, nout, threads);
    if (~strcmp (msg, want_msg) || ~isempty (err))
      error ('%s, default: error "%s", standard error "%s"', where, msg, err);
    end
    if (~isempty (want_msg) && all (strcmp (loud, zero_line)))
      error ('%s: the failing call wrote no message line', where);
    end
    [quiet, qmsg, qerr] = child_run (module, a, nout, threads, {'WARPMC_QUIET', '1'});
    if (~isequal (quiet, loud(~strcmp (loud, zero_line))) || ~strcmp (qmsg, msg) || ~isempty (qerr))
      error ('%s, quiet: wrote\n%s\nerror "%s", standard error "%s"', where, strjoin (quiet, "\n"), qmsg, qerr);
    end
    % Progress: standard output as without it, the line on standard error.
    for q = {'0', '1'}
      [lines, pmsg, perr] = child_run (module, a, nout, threads, {'WARPMC_QUIET', q{1}; 'WARPMC_PROGRESS', 'on'});
      if (~isequal (lines, ifelse_lines (q{1}, quiet, loud)) || ~strcmp (pmsg, msg))
        error ('%s, progress on, quiet %s: standard output or error changed', where, q{1});
      end
      if (strcmp (label, 'TAUX0 decreasing'))
        % the setup fails before any draw: nothing to report
        if (~isempty (perr))
          error ('%s, progress on: "%s" for a call that ran no draw', where, perr);
        end
        continue;
      end
      outcome = 'done';
      if (~isempty (msg))
        outcome = 'failed';
        % The line is shown once a block of draws is done by every lane of
        % curves; a call that fails before that, as this one may when the
        % other threads lag, has nothing to report.
        if (isempty (perr))
          continue;
        end
      end
      shown = strsplit (perr, "\r");
      if (~isempty (shown{1}) || numel (shown) < 2 || perr(end) ~= "\n" || sum (perr == "\n") ~= 1 || ...
          isempty (regexp (shown{end}, ['^' module ': ' outcome ', \d+ of ' num2str(columns (a{11})) ...
                                        ' draws in [0-9.]+ s *\n$'], 'once')))
        error ('%s, progress on: standard error "%s"', where, perr);
      end
    end
  end
end
% A delay longer than the call: no line at all.
[~, ~, err] = child_run ('mcsums_full', c.in_full, 17, 2, {'WARPMC_PROGRESS', '1000'});
if (~isempty (err))
  error ('progress after 1000 s: "%s" for a short call', err);
end

% mcsums_split runs its chunks with this session's settings: with quiet set,
% neither the chunks in this session nor those in worker processes
% (parcellfun, when the parallel package is installed) write a value line,
% and the session's variables are as before afterwards.
backends = {'sequential'};
if (~isempty (pkg ('list', 'parallel')))
  backends{end+1} = 'parcellfun';
else
  skip_or_fail ('test_quiet_progress: octave-parallel is not installed, so quiet in parcellfun workers is not tested');
end
base = tempname ();
args = c.in_full;
save ('-binary', [base '.mat'], 'args');
for b = backends
  fid = fopen ([base '.m'], 'w');
  fprintf (fid, 'addpath (''%s'');\nload (''%s.mat'');\n', fileparts (which ('mcsums_split')), base);
  if (strcmp (b{1}, 'parcellfun'))
    fprintf (fid, 'pkg (''load'', ''parallel'');\n');
  end
  fprintf (fid, 'warpmc_options (''quiet'', true);\no = cell (1, 17);\n');
  fprintf (fid, '[o{:}] = mcsums_split (''mcsums_full'', args, ''Backend'', ''%s'', ''Chunks'', 2, ''Threads'', 2);\n', b{1});
  fprintf (fid, 'printf (''threads after: "%%s"\\n'', getenv (''WARPMC_NUM_THREADS''));\n');
  fclose (fid);
  [status, out] = system (sprintf ('octave-cli --no-history --norc --quiet %s.m 2>&1', base));
  if (status ~= 0 || ~strcmp (out, sprintf ("threads after: \"\"\n")))
    delete ([base '.*']);
    error ('mcsums_split, %s, quiet: status %d, output\n%s', b{1}, status, out);
  end
end
delete ([base '.*']);
