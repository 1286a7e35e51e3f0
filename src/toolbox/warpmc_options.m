function [opts, env] = warpmc_options(varargin)
%WARPMC_OPTIONS  Settings of the modules MCSUMS_FULL, MCSUMS_BASE and MCPERCURVE.
%
%  warpmc_options                       prints the settings in force
%  OPTS = warpmc_options                returns them as a struct
%  warpmc_options(NAME, VALUE, ...)     sets them (names are case-insensitive)
%  warpmc_options(OPTS)                 sets the fields of a struct such as OPTS
%  warpmc_options('reset')              restores every default
%  [OPTS, ENV] = warpmc_options(...)    also returns the environment variables
%                                       that hold them: an n x 2 cell of names
%                                       and values ('' for the default)
%
%  OPTS, when asked for, holds the settings in force after the call.
%
%  Settings:
%   'threads'   threads of a module call: a whole number from 1 to 1024, or
%               [] for every hardware thread (the default). Results are the
%               same, bit for bit, for any number. A call for which the
%               system cannot start that many threads fails and says so.
%   'quiet'     true: the modules do not write the spline routine's value
%               lines (two lines holding 0 per draw) to standard output;
%               messages of failed checks are still written. Default false.
%   'progress'  'off' (default), 'on', or a number of seconds: a call that
%               has run that long shows one line on standard error, updated
%               in place, with the draws done, their rate and the time left
%               (from the first block of draws done on); the line ends when
%               the call ends. 'on' is 0 seconds.
%   'sums'      'exact' (default): every sum is added in its defined order.
%               'aggregated': MCSUMS_FULL and MCSUMS_BASE add the curves'
%               normalised weights per draw first, up to about 5 times
%               faster; Lik, Ew, Ev and the residual sums stay bit for bit, the other
%               sums equal the exact ones to rounding (see MCSUMS_FULL);
%               also with points missing on a shared grid (a grid matrix
%               whose rows are one grid with NaN), about 10 times faster
%               than the exact mode there. MCPERCURVE is the same in both.
%   'inverse'   'table' (default): a grid point is warped to the first of the
%               500 points of the warping table at which the warping function
%               reaches it (or to the range's upper end), as MCSUMS_FULL
%               defines it.
%               'exact': to the time at which the function first reaches it,
%               solved on its monotone cubic piece to full double precision,
%               so that the likelihood varies smoothly with the warping
%               coordinates. Each draw then has spline design rows of its
%               own: about 55-70 ns more per grid point and draw, and the
%               'aggregated' sums run as 'exact'. Deterministic, the same bits
%               for any number of threads.
%  A setting given as [] returns to its default.
%
%  The settings live in environment variables, so that every module call of
%  the session sees them, and so do the worker processes it starts
%  (MCSUMS_SPLIT passes them to its workers and servers):
%    WARPMC_NUM_THREADS  1 .. 1024           (unset: every hardware thread)
%    WARPMC_QUIET        0 or 1
%    WARPMC_PROGRESS     off, on, or seconds (such as 2 or 0.5)
%    WARPMC_SUMS         exact or aggregated
%    WARPMC_INVERSE      table or exact
%  Unset or empty means the default. Setting them in the shell before
%  starting the session works as well. A module call reads them when it
%  starts and refuses a malformed value with an error that names the
%  variable and its value; so does this function.
%
%  Ctrl-C stops a running module call within about half a second: the lines
%  written so far stay, the call returns no outputs, and the session goes on.
%
%  Example:
%    warpmc_options('quiet', true, 'progress', 5);
%    out = cell(1, 17);
%    [out{:}] = mcsums_full(in{:});
%    saved = warpmc_options();  ...  warpmc_options(saved);
%
%  See also MCSUMS_FULL, MCSUMS_BASE, MCPERCURVE, MCSUMS_SPLIT, SETENV.

names = {'threads', 'quiet', 'progress', 'sums', 'inverse'};
vars = {'WARPMC_NUM_THREADS', 'WARPMC_QUIET', 'WARPMC_PROGRESS', 'WARPMC_SUMS', 'WARPMC_INVERSE'};

args = varargin;
if numel(args) == 1 && ischar(args{1}) && strcmpi(args{1}, 'reset')
    args = [names; cell(1, numel(names))];
    args = args(:).';
end
if mod(numel(args), 2) ~= 0 && ~(numel(args) == 1 && isstruct(args{1}) && isscalar(args{1}))
    error('warpmc_options: settings come in name-value pairs (or ''reset'', or a struct).');
end
% The names are matched and refused as every option of the toolbox is.
blank = cell2struct(cell(numel(names), 1), names(:), 1);
[given, order] = parse_options(blank, args, 'warpmc_options');
order = unique(order, 'stable');

% Every value is checked before any is set: a refused call changes nothing.
text = cell(1, numel(order));
slot = zeros(1, numel(order));
for k = 1:numel(order)
    slot(k) = find(strcmp(order{k}, names));
    text{k} = env_text(order{k}, given.(order{k}));
end
% So is every setting the call leaves as it is: a malformed one would refuse
% the call only after the others were set.
for k = setdiff(1:numel(names), slot)
    from_env(names{k}, vars{k});
end
for k = 1:numel(text)
    set_env(vars{slot(k)}, text{k});
end

o = struct();
for k = 1:numel(names)
    o.(names{k}) = from_env(names{k}, vars{k});
end
if nargout == 0 && isempty(varargin)
    show(o, vars);
end
if nargout > 0
    opts = o;
end
if nargout > 1
    env = [vars.', cellfun(@getenv, vars.', 'UniformOutput', false)];
