function varargout = mcsums_split(module, in, varargin)
%MCSUMS_SPLIT  Run MCSUMS_FULL, MCSUMS_BASE or MCPERCURVE on chunks of the curves, in parallel.
%
%  [o1, o2, ...] = mcsums_split(MODULE, IN)
%  [o1, o2, ...] = mcsums_split(MODULE, IN, NAME, VALUE, ...)
%  [o1, o2, ...] = mcsums_split(MODULE, IN, OPTS)
%
%  MODULE is 'mcsums_full', 'mcsums_base' or 'mcpercurve'; IN is a cell array
%  with that module's inputs (26, 24 or 20 of them, and any further inputs
%  the module takes). The outputs are those of one call MODULE(IN{:}), in the
%  same order and of the same sizes; ask for as many as you need (all of
%  them are computed). For instance
%    out = cell(1, 17);
%    [out{:}] = mcsums_split('mcsums_full', {S, T, X, Y, ..., TAUX0, TAUY0});
%  One output more than the module's (the 18th, 13th or 3rd) is its
%  diagnostics struct, from every chunk: the per-curve fields joined in
%  curve order (mcpercurve's VVmc slice by slice), the sums (Sum*) added, total_loglik the sum of the counted
%  pairs' loglik in curve order. total_loglik_se is, with draws per curve,
%  the root of the sum of the counted pairs' squared loglik_se, as in one
%  call, and with shared draws the sum of the chunks' values, an upper bound
%  of one call's (the chunks share the draws, so their errors do not add as
%  independent ones).
%
%  The curves (the rows of X and Y, inputs 3 and 4) are split into contiguous
%  chunks of nearly equal size, the module runs once per chunk, with every
%  other input as given, and the results are combined:
%    - outputs that are sums over curves (1 to 14 of MCSUMS_FULL, 1 to 9 of
%      MCSUMS_BASE) are added, in chunk order;
%    - per-curve outputs are joined in curve order: the rows of outputs 15 to
%      17 of MCSUMS_FULL and 10 to 12 of MCSUMS_BASE, and the slices along the
%      third dimension of both outputs of MCPERCURVE.
%  Grids given per curve (S and T as matrices with a row per curve) are
%  split by rows, draws given per curve (inputs 11 and 12 with a third
%  dimension of one slice per curve) by that dimension with the curves, and a
%  further input with one column per curve for every draw (M x N, M the
%  columns of input 11) by its columns; every other input goes whole to
%  every chunk.
%  Per-curve results are exactly those of one call; the sums agree with one
%  call up to rounding, as they are added in another order. The M draws go
%  whole to every chunk, so the work of a chunk is proportional to its number
%  of curves.
%
%  Options (name-value pairs, or the fields of one struct OPTS; names are
%  case-insensitive, and an unknown one is refused with the list of these):
%   'Backend'  where the chunks run:
%      'auto'        (default) 'netcellfun' when 'Connections' is given;
%                    otherwise 'parfor' in MATLAB, and in Octave 'parcellfun'
%                    when the parallel package is installed (it is then
%                    loaded), else 'sequential'.
%      'parfor'      a parfor loop: in MATLAB with the Parallel Computing
%                    Toolbox on the workers of the current pool (or of the
%                    pool MATLAB opens by its preferences); without the
%                    toolbox, and in Octave, a plain loop.
%      'parcellfun'  Octave's parallel package: local worker processes on
%                    this machine.
%      'netcellfun'  the parallel package's cluster: the chunks run on the
%                    servers of 'Connections', one chunk at a time per server
%                    unless 'Workers' says otherwise.
%      'sequential'  one chunk after the other, in this session.
%   'Chunks'   number of chunks, at most the number of curves. Default: the
%              number of workers ('Workers' for parcellfun, the number of
%              servers for netcellfun, the pool size for parfor, or the number
%              of cores when no pool is open), and 1 for sequential.
%   'Workers'  parcellfun: number of worker processes (default: the number of
%              cores). netcellfun: chunks run at once on each server (default
%              1: a module call already uses every core of its machine).
%              parfor: the most pool workers to use (default: all).
%   'Threads'  threads of each module call (WARPMC_NUM_THREADS in the session
%              that runs the chunk). Default: the thread setting of this
%              session (WARPMC_OPTIONS) when it has one; otherwise for
%              parcellfun the cores shared among the workers, and for the
%              other backends the environment of the worker decides (every
%              hardware thread when it is not set).
%   'Connections'  the cluster, as PCONNECT returns it (Octave).
%
%  The settings of WARPMC_OPTIONS go with the chunks: every module call, in
%  this session, in a worker process or on a server, runs with this
%  session's quiet and sums settings (and its threads, as above), as they
%  are at this call, whatever earlier calls left in the workers. Progress
%  lines come only from calls in this session (the sequential backend, and
%  parfor in Octave): workers sharing a terminal would overwrite each
%  other's line.
%  A failed module call on a chunk ends MCSUMS_SPLIT with that call's error
%  message. A parcellfun call that ends otherwise (Ctrl-C, a worker that
%  died) stops the worker processes, so that the next call starts new ones.
%  Every module call writes its lines on the standard output of the
%  process that runs it (two lines per draw, unless quiet), so a split call
%  writes them once per chunk, on a worker's or server's standard output when
%  it runs there.
%
%  One machine, Octave:
%    pkg load parallel            % Debian package octave-parallel
%    [out{:}] = mcsums_split('mcsums_full', in, 'Workers', 4);
%
%  Several machines, Octave. Every machine needs Octave, the parallel package
%  (the same version everywhere) and the modules: in the same folder as on the
%  client (a shared file system), or as the installed warpmc package, which
%  the servers then load.
%    1. On each server machine, as an ordinary user (the server refuses root):
%         pkg load parallel
%         pserver ()                % TLS with authentication: see
%                                   % parallel_generate_srp_data
%       Builds of the package without TLS (Debian's octave-parallel 4.0.1:
%       "TLS not available") need a server without authentication, and
%       pserver (OPTIONS) of version 4.0.1 rejects every OPTIONS; start the
%       server program itself (Debian's paths):
%         /usr/libexec/octave-pserver --octave-binary=/usr/bin/octave-cli --no-auth
%       and only on a private network: such a server runs any command sent
%       to its ports (12502 for commands, 12501 for data), which are fixed:
%       one server per machine.
%    2. On the client:
%         pkg load parallel
%         conns = pconnect ({'node1', 'node2'});   % servers without TLS: add
%                                                 % struct ('use_tls', false)
%         out = cell (1, 17);
%         [out{:}] = mcsums_split ('mcsums_full', in, 'Connections', conns);
%         sclose (conns);
%    3. pserver ('kill') on each server machine stops its server.
%  The names must be the machines' names as every machine resolves them (not
%  'localhost'). On each server the chunks run in the session of the
%  connection, one at a time (unless 'Workers'), each module call on all the
%  machine's cores (unless 'Threads').
%
%  MATLAB: with the Parallel Computing Toolbox, parpool(n) (or a cluster
%  profile of MATLAB Parallel Server for several machines) and then
%    [out{:}] = mcsums_split('mcsums_full', in);
%  The pool's workers must see the folder of the modules.
%
%  See also MCSUMS_FULL, MCSUMS_BASE, MCPERCURVE, WARPMC_OPTIONS, PARCELLFUN, NETCELLFUN, PARFOR.

