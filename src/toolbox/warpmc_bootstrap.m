function boot = warpmc_bootstrap(fit, data, B, varargin)
%WARPMC_BOOTSTRAP  Standard errors of a fit by a parametric bootstrap.
%
%  BOOT = warpmc_bootstrap(FIT, DATA, B)
%  BOOT = warpmc_bootstrap(FIT, DATA, B, NAME, VALUE, ...)
%
%  FIT is a result of WARPMC_FIT, DATA the curves it was fitted to. B data
%  sets are simulated from the fitted model FIT.model on the grids of DATA
%  with as many pairs (WARPMC_SIMULATE), each is fitted by WARPMC_FIT with
%  FIT's options, and the spread of the B estimates gives the standard
%  errors: a check of WARPMC_STDERR's, which rest on the observed
%  information. Each refit starts where a fit of new data starts
%  (WARPMC_FIT's own start, not FIT.model nor FIT's 'start'): the EM stops
%  when the log likelihood changes by little per iteration, which can be
%  short of the maximum, so refits started at the model they were
%  simulated from would stop near it and their spread would understate
%  that of the fit. The refits fix the scale and sign of the amplitude
%  scores as the fit does; with two or more components per axis their
%  rotation is not fixed, and the components' bootstrap standard errors
%  mean little. With missing points or grids per curve, each replicate has
%  each pair's own grid and misses the points that DATA misses.
%
%  Options:
%   'seed'     replicate b draws its data after randn('state', SEED + b)
%              and rand('state', SEED + b), so the result does not depend
%              on the number of workers [0]
%   'workers'  replicates run at once in worker processes of Octave's
%              parallel package (parcellfun), each module call then on
%              nproc / workers threads; 1 runs them one after the other,
%              each module call on all threads [1]
%   'options'  options of WARPMC_FIT for the refits (a structure), instead
%              of FIT.options
%
%  BOOT has the fields:
%   theta      B x numel(FIT.theta)-style estimates, one row per replicate
%              (the parameter vector of help warpmc_stderr)
%   names      the names of its entries
%   se         the bootstrap standard errors in the model's shapes, as
%              FIT.se of WARPMC_STDERR (the standard deviations over the
%              replicates)
%   cov        the covariance of the estimates over the replicates
%   B, seconds the number of replicates and the time taken
%
%  Example: compare with the information
%    fit = warpmc_stderr(fit, data);
%    boot = warpmc_bootstrap(fit, data, 50);
%    [fit.se.S2X, boot.se.S2X]
%
%  See also WARPMC_STDERR, WARPMC_FIT, WARPMC_SIMULATE.
if nargin < 3
    error('warpmc_bootstrap: wrong number of inputs (help warpmc_bootstrap gives the calling forms)');
end
if ~(isscalar(B) && B >= 2 && B == round(B))
    error('warpmc_bootstrap: B must be a number of replicates (at least 2), not %s', mat2str(B));
end
opts = parse_options(struct('seed', 0, 'workers', 1, 'options', []), varargin, 'warpmc_bootstrap');
p = fit.model;
z = check_model(p, 'warpmc_bootstrap');
[d, kept] = check_data(data, p, 'warpmc_bootstrap');
if ~d.shared
    % Each replicate on each pair's own grid, with its missing points
    % missing: the grid matrices hold NaN there, which the simulation keeps.
    data = kept;
end
if isempty(opts.options)
    fopts = struct();
    if isfield(fit, 'options')
        fopts = fit.options;
    end
else
    fopts = opts.options;
