% A fit that keeps its work:
% - Ctrl-C (SIGINT to an interactive child session) ends a running fit, the
%   session goes on, warpmc_fit('last') returns the fit so far, and 'start'
%   with that fit goes on with its own M and proposals, its trace continued;
%   the modules wrote no lines during the fit although the session had them
%   on, and the setting is back afterwards;
% - one progress line for the whole fit, none of the modules';
% - 'maxtime' stops the EM with a usable result;
% - 'seed' reproduces a fit, and a fit's own seed reproduces it;
% - the modules' settings come back after a fit that returned and one that
%   failed, unset ones unset.
1;

function s = drain (fid)
  % what the child wrote since the last look (the pipe does not block)
  s = fread (fid, Inf, 'char=>char')';
  fclear (fid);
end

function stop (pid)
  % ends the child unless it has ended and been waited for already
  if (waitpid (pid, WNOHANG ()) == 0)
    kill (pid, 9);
    waitpid (pid);
  end
end

function remove_folder (name)
  confirm_recursive_rmdir (false, 'local');
  rmdir (name, 's');
end

function data = small_data (N, seed)
  truth = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
                  'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
  truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
  truth.Cx = [0 0.5 0.5 0 0 0 0]'; truth.Cy = zeros (7, 0);
  truth.S2X = 0.02; truth.S2Y = 0.02;
  truth.Sw = [1 0; 0 0.1]; truth.A = [0 0.7]; truth.Se = 0.05;
  randn ('state', seed); rand ('state', seed);
  data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', N));
end

form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
               'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
% A fit that would run for minutes: no stop but maxiter.
endless = {'M0', 50, 'Mmax', 150, 'nstop', 1000, 'maxiter', 1000, 'stderr', false};