% Each module's inputs, outputs, sums over the curves and the dimension of
% its per-curve outputs, from the modules' own table.
modules = warpmc_module_table();
if ~(ischar(module) && isrow(module) && isfield(modules, module))
    error('mcsums_split: MODULE must be ''mcsums_full'', ''mcsums_base'' or ''mcpercurve''.');
end
facts = modules.(module);
nin = facts.inputs;
nout = numel(facts.outputs);
summed = facts.summed;
curvedim = facts.curvedim;
if ~iscell(in) || numel(in) < nin
    error('mcsums_split: %s takes %d inputs; IN must be a cell array of %d.', module, nin, nin);
end
if nargout > nout + 1
    error('mcsums_split: %s has %d outputs, and its diagnostics as output %d.', module, nout, nout + 1);
end
opt = options(varargin);
in = in(:).';
% The diagnostics output, when asked for, comes from every chunk.
diagnostics = nargout == nout + 1;
ncall = nout + diagnostics;

X = in{3}; Y = in{4};
N = size(X, 1);
M = size(in{11}, 2);
splittable = ndims(X) == 2 && ndims(Y) == 2 && size(Y, 1) == N && N > 1;

backend = choose_backend(opt);
K = opt.chunks;
if isempty(K)
    K = default_chunks(backend, opt);