end
end

function t = env_text(name, v)
% The text of the environment variable for value V of setting NAME.
if isempty(v) && ~ischar(v)
    t = '';
    return;
end
switch name
    case 'threads'
        if ~(isnumeric(v) && isreal(v) && isscalar(v) && v == fix(v) && v >= 1 && v <= 1024)
            error('warpmc_options: threads must be a whole number from 1 to 1024 (or [] for every hardware thread), not %s.', ...
                  shown(v));
        end
        t = sprintf('%d', double(v));
    case 'quiet'
        if ~((islogical(v) || isnumeric(v)) && isreal(v) && isscalar(v) && (v == 0 || v == 1))
            error('warpmc_options: quiet must be true or false, not %s.', shown(v));
        end
        t = sprintf('%d', double(v));
    case 'progress'
        if ischar(v) && any(strcmpi(v, {'on', 'off'}))
            t = lower(v);
        elseif islogical(v) && isscalar(v)
            t = 'off';
            if v
                t = 'on';
            end
        elseif isnumeric(v) && isreal(v) && isscalar(v) && v >= 0 && v <= 1e6
            t = regexprep(regexprep(sprintf('%.6f', double(v)), '0+$', ''), '\.$', '');
        else
            error('warpmc_options: progress must be ''off'', ''on'' or a number of seconds from 0 to 1e6, not %s.', ...
                  shown(v));
        end
    case 'sums'
        if ~(ischar(v) && any(strcmpi(v, {'exact', 'aggregated'})))
            error('warpmc_options: sums must be ''exact'' or ''aggregated'', not %s.', shown(v));
        end
        t = lower(v);
    case 'inverse'
        if ~(ischar(v) && any(strcmpi(v, {'table', 'exact'})))
            error('warpmc_options: inverse must be ''table'' or ''exact'', not %s.', shown(v));
        end
        t = lower(v);
end
end

function v = from_env(name, var)
% The value of setting NAME that the environment variable VAR holds, with the
% rules the modules apply.
t = getenv(var);
bad = @(expected) error('warpmc_options: %s is "%s": %s', var, t, expected);
switch name
    case 'threads'
        v = [];
        if ~isempty(t)
            if ~all(t >= '0' & t <= '9') || numel(regexprep(t, '^0+', '')) > 5 || ...
               str2double(t) < 1 || str2double(t) > 1024
                bad('the number of threads must be a whole number from 1 to 1024.');
            end
            v = str2double(t);
        end
    case 'quiet'
        if ~any(strcmp(t, {'', '0', '1'}))
            bad('it must be 0 or 1.');
        end
        v = strcmp(t, '1');
    case 'progress'
        if isempty(t) || strcmp(t, 'off')
            v = 'off';
        elseif strcmp(t, 'on')
            v = 'on';
        elseif numel(t) <= 12 && ~isempty(regexp(t, '^([0-9]+\.?[0-9]*|\.[0-9]+)$', 'once'))
            v = str2double(t);
        else
            bad('it must be off, on or a number of seconds (such as 2 or 0.5).');
        end
    case 'sums'
        v = one_of(t, {'exact', 'aggregated'}, bad);
    case 'inverse'
        v = one_of(t, {'table', 'exact'}, bad);
end
end

% A setting that takes one of a few words, the first its default.
function v = one_of(t, words, bad)
if isempty(t)
    v = words{1};
elseif any(strcmp(t, words))
    v = t;
else
    bad(['it must be ' strjoin(words, ' or ') '.']);
end
end

function set_env(var, t)
if isempty(t) && exist('unsetenv', 'builtin')
    unsetenv(var);