% Ctrl-C and resume, in an interactive child (Octave's interrupt returns to
% its prompt only there; a script would end).
q = @(s) ['''' strrep(s, '''', '''''') ''''];
work = tempname ();
mkdir (work);
cleanup = onCleanup (@() remove_folder (work));
result = fullfile (work, 'result.mat');
first = fullfile (work, 'first.m');
second = fullfile (work, 'second.m');
fid = fopen (first, 'w');
fprintf (fid, 'addpath (%s, %s);\n', q (fileparts (which ('warpmc_fit'))), q (fileparts (mfilename ('fullpath'))));
fprintf (fid, 'warpmc_options (''quiet'', false, ''progress'', 5);\n');
fprintf (fid, 'load (%s);\n', q (fullfile (work, 'data.mat')));
fprintf (fid, 'fit = warpmc_fit (data, form, ''M0'', 50, ''Mmax'', 150, ''nstop'', 1000, ''maxiter'', 1000, ''stderr'', false, ''progress'', false);\n');
fprintf (fid, 'disp ([''NOT '' ''INTERRUPTED'']);\n');
fclose (fid);
fid = fopen (second, 'w');
fprintf (fid, 'f = warpmc_fit (''last'');\nenv = {getenv(''WARPMC_QUIET''), getenv(''WARPMC_PROGRESS'')};\n');
fprintf (fid, 'g = warpmc_fit (data, form, ''start'', f, ''maxiter'', 2, ''Mmax'', 150, ''M0'', 50, ''stderr'', false, ''quiet'', true, ''progress'', false);\n');
fprintf (fid, 'h = warpmc_fit (data, form, ''start'', f.model, ''maxiter'', 1, ''Mmax'', 150, ''M0'', 50, ''stderr'', false, ''quiet'', true, ''progress'', false);\n');
fprintf (fid, 'save (''-binary'', %s, ''f'', ''g'', ''h'', ''env'');\n', q (result));
fclose (fid);
data = small_data (40, 2);
save ('-binary', fullfile (work, 'data.mat'), 'data', 'form');

octave = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
if (~exist (octave, 'file'))
  octave = 'octave-cli';
end
[in, out, pid] = popen2 (octave, {'--no-history', '--norc', '--quiet', '--interactive'});
stop_child = onCleanup (@() stop (pid));
fcntl (out, F_SETFL, O_NONBLOCK);
fprintf (in, 'cd %s\nsource %s\n', q (work), first);
fflush (in);
% Wait for the fourth iteration of the full model's EM, then interrupt.
text = '';
t = tic;
while (numel (regexp (text, '\n\s+\d+\s+full\s', 'start')) < 4 && toc (t) < 90)
  pause (0.05);
  text = [text drain(out)];
end
if (toc (t) >= 90)
  error ('interrupt: the child fit did not reach its fourth iteration:\n%s', text);
end
kill (pid, 2);
% The host can miss a Ctrl-C (seen once on a heavily loaded machine): if
% the fit still writes iterations three seconds later, press it once more,
% as a user would.
pause (3);
text = [text drain(out)];
pause (1);
late = drain (out);
text = [text late];
if (~isempty (regexp (late, '\n\s+\d+\s+(full|adapt)\s', 'once')))
  kill (pid, 2);
end
fprintf (in, 'source %s\nexit\n', second);
fflush (in);
while (~exist (result, 'file') && toc (t) < 120)
  pause (0.05);
  text = [text drain(out)];
end
pause (0.2);
text = [text drain(out)];
fclose (in);
fclose (out);
waitpid (pid);
if (~isempty (strfind (text, 'NOT INTERRUPTED')))
  error ('interrupt: the fit ran to its end');
end
if (~exist (result, 'file'))
  error ('interrupt: the session did not go on after Ctrl-C:\n%s', text);
end
% The fit's report lines, and none of the modules' own (a line holding 0).
assert (~isempty (regexp (text, 'iter\s+stage', 'once')), text);
assert (isempty (regexp (text, '(^|\n)\s*0\s*(\n|$)', 'once')), 'the modules wrote lines during the fit');
got = load (result);
f = got.f; g = got.g; h = got.h;
assert (got.env, {'0', '5'});   % the session's settings, back after Ctrl-C
printf ('after Ctrl-C: %s\n', f.stop);
assert (f.reason, 'interrupted');
assert (strcmp (f.inverse, 'table') && isempty (f.exact_from));   % the fields of a finished fit
assert (~f.converged && ~isempty (strfind (f.stop, 'interrupted in')), f.stop);
nfull = sum (strcmp (f.trace.stage, 'full'));
assert (f.iterations >= 3 && f.iterations <= nfull, sprintf ('%d iterations of %d', f.iterations, nfull));
assert (all (isfinite ([f.model.S2X f.model.S2Y f.model.Sw(:)'])));
assert (size (f.resume.sampler.proposal.mean), [3 40]);
% The resumed fit: the old trace, then E-steps at the interrupted fit's M
% with its proposals (far more effective draws than the prior gives at the
% same model), counted on from its iterations.
n = numel (f.trace.M);
assert (g.trace.M(1:n), f.trace.M);
assert (g.trace.M(n + 1), f.resume.M);
assert (g.iterations, f.iterations + 2);
assert (h.trace.M(1), 50);
assert (g.trace.ess_ratio_median(n + 1) > 2 * h.trace.ess_ratio_median(1), ...
        sprintf ('ESS/M %.3g resumed, %.3g from the prior', g.trace.ess_ratio_median(n + 1), h.trace.ess_ratio_median(1)));

% One progress line for the whole fit, in a child whose modules show their
% own lines for every call ('progress' on): standard error holds the fit's
% line, rewritten in place and ended once, and none of the modules' lines.
errfile = fullfile (work, 'progress.err');
script = fullfile (work, 'progress.m');
fid = fopen (script, 'w');
fprintf (fid, 'addpath (%s);\nload (%s);\nwarpmc_options (''quiet'', true, ''progress'', ''on'');\nwarning (''off'', ''warpmc_stderr:information'');\n', ...
         q (fileparts (which ('warpmc_fit'))), q (fullfile (work, 'data.mat')));
fprintf (fid, 'fit = warpmc_fit (data, form, ''quiet'', true, ''stderr'', {''M'', 50}, ''M0'', 50, ''Mmax'', 100, ''maxiter'', 3, ''base_iterations'', 1, ''Mbase'', 50);\n');
fclose (fid);
status = system (sprintf ('"%s" --no-history --norc --quiet "%s" 2> "%s"', octave, script, errfile));
err = fileread (errfile);
assert (status, 0, err);
parts = strtrim (strsplit (strrep (err, "\r", "\n"), "\n"));
parts = parts(~cellfun (@isempty, parts));
assert (numel (parts) >= 4 && all (strncmp (parts, 'warpmc_fit: ', 12)), err);
assert (sum (err == "\n"), 1, err);
assert (err(end), "\n");
assert (~isempty (strfind (err, 'standard errors')), err);

% 'maxtime': the EM stops after the first iteration past it, with a result.
tic;
timed = warpmc_fit (data, form, 'quiet', true, endless{:}, 'maxtime', 1);
took = toc;
assert (timed.reason, 'maxtime');
assert (~timed.converged && ~isempty (strfind (timed.stop, 'maxtime')), timed.stop);
assert (timed.iterations >= 1 && timed.iterations < 1000);
assert (size (timed.covW), [2 2 40]);
assert (all (isfinite (timed.covW(:))) && isfinite (timed.loglik) && isfinite (timed.aic));
printf ('maxtime 1 s: %d iterations, %.2f s in all\n', timed.iterations, took);

% 'seed': the same seed gives the same fit whatever randn's state, another
% seed another fit, and a fit's own seed (randn's state when none was given)
% gives it again; the standard errors' draws are part of it.
few = {'quiet', true, 'M0', 50, 'Mmax', 100, 'maxiter', 3, 'base_iterations', 1, 'Mbase', 50};
randn ('state', 11);
a = warpmc_fit (data, form, few{:}, 'seed', 7, 'stderr', {'M', 50});
randn ('state', 12);
b = warpmc_fit (data, form, few{:}, 'seed', 7, 'stderr', {'M', 50});
c = warpmc_fit (data, form, few{:}, 'seed', 8, 'stderr', false);
assert (a.seed, 7);
assert (isequaln (a.model, b.model) && isequaln (a.se, b.se) && isequaln (a.trace, b.trace));
assert (~isequal (a.model, c.model));
randn ('state', 13);
d = warpmc_fit (data, form, few{:}, 'stderr', false);
e = warpmc_fit (data, form, few{:}, 'stderr', false, 'seed', d.seed);
assert (isequaln (d.model, e.model) && isequaln (d.trace, e.trace));
last = warpmc_fit ('last');
assert (isequal (last.model, e.model));

% The modules' settings after a fit: as they were, unset ones unset, after
% a fit that returned and after one that failed (a start model it refuses).
cases = {'0', '2'; '', ''; '1', 'on'};
for k = 1:rows (cases)
  for v = {'WARPMC_QUIET', 'WARPMC_PROGRESS'; cases{k, 1}, cases{k, 2}}
    if (isempty (v{2}))
      unsetenv (v{1});
    else
      setenv (v{1}, v{2});
    end
  end
  ok = warpmc_fit (data, form, few{:}, 'stderr', false, 'progress', false);
  lost = warpmc_fit (data, form, few{:}, 'stderr', false, 'progress', false, 'start', struct ('KX', 1));
  assert (strcmp (lost.reason, 'failed'), lost.stop);
  assert ({getenv('WARPMC_QUIET'), getenv('WARPMC_PROGRESS')}, cases(k, :));
  assert (isempty (getenv ('WARPMC_QUIET')) == isempty (cases{k, 1}));
end
unsetenv ('WARPMC_QUIET');
unsetenv ('WARPMC_PROGRESS');
warpmc_options ('quiet', true);