end
if ~splittable
    K = 1;   % nothing to split, or inputs the module itself must reject
end
K = max(1, min(K, N));

edges = round((0:K) * (N / K));
chunks = cell(1, K);
for k = 1:K
    r = edges(k) + 1 : edges(k + 1);
    a = in;
    if K > 1
        a = cut(in, r, N, M, nin);
    end
    chunks{k} = a;
end

switch backend
    case 'sequential'
        res = cell(1, K);
        env = chunk_settings(opt.threads, false);
        for k = 1:K
            res{k} = call_chunk(module, chunks{k}, ncall, env);
        end
    case 'parfor'
        res = run_parfor(module, chunks, ncall, opt);
    case 'parcellfun'
        res = run_parcellfun(module, chunks, ncall, opt);
    case 'netcellfun'
        res = run_netcellfun(module, chunks, ncall, opt);
end

out = res{1};
if K > 1
    for j = 1:ncall
        if j > nout
            parts = cell(1, K);
            for k = 1:K
                parts{k} = res{k}{j};
            end
            out{j} = join_diagnostics(module, parts, diff(edges), ndims(in{11}) == 3);
        elseif any(summed == j)
            for k = 2:K
                out{j} = out{j} + res{k}{j};
            end
        else
            parts = cell(1, K);
            for k = 1:K
                parts{k} = res{k}{j};
            end
            out{j} = cat(curvedim, parts{:});
        end
    end
end
varargout = out(1:max(1, nargout));
end

function a = cut(in, r, N, M, nin)
% The inputs of the chunk of curves R: the rows of X and Y; grids given per
% curve (S and T as matrices with a row per curve) by their rows; draws
% given per curve (a third dimension of N in inputs 11 and 12) by that
% dimension; and an input beyond the module's usual ones that holds one
% column per curve for every draw (M x N, such as per-draw log weights) by
% its columns. Any other input goes to every chunk as it is.
a = in;
a{3} = in{3}(r, :);
a{4} = in{4}(r, :);
for j = [1 2]
    if ndims(in{j}) == 2 && ~isvector(in{j}) && size(in{j}, 1) == N
        a{j} = in{j}(r, :);
    end
end
for j = [11 12]
    if ndims(in{j}) == 3 && size(in{j}, 3) == N
        a{j} = in{j}(:, :, r);
    end
end
for j = nin + 1:numel(in)
    if ndims(in{j}) == 2 && size(in{j}, 1) == M && size(in{j}, 2) == N
        a{j} = in{j}(:, r);
    end
end
end