else
    setenv(var, t);
end
end

function show(o, vars)
threads = 'every hardware thread';
if ~isempty(o.threads)
    threads = sprintf('%d', o.threads);
end
quiet = 'false';
if o.quiet
    quiet = 'true';
end
progress = o.progress;
if isnumeric(progress)
    progress = sprintf('after %g s', progress);
end
values = {threads, quiet, progress, o.sums, o.inverse};
names = fieldnames(o);
fprintf('warpmc options:\n');
for k = 1:numel(names)
    fprintf('  %-9s %-22s (%s)\n', names{k}, values{k}, vars{k});
end
end

function s = shown(v)
% A value as the messages show it.
if ischar(v)
    s = ['''' v ''''];
elseif (isnumeric(v) || islogical(v)) && isscalar(v)
    s = num2str(v);
else
    s = sprintf('a %s of size %s', class(v), mat2str(size(v)));
end
end

%!test
%! % Set by pairs or by a struct, names and values in any case; read back as
%! % values and as the environment variables; 'reset' restores the defaults.
%! q = warpmc_options ();
%! unwind_protect
%!   warpmc_options ('reset');
%!   o = warpmc_options ('THREADS', 3, 'Sums', 'AGGREGATED', 'progress', 0.5);
%!   assert (o.threads, 3); assert (o.sums, 'aggregated'); assert (o.progress, 0.5);
%!   assert (o.quiet, false); assert (o.inverse, 'table');
%!   assert (getenv ('WARPMC_NUM_THREADS'), '3'); assert (getenv ('WARPMC_PROGRESS'), '0.5');
%!   % A setting given twice takes its last value; that alone is checked.
%!   o = warpmc_options ('threads', 0, 'Threads', 5);
%!   assert (o.threads, 5);
%!   [p, env] = warpmc_options (struct ('Quiet', true, 'threads', []));
%!   assert (p.quiet, true); assert (isempty (p.threads)); assert (p.sums, 'aggregated');
%!   assert (env, {'WARPMC_NUM_THREADS', ''; 'WARPMC_QUIET', '1'; 'WARPMC_PROGRESS', '0.5'; ...
%!                 'WARPMC_SUMS', 'aggregated'; 'WARPMC_INVERSE', ''});
%!   o = warpmc_options ('reset');
%!   assert (o, struct ('threads', [], 'quiet', false, 'progress', 'off', 'sums', 'exact', 'inverse', 'table'));
%!   % Without inputs or outputs: the settings as a table.
%!   out = evalc ('warpmc_options');
%!   assert (! isempty (regexp (out, 'threads\s+every hardware thread\s+\(WARPMC_NUM_THREADS\)', 'once')));
%! unwind_protect_cleanup
%!   warpmc_options (q);
%! end_unwind_protect
%!test
%! % A refused call changes nothing: neither a bad value nor an unknown name
%! % after good settings, nor a malformed variable of a setting not given.
%! q = warpmc_options ();
%! unwind_protect
%!   before = warpmc_options ('reset');
%!   for c = {{'threads', 2, 'quiet', 2}, {'quiet', true, 'colour', 1}, {'threads', 2, 'sums'}}
%!     try
%!       warpmc_options (c{1}{:});
%!       error ('no error');
%!     catch err
%!       assert (strncmp (err.message, 'warpmc_options: ', 16), err.message);
%!     end
%!     assert (warpmc_options (), before);
%!   end
%!   setenv ('WARPMC_SUMS', 'fast');
%!   try
%!     warpmc_options ('threads', 2);
%!     error ('no error');
%!   catch err
%!     assert (err.message, 'warpmc_options: WARPMC_SUMS is "fast": it must be exact or aggregated.');
%!   end
%!   assert (getenv ('WARPMC_NUM_THREADS'), '');
%! unwind_protect_cleanup
%!   setenv ('WARPMC_SUMS', '');
%!   warpmc_options (q);
%! end_unwind_protect
%!error <unknown option 'colour' \(known: threads, quiet, progress, sums, inverse\)> warpmc_options ('colour', 1)
%!error <unknown option 'reset' \(known: threads, quiet, progress, sums, inverse\)> warpmc_options ('reset', 1)
%!error <settings come in name-value pairs \(or 'reset', or a struct\)> warpmc_options ('quiet')
%!error <settings come in name-value pairs> warpmc_options (struct ('quiet', {true, false}))
%!error <threads must be a whole number from 1 to 1024> warpmc_options ('threads', 0)
%!error <sums must be 'exact' or 'aggregated', not 'fast'> warpmc_options (struct ('sums', 'fast'))
