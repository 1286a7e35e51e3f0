function [failures, counts] = read_report (file, seed, failures)
  % [failures, counts] = read_report (FILE, SEED, FAILURES) reads the report
  % a child of campaign SEED wrote to FILE: each line before the last
  % "done <numbers>" line names a failed call, appended to FAILURES as
  % "seed SEED, call <line>"; COUNTS are the numbers of the "done" line,
  % empty where the child ended before writing it.
  lines = strsplit (strtrim (read_text (file)), "\n");
  done = ~isempty (lines) && strncmp (lines{end}, 'done ', 5);
  for k = 1:numel (lines) - done
    if (~isempty (lines{k}))
      failures{end+1} = sprintf ('seed %d, call %s', seed, lines{k});
    end
  end
  counts = [];
  if (done)
    counts = sscanf (lines{end}(6:end), '%d');
  end
end