function d = join_diagnostics(module, parts, sizes, own_draws)
% The diagnostics of the chunks as one call's: the per-curve fields (one row
% per curve of the chunk) joined in curve order, the slices per curve (*mc,
% as mcpercurve's VVmc, a slice per curve in the third dimension) joined in
% curve order, the sums (Sum*) added in chunk order, and total_loglik the sum of loglik over the counted pairs in
% curve order, as one call adds it. With draws of their own per pair
% (OWN_DRAWS) the pairs' errors are independent and total_loglik_se is the
% root of the sum of the counted pairs' squared loglik_se, again as one call
% forms it. With shared draws one call's total_loglik_se, a standard error
% of the sum over all pairs, does not follow from the chunks' own; their
% sum bounds it from above (the batch-means error is a norm of the batch
% means, which add up over the chunks) and stands in its place. A field of
% another kind is refused by name.
d = parts{1};
for f = fieldnames(d).'
    name = f{1};
    v = cellfun(@(p) p.(name), parts, 'UniformOutput', false);
    if any(strcmp(name, {'total_loglik', 'total_loglik_se'}))
        continue;           % from the joined per-curve fields, below
    elseif strncmp(name, 'Sum', 3)
        d.(name) = v{1};
        for k = 2:numel(v)
            d.(name) = d.(name) + v{k};
        end
    elseif ~isempty(regexp(name, 'mc$', 'once')) && all(cellfun(@(x, n) size(x, 3) == n, v, num2cell(sizes)))
        d.(name) = cat(3, v{:});
    elseif all(cellfun(@(x, n) size(x, 1) == n, v, num2cell(sizes)))
        d.(name) = cat(1, v{:});
    else
        error('mcsums_split: the diagnostics field %s of %s is not per curve or a sum, so the chunks'' values do not combine; call %s once for it.', ...
              name, module, module);
    end
end
total = 0;
variance = 0;
for i = find(d.counted(:).')
    total = d.loglik(i) + total;
    variance = d.loglik_se(i) * d.loglik_se(i) + variance;
end
d.total_loglik = total;
if own_draws
    d.total_loglik_se = sqrt(variance);
else
    d.total_loglik_se = 0;
    for k = 1:numel(parts)
        d.total_loglik_se = d.total_loglik_se + parts{k}.total_loglik_se;
    end
end
end

function env = chunk_settings(threads, elsewhere)
% The settings the module calls of the chunks run with: the environment
% variables of WARPMC_OPTIONS as this session holds them (n x 2 names and
% values), with THREADS for the thread setting when given, and without
% progress lines for calls ELSEWHERE than in this session.
[~, env] = warpmc_options();
if ~isempty(threads)
    env{strcmp(env(:, 1), 'WARPMC_NUM_THREADS'), 2} = sprintf('%d', threads);
end
if elsewhere
    env{strcmp(env(:, 1), 'WARPMC_PROGRESS'), 2} = 'off';
end
end

function restore = set_settings(env)
% Sets the variables of ENV in this session; RESTORE puts the old values back
% when it is cleared.
saved = env;
for k = 1:size(env, 1)
    saved{k, 2} = getenv(env{k, 1});
    setenv(env{k, 1}, env{k, 2});
end
restore = onCleanup(@() cellfun(@setenv, saved(:, 1), saved(:, 2)));
end

function o = call_chunk(module, a, nout, env)
% One module call, with the settings ENV.
restore = set_settings(env);
o = cell(1, nout);
[o{:}] = feval(module, a{:});
end

function res = run_parfor(module, chunks, nout, opt)
K = numel(chunks);
res = cell(1, K);
% In MATLAB the loop may run on the workers of a pool; in Octave it runs here.
env = chunk_settings(opt.threads, ~is_octave());
if isempty(opt.workers)
    parfor k = 1:K
        res{k} = call_chunk(module, chunks{k}, nout, env);
    end
else
    workers = opt.workers;
    parfor (k = 1:K, workers)
        res{k} = call_chunk(module, chunks{k}, nout, env);
    end
end
end

function res = run_parcellfun(module, chunks, nout, opt)
workers = opt.workers;
if isempty(workers)
    workers = cores();
end
workers = min(workers, numel(chunks));
threads = opt.threads;
if isempty(threads) && isempty(getenv('WARPMC_NUM_THREADS'))
    threads = max(1, floor(cores() / workers));
end
% The workers are processes that the parallel package keeps from one call
% to the next, with the environment they started with: each job sets this
% call's settings itself before the module runs.
env = chunk_settings(threads, true);
restore = set_settings(env);
% A call that does not end normally (Ctrl-C, a worker that died) stops the
% workers, so that the next call starts fresh ones instead of talking to
% workers in an unknown state.
ended = containers.Map();
stop = onCleanup(@() stop_workers(ended));
r = cell(1, nout);
[r{:}] = parcellfun(workers, guarded(module, env), chunks, 'UniformOutput', false);
ended('normally') = true;
res = regroup(r);
end

function stop_workers(ended)
if ~isKey(ended, 'normally')
    parcellfun_set_nproc(0);
end
end

function res = run_netcellfun(module, chunks, nout, opt)
conns = opt.connections;
info = network_get_info(conns);
servers = conns(~[info.local_machine]);
if numel(servers) == 0
    error('mcsums_split: ''Connections'' holds no server.');
end
% Each server session finds the modules in this session's folder of them
% when that folder exists there, else through the installed package.
folder = fileparts(which(module));
cmd = sprintf(['if (exist (%s, ''dir'')) addpath (%s); ' ...
               'elseif (isempty (which (%s))) try pkg (''load'', ''warpmc''); end; end;'], ...
              quoted(folder), quoted(folder), quoted(module));
reval(cmd, servers);
% This session's settings go with every job; the thread setting only when
% there is one, else the server's environment decides.
env = chunk_settings(opt.threads, true);
env = env(~strcmp(env(:, 1), 'WARPMC_NUM_THREADS') | ~cellfun(@isempty, env(:, 2)), :);
% Chunks at once per server: the setting is the connections', restored after.
workers = opt.workers;
if isempty(workers)
    workers = 1;
end
info = network_get_info(servers);
network_set(servers, 'nlocaljobs', workers);
restore = onCleanup(@() restore_nlocaljobs(servers, [info.nlocaljobs]));
r = cell(1, nout);
[r{:}] = netcellfun(servers, guarded(module, env), chunks, 'UniformOutput', false);
res = regroup(r);
end

function restore_nlocaljobs(servers, n)
for s = 1:numel(n)
    network_set(servers(s), 'nlocaljobs', n(s));
end
end

function f = guarded(module, env)
% The function a worker runs on a chunk: it sets the settings ENV (names and
% values of environment variables), then calls the module, with every output
% wrapped in a cell, or the error message in their place. It runs in sessions
% that may not know this file, hence built-in functions only: the settings
% are statements that evalc runs while cellfun's arguments are formed, that
% is before the module call. The parallel package's own error handler does
% not see the messages of compiled modules, while that of cellfun does.
cmd = '';
for k = 1:size(env, 1)
    cmd = sprintf('%ssetenv(%s, %s); ', cmd, quoted(env{k, 1}), quoted(env{k, 2}));
end
f = @(a) cellfun(@(done, x) feval(module, x{:}), {evalc(cmd)}, {a}, 'UniformOutput', false, ...
                 'ErrorHandler', @(e, varargin) deal(e.message));
end

function res = regroup(r)
% From one cell per output (over chunks) to one cell per chunk (over outputs);
% the first failed chunk ends the call with its message.
K = numel(r{1});
res = cell(1, K);
for k = 1:K
    o = cell(1, numel(r));
    for j = 1:numel(r)
        o{j} = r{j}{k}{1};
    end
    if ischar(o{1})
        error('%s', o{1});
    end
    res{k} = o;
end
end

function backend = choose_backend(opt)
backend = lower(opt.backend);
if strcmp(backend, 'auto')
    if ~isempty(opt.connections)
        backend = 'netcellfun';
    elseif ~is_octave()
        backend = 'parfor';
    elseif parallel_available()
        backend = 'parcellfun';
    else
        backend = 'sequential';
    end
end
if ~any(strcmp(backend, {'parfor', 'parcellfun', 'netcellfun', 'sequential'}))
    error('mcsums_split: unknown backend ''%s''.', opt.backend);
end
if any(strcmp(backend, {'parcellfun', 'netcellfun'}))
    require_parallel(backend);
end
if strcmp(backend, 'netcellfun') && isempty(opt.connections)
    error('mcsums_split: the netcellfun backend needs ''Connections'' (from pconnect).');
end
end

function K = default_chunks(backend, opt)
switch backend
    case 'sequential'
        K = 1;
    case 'parcellfun'
        K = opt.workers;
        if isempty(K)
            K = cores();
        end
    case 'netcellfun'
        info = network_get_info(opt.connections);
        K = sum(~[info.local_machine]);
        if ~isempty(opt.workers)
            K = K * opt.workers;
        end
    case 'parfor'
        K = opt.workers;
        if isempty(K)
            K = pool_size();
        end
end
end

function n = pool_size()
n = 0;
if ~is_octave() && exist('gcp', 'file')
    pool = gcp('nocreate');
    if ~isempty(pool)
        n = pool.NumWorkers;
    end
end
if n == 0
    n = cores();
end
end

function n = cores()
if is_octave()
    n = nproc();
else
    n = feature('numcores');
end
end

function tf = is_octave()
tf = exist('OCTAVE_VERSION', 'builtin') > 0;
end

function tf = parallel_available()
% The parallel package is loaded, or installed and then loaded here.
tf = exist('parcellfun', 'file') > 0;
if ~tf && is_octave() && ~isempty(pkg('list', 'parallel'))
    pkg('load', 'parallel');
    tf = exist('parcellfun', 'file') > 0;
end
end

function require_parallel(backend)
if ~is_octave()
    error('mcsums_split: the %s backend is Octave''s parallel package; use ''parfor'' in MATLAB.', backend);
end
if ~parallel_available()
    error(['mcsums_split: the %s backend needs Octave''s parallel package ' ...
           '(pkg install -forge parallel, or the Debian package octave-parallel).'], backend);
end
end

function q = quoted(s)
q = ['''' strrep(s, '''', '''''') ''''];
end

function opt = options(args)
% The options over their defaults, with the names as the help spells them;
% the rest of this file reads them in lower case.
[o, given] = parse_options(struct('Backend', 'auto', 'Chunks', [], 'Workers', [], 'Threads', [], ...
                                  'Connections', []), args, 'mcsums_split');
if ~ischar(o.Backend)
    error('mcsums_split: ''Backend'' is a string.');
end
for name = intersect({'Chunks', 'Workers', 'Threads'}, given)
    value = o.(name{1});
    if ~(isnumeric(value) && isscalar(value) && value >= 1 && value == fix(value))
        error('mcsums_split: ''%s'' is a positive integer.', name{1});
    end
    o.(name{1}) = double(value);
end
opt = struct();
for name = fieldnames(o)'
    opt.(lower(name{1})) = o.(name{1});
end
end

%!shared in, inp
%! % A small full-model case: 7 pairs, one amplitude component per curve.
%! m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 2, 'NKT', 2, 'ORS', 3, 'ORT', 3, ...
%!             'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 1);
%! m.MX = [0 1 0 1 0]'; m.MY = [1 0 1 0 1]'; m.Cx = [0 1 0 0 0]'; m.Cy = [0 0 0 1 0]';
%! m.S2X = 0.05; m.S2Y = 0.05; m.Sw = diag ([1 0.1]); m.A = diag ([0.5 0.5]); m.Se = diag ([0.75 0.05]);
%! randn ('state', 11);
%! d = warpmc_simulate (m, struct ('S', linspace (0, 1, 8), 'T', linspace (0, 1, 6), 'N', 7));
%! E = randn (2, 40); W = randn (2, 40);
%! in = {d.S, d.T, d.X, d.Y, [0 1], [0 1], zeros(1, 2), zeros(1, 2), zeros(1, 3), zeros(1, 3), ...
%!       E, W, m.MX, m.MY, m.Cx, m.Cy, m.S2X, m.S2Y, m.A, m.Sw, chol(m.Sw)', inv(m.Sw), ...
%!       m.Se, chol(m.Se)', 0.5, 0.5};
%! Z = chol (m.Sw)' * E + [0; 0]; V = m.A * Z + chol (m.Se)' * W;
%! inp = {in{1:10}, Z, V, m.MX, m.MY, m.Cx, m.Cy, m.S2X, m.S2Y, 0.5, 0.5};
%!test
%! % Three chunks against one call: per-curve outputs and the per-curve
%! % diagnostics bit for bit, the sums to rounding; the options as pairs and
%! % as a struct, names in any case, give the same.
%! q = warpmc_options (); warpmc_options ('quiet', true);
%! unwind_protect
%!   one = cell (1, 18); [one{:}] = mcsums_full (in{:});
%!   a = cell (1, 18); [a{:}] = mcsums_split ('mcsums_full', in, 'backend', 'sequential', 'CHUNKS', 3);
%!   b = cell (1, 18); [b{:}] = mcsums_split ('mcsums_full', in, struct ('Backend', 'sequential', 'chunks', 3));
%!   assert (isequal (a, b));
%!   assert (a(15:17), one(15:17));
%!   for j = 1:14
%!     assert (a{j}, one{j}, 1e-12 * max (1, max (abs (one{j}(:)))));
%!   end
%!   assert (a{18}.loglik, one{18}.loglik);
%!   assert (a{18}.total_loglik, one{18}.total_loglik, 1e-12 * abs (one{18}.total_loglik));
%!   % Per-curve moments: the slices along the third dimension, joined.
%!   [zz, wz] = mcpercurve (inp{:});
%!   [zs, ws] = mcsums_split ('mcpercurve', inp, 'Backend', 'sequential', 'Chunks', 7);
%!   assert (zs, zz); assert (ws, wz);
%! unwind_protect_cleanup
%!   warpmc_options (q);
%! end_unwind_protect
%!test
%! % More chunks than curves run one per curve; a single curve is not split.
%! q = warpmc_options (); warpmc_options ('quiet', true);
%! unwind_protect
%!   one = cell (1, 17); [one{:}] = mcsums_full (in{:});
%!   a = cell (1, 17); [a{:}] = mcsums_split ('mcsums_full', in, 'Backend', 'sequential', 'Chunks', 50);
%!   assert (a(15:17), one(15:17));
%!   c = in; c{3} = c{3}(2, :); c{4} = c{4}(2, :);
%!   one = cell (1, 17); [one{:}] = mcsums_full (c{:});
%!   [a{:}] = mcsums_split ('mcsums_full', c, 'Backend', 'sequential', 'Chunks', 4);
%!   assert (a, one);
%! unwind_protect_cleanup
%!   warpmc_options (q);
%! end_unwind_protect
%!error <unknown option 'Chunk' \(known: Backend, Chunks, Workers, Threads, Connections\)> mcsums_split ('mcsums_full', cell (1, 26), 'Chunk', 2)
%!error <unknown option \(a cell of size \[1 1\]\)> mcsums_split ('mcsums_full', cell (1, 26), {'Chunks'}, 2)
%!error <options come as NAME, VALUE pairs> mcsums_split ('mcsums_full', cell (1, 26), 'Chunks')
%!error <'Chunks' is a positive integer> mcsums_split ('mcsums_full', cell (1, 26), 'chunks', 0)
%!error <'Workers' is a positive integer> mcsums_split ('mcsums_full', cell (1, 26), 'Workers', [])
%!error <'Threads' is a positive integer> mcsums_split ('mcsums_full', cell (1, 26), 'Threads', 2.5)
%!error <'Backend' is a string> mcsums_split ('mcsums_full', cell (1, 26), 'Backend', 1)
%!error <unknown backend 'gpu'> mcsums_split ('mcsums_full', cell (1, 26), 'Backend', 'gpu')
%!error <the netcellfun backend needs> mcsums_split ('mcsums_base', cell (1, 24), 'Backend', 'netcellfun')
%!error <MODULE must be> mcsums_split ('mcsums', {})
%!error <mcpercurve takes 20 inputs> mcsums_split ('mcpercurve', cell (1, 19))
%!error <mcsums_base has 12 outputs> [o{1:14}] = mcsums_split ('mcsums_base', cell (1, 24))