end
% A refit is a fit of new data: from the fit's own start.
fopts.start = [];
fopts.quiet = true;
% Each refit draws from its replicate's seed and needs no standard errors
% of its own.
fopts.seed = [];
fopts.stderr = false;
fopts.progress = false;
form = rmfield(p, intersect(fieldnames(p), {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'}));
design = struct('S', data.S, 'T', data.T, 'N', d.N);
one = @(b) replicate(b, p, form, design, fopts, opts.seed);
started = tic;
if opts.workers > 1 && exist('parcellfun', 'file') == 0
    try
        pkg('load', 'parallel');
    catch
    end
end
if opts.workers > 1 && exist('parcellfun', 'file') ~= 0
    % The workers may not know this file's subfunctions: a job is public
    % functions only, its seed and threads set by statements that evalc runs
    % while cellfun's arguments are formed, before the fit.
    % (The statements travel as data: quotes in a function's text do not
    % survive the way to the workers.)
    threads = max(1, floor(nproc() / opts.workers));
    cmds = arrayfun(@(b) sprintf('randn(''state'', %d); rand(''state'', %d); warpmc_options(''threads'', %d);', ...
        opts.seed + b, opts.seed + b, threads), 1:B, 'UniformOutput', false);
    job = @(b) cellfun(@(done) getfield(warpmc_fit(warpmc_simulate(p, design), form, fopts), 'model'), ...
        {evalc(cmds{b})}, 'UniformOutput', false);
    models = parcellfun(opts.workers, job, num2cell(1:B), 'UniformOutput', false, 'VerboseLevel', 0);
    rows = cellfun(@(c) parameter_vector(c{1})', models, 'UniformOutput', false);
else
    rows = cell(1, B);
    for b = 1:B
        rows{b} = one(b);
    end
end
boot.theta = cat(1, rows{:});
[~, boot.names] = parameter_vector(p);
boot.cov = cov(boot.theta);
boot.se = unpack_vector(sqrt(diag(boot.cov)), z);
boot.B = B;
boot.seconds = toc(started);
end

function theta = replicate(b, p, form, design, fopts, seed)
% One replicate: data from the fitted model, fitted afresh.
randn('state', seed + b);
rand('state', seed + b);
data = warpmc_simulate(p, design);
f = warpmc_fit(data, form, fopts);
theta = parameter_vector(f.model)';
end

%!shared m, data, fit
%! % A small model without amplitude components and data simulated from it.
%! m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 1, 'NKT', 1, 'ORS', 3, 'ORT', 3, ...
%!             'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 0, 'KY', 0);
%! m.MX = [0; 1.5; -1; 0.5]; m.MY = [1; -0.5; 1.2; 0]; m.Cx = zeros (4, 0); m.Cy = zeros (4, 0);
%! m.S2X = 0.04; m.S2Y = 0.03; m.Sw = 0.05; m.A = 0.6; m.Se = 0.02;
%! randn ('state', 3);
%! data = warpmc_simulate (m, struct ('S', linspace (0, 1, 10), 'T', linspace (0, 1, 10), 'N', 20));
%! fit = struct ('model', m, 'options', struct ('M0', 100, 'Mmax', 200, 'maxiter', 3));
%!test
%! % Replicates are reproducible from the seed, and their spread is the
%! % standard error; the names follow the documented parameter vector.
%! warpmc_options ('quiet', true);
%! a = warpmc_bootstrap (fit, data, 3, 'seed', 7);
%! b = warpmc_bootstrap (fit, data, 3, 'seed', 7);
%! assert (a.theta, b.theta);
%! assert (size (a.theta), [3 13]);
%! assert (a.names([9 11]), {'S2X'; 'Sw(1,1)'});
%! assert (a.se.S2X, std (a.theta(:, 9)), 1e-15);
%! assert (a.se.Se, std (a.theta(:, 13)), 1e-15);
%! assert (all (a.theta(:, 9) > 0) && any (a.theta(:, 9) ~= m.S2X));
%!test
%! % In worker processes the replicates are the same as one after the other.
%! if (exist ('parcellfun', 'file') == 0)
%!   try pkg ('load', 'parallel'); end
%! end
%! if (exist ('parcellfun', 'file') ~= 0)
%!   warpmc_options ('quiet', true);
%!   a = warpmc_bootstrap (fit, data, 4, 'seed', 2);
%!   b = warpmc_bootstrap (fit, data, 4, 'seed', 2, 'workers', 2);
%!   assert (b.theta, a.theta);
%! end
%!error <B must be a number of replicates> warpmc_bootstrap (struct (), struct (), 1)
