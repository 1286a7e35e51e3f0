% Stopping a long module call. Ctrl-C typed into an interactive Octave (a
% child session on a pseudo-terminal, through script(1)) brings the prompt
% back within 2 s; the call's worker threads are gone, and the next call in
% that session gives the results of a fresh session. SIGTERM and SIGHUP end
% a non-interactive session within 2 s instead of at the end of the call.
1;

function s = drain (fid)
  % what the child wrote since the last look (the pipe does not block)
  s = fread (fid, Inf, 'char=>char')';
  fclear (fid);
end

function q = quoted (s)
  q = ['''' strrep(s, '''', '''''') ''''];
end

function remove_folder (name)
  confirm_recursive_rmdir (false, 'local');
  rmdir (name, 's');
end

function stop (pid)
  % ends the child unless it has ended and been waited for already
  if (waitpid (pid, WNOHANG ()) == 0)
    kill (pid, 9);
    waitpid (pid);
  end
end

function wait_for_file (name, what)
  t = tic;
  while (~exist (name, 'file'))
    if (toc (t) > 60)
      error ('%s: the long call did not start', what);
    end
    pause (0.05);
  end
end

if (isempty (file_in_path (getenv ('PATH'), 'script')))
  error ('script(1) (util-linux) is needed to give the child session a terminal');
end
mex_dir = fileparts (which ('mcsums_full'));
test_dir = fileparts (mfilename ('fullpath'));
octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
if (~exist (octave, 'file'))
  octave = 'octave-cli';
end
work = tempname ();
mkdir (work);
cleanup = onCleanup (@() remove_folder (work));
marker = fullfile (work, 'started');
result = fullfile (work, 'result.mat');
% A call of about half a minute on four threads, and a small one.
setup = sprintf (['addpath (%s, %s); warpmc_options (''quiet'', true, ''threads'', 4); ' ...
                  'long = small_random_case (1, 2000, 400000); small = small_random_case (2, 40, 300); ' ...
                  'o = cell (1, 17); '], quoted (mex_dir), quoted (test_dir));
threads_now = 'str2double (regexp (fileread (''/proc/self/status''), ''Threads:\s*(\d+)'', ''tokens'', ''once''){1})';

% Ctrl-C in an interactive session. The commands are scripts that the
% session sources: typed lines with parentheses are slow to enter (readline
% shows each matching parenthesis for a moment).
first = fullfile (work, 'first.m');
second = fullfile (work, 'second.m');
fid = fopen (first, 'w');
fprintf (fid, '%s\nn0 = %s;\nfclose (fopen (%s, ''w''));\n[o{:}] = mcsums_full (long.in_full{:});\n', ...
         setup, threads_now, quoted (marker));
fprintf (fid, 'disp ([''NOT '' ''INTERRUPTED'']);\n');
fclose (fid);
fid = fopen (second, 'w');
fprintf (fid, 'n1 = %s;\n[o{:}] = mcsums_full (small.in_full{:});\nsave (''-binary'', %s, ''o'', ''n0'', ''n1'');\n', ...
         threads_now, quoted (result));
fclose (fid);
% script(1) runs the command through $SHELL or /bin/sh. Without exec, a shell
% that forks would leave timeout in the terminal's foreground process group
% and put the session it starts in a group of its own, in the background,
% where its first read of the terminal stops it.
cmd = sprintf ('exec timeout 120 %s --no-history --norc --quiet --interactive', octave);
[in, out, pid] = popen2 ('script', {'-qfc', cmd, '/dev/null'});
% Should anything below fail, the child and its terminal go with the test,
% which would otherwise wait for them.
stop_child = onCleanup (@() stop (pid));
fcntl (out, F_SETFL, O_NONBLOCK);
fprintf (in, 'source %s\n', first);
fflush (in);
wait_for_file (marker, 'Ctrl-C');
pause (1);
text = drain (out);
t = tic;
fputs (in, char (3));   % the terminal's interrupt character
fflush (in);
prompt = '';
while (isempty (regexp (prompt, 'octave:\d+> ', 'once')) && toc (t) < 30)
  pause (0.01);
  prompt = [prompt drain(out)];
end
latency = toc (t);
fprintf (in, 'source %s\nexit\n', second);
fflush (in);
rest = '';
while (~exist (result, 'file') && toc (t) < 60)
  pause (0.05);
  rest = [rest drain(out)];
end
pause (0.2);
fclose (in);
fclose (out);
waitpid (pid);
printf ('Ctrl-C to the prompt: %.3f s\n', latency);
if (latency > 2)
  error ('Ctrl-C: the prompt came back after %.1f s', latency);
end
if (~isempty (strfind ([text prompt rest], 'NOT INTERRUPTED')))
  error ('Ctrl-C: the call ran to its end');
end
if (~exist (result, 'file'))
  error ('Ctrl-C: the session did not go on after the interrupt:\n%s', [prompt rest]);
end
got = load (result);
if (got.n1 ~= got.n0)
  error ('Ctrl-C: %d threads before the call, %d after its interrupt', got.n0, got.n1);
end
small = small_random_case (2, 40, 300);
warpmc_options ('quiet', true, 'threads', 4);
want = call_module ('mcsums_full', small.in_full);
warpmc_options ('reset');
if (~isequaln (got.o, want))
  error ('Ctrl-C: the next call in the session gives other results than a fresh session');
end

% SIGTERM and SIGHUP in a non-interactive session: Octave's own handling of
% them (its exit), within 2 s of the signal.
for sig = {'TERM', 'HUP'}
  delete (marker);
  script = [setup 'sigterm_dumps_octave_core (false); sighup_dumps_octave_core (false); ' ...
            sprintf('fclose (fopen (%s, ''w'')); [o{:}] = mcsums_full (long.in_full{:});', quoted (marker))];
  t = tic;
  [status, text] = system (sprintf ('cd %s && timeout -s %s 4 %s --no-history --norc --quiet --eval "%s" 2>&1', ...
                                    work, sig{1}, octave, script));
  elapsed = toc (t);
  printf ('SIG%s 4 s after the start: the session ended after %.3f s\n', sig{1}, elapsed);
  if (~exist (marker, 'file'))
    error ('SIG%s: the long call had not started when the signal came:\n%s', sig{1}, text);
  end
  if (status ~= 124 || elapsed > 6)
    error ('SIG%s: status %d after %.1f s:\n%s', sig{1}, status, elapsed, text);
  end
end
