function E = warpmc_estep(model, data, draws, varargin)
%WARPMC_ESTEP  One Monte Carlo E-step, with named inputs and named outputs.
%
%  E = warpmc_estep(MODEL, DATA, DRAWS)
%  E = warpmc_estep(MODEL, DATA, DRAWS, 'percurve', true)
%
%  MODEL is a model (its structure and parameters, see WARPMC_FIT), DATA the
%  curves (DATA.S, DATA.T the grids, DATA.X, DATA.Y the curves, one pair per
%  row). DRAWS is one of:
%   - the number M of Monte Carlo draws: fresh standard normal draws from
%     randn, shared by all pairs;
%   - a structure with the standard normal draws themselves: DRAWS.Emc0 (pe x
%     M, for the X random effect w) and DRAWS.Wmc0 (pw x M, for the residual
%     of the Y random effect v), so that an E-step can be repeated on the
%     same draws; pe x M x N and pw x M x N give pair i the draws (:, :, i),
%     and an optional DRAWS.LogR (M x N, or M x 1) adds LogR(m, i) to the log
%     weight of draw m for pair i. The draws become random effects at the
%     model's parameters, w = muw + chol(Sw)' Emc0 and v = muv + A (w - muw)
%     + chol(Se)' Wmc0, and each is weighted by the likelihood of each curve
%     pair;
%   - a structure with draws of the random effects from a proposal: DRAWS.W
%     (pe x M x N) and DRAWS.V (pw x M x N), pair i's draws in slice i, and
%     DRAWS.logq (M x N), the log of the proposal density of each draw. The
%     E-step passes the modules the innovations that rebuild them, e1 =
%     chol(Sw)' \ (w - muw) and e2 = chol(Se)' \ (v - muv - A (w - muw)), with
%     LogR = log prior density - logq: importance sampling, whose weighted
%     sums estimate the same posterior moments and likelihood as prior draws.
%     The same draws at other parameters give an E-step on common random
%     numbers;
%   - a structure with fields proposal and M: M fresh draws per pair from
%     per-pair proposals, such as FIT.proposal of WARPMC_FIT (multivariate t
%     mixtures with a share of the prior), as the fit draws them (randn).
%  Draws whose warping knots the modules would refuse (an extreme warping
%  coordinate, about -37 or beyond, rounds a knot onto the end of the range)
%  are left out: each is replaced by the mean effect with a log weight of
%  -Inf, so it adds nothing to any sum while M still divides them, and the
%  estimates are those of the likelihood over the valid knots (the region
%  left out has prior mass below exp(-(37/sd)^2/2) for warping coordinates
%  of prior standard deviation sd). E.refused counts them per pair (in all,
%  for shared draws). With no such draw, the modules are called exactly as
%  without this check.
%
%  A model with amplitude components (KX or KY > 0) is computed by
%  MCSUMS_FULL, a model without them by MCSUMS_BASE. E holds their outputs by
%  name (help mcsums_full, doc/model.md): SumWW, SumQW (full model), SumEE,
%  SumVW, SumBBx, SumBRx, SumRSSx, SumBBZx, SumBRZx (full), the Y sums, Lik,
%  Ew and Ev (the posterior means of the random effects, one row per pair).
%  Besides:
%    E.loglik      the Monte Carlo log likelihood, the sum over the pairs of
%                  the log of their Monte Carlo likelihood (without the
%                  floor of Lik);
%    E.loglik_se   its Monte Carlo standard error;
%    E.ess         per pair, the effective number of draws;
%    E.diagnostics the modules' diagnostics output (help mcsums_full);
%    E.counted     per pair, whether it has a share in the sums (a pair
%                  whose draws all have zero weight has none);
%    E.N, E.nx, E.ny  the number of pairs and of grid points inside RNGS
%                  and RNGT (per pair, N x 1, for missing points or grids
%                  per curve: the points each pair has);
%    E.M, E.Emc0, E.Wmc0   the draws used (per pair: M draws each), and
%                  E.LogR, the log ratios passed ([] if none);
%    E.pareto_k    per pair, the Pareto shape k of the weights' tail (NaN
%                  where the modules give none); above 0.7 the pair's
%                  estimates are unreliable;
%    E.refused     the draws left out for their knots, per pair;
%    E.module      the module that computed the sums.
%  The full model adds the sums SumBBWx, SumBBWWx, SumBBWy and SumBBWWy of
%  a joint M-step for the mean curves and the components (WARPMC_MSTEP).
%
%  With 'percurve', true, MCPERCURVE on the same draws adds the per-pair
%  posterior covariances: E.covW (pe x pe x N), E.covV (pw x pw x N) and
%  E.covVW (pw x pe x N), the covariance of v with w. 'percurve' may also
%  be one logical per pair: the covariances of those pairs only, NaN for
%  the others (MCPERCURVE on their rows alone).
%
%  Missing points (NaN in DATA.X or DATA.Y) and grids per curve are taken
%  as WARPMC_FIT describes; the modules then get a grid matrix with a row
%  per pair. Under warpmc_options('sums', 'aggregated') they aggregate
%  missing points on a shared grid (each pair over its own points) and
%  compute the sums of grids of the curves' own times in their exact mode.
%
%  Every mismatch of shapes is reported in the model's terms (which field,
%  what it should hold and why) before any module is called.
%
%  See also WARPMC_FIT, WARPMC_MSTEP, MCSUMS_FULL, MCSUMS_BASE, MCPERCURVE.
if nargin < 3
    error('warpmc_estep: wrong number of inputs (help warpmc_estep gives the calling forms)');
end
opts = parse_options(struct('percurve', false), varargin, 'warpmc_estep');
z = check_model(model, 'warpmc_estep');
[d, data] = check_data(data, model, 'warpmc_estep');
LogR = [];
W = [];
if isnumeric(draws) && isscalar(draws)
    if draws < 1 || draws ~= round(draws)
        error('warpmc_estep: DRAWS must be a number of draws (a positive integer) or a structure with Emc0 and Wmc0, not %s', mat2str(draws));
    end
    Emc0 = randn(z.pe, draws);
    Wmc0 = randn(z.pw, draws);
elseif isstruct(draws) && isfield(draws, 'proposal') && isfield(draws, 'M')
    % M fresh draws per pair from per-pair proposals (a fit's proposal).
    P = draws.proposal;
    if ~isstruct(P) || ~isfield(P, 'mean') || ~isequal(size(P.mean), [z.pe + z.pw, d.N])
        error('warpmc_estep: DRAWS.proposal must be the per-pair proposals of a fit of this model to these data (its mean (pe + pw) x N = %d x %d)', ...
            z.pe + z.pw, d.N);
    end
    D = proposal_draw(P, proposal_base(z.pe + z.pw, draws.M, d.N, P.df), draws.M);
    W = D.W;
    V = D.V;
    [Emc0, Wmc0, logp] = effect_innovations(effect_prior(model, z), W, V);
    LogR = logp - D.logq;
elseif isstruct(draws) && isfield(draws, 'W') && isfield(draws, 'V') && isfield(draws, 'logq')
    % Draws of the effects from a proposal: the innovations that rebuild
    % them and the log ratios of the prior to the proposal density.
    W = draws.W;
    V = draws.V;
    if size(W, 1) ~= z.pe || size(V, 1) ~= z.pw || size(W, 3) ~= d.N || size(V, 3) ~= d.N ...
            || size(V, 2) ~= size(W, 2) || ~isequal(size(draws.logq), [size(W, 2), d.N])
        error('warpmc_estep: DRAWS.W must be pe x M x N = %d x M x %d, DRAWS.V pw x M x N = %d x M x %d and DRAWS.logq M x N (the proposal''s log density of each draw)', ...
            z.pe, d.N, z.pw, d.N);
    end
    [Emc0, Wmc0, logp] = effect_innovations(effect_prior(model, z), W, V);
    LogR = logp - draws.logq;
elseif isstruct(draws) && isfield(draws, 'Emc0') && isfield(draws, 'Wmc0')
    Emc0 = draws.Emc0;
    Wmc0 = draws.Wmc0;
    if size(Emc0, 1) ~= z.pe
        error('warpmc_estep: DRAWS.Emc0 must have pe = %d rows, one standard normal per entry of the X random effect w (%d amplitude score(s), %d warping coordinate(s)); it has %d', ...
            z.pe, z.KX, z.JX, size(Emc0, 1));
    end
    if size(Wmc0, 1) ~= z.pw
        error('warpmc_estep: DRAWS.Wmc0 must have pw = %d rows, one standard normal per entry of the Y random effect v (%d amplitude score(s), %d warping coordinate(s)); it has %d', ...
            z.pw, z.KY, z.JY, size(Wmc0, 1));
    end
    if size(Wmc0, 2) ~= size(Emc0, 2) || size(Wmc0, 3) ~= size(Emc0, 3)
        error('warpmc_estep: DRAWS.Emc0 and DRAWS.Wmc0 must hold the same number of draws (columns): %d and %d', ...
            size(Emc0, 2), size(Wmc0, 2));
    end
    if size(Emc0, 3) > 1 && size(Emc0, 3) ~= d.N
        error('warpmc_estep: three-dimensional DRAWS.Emc0 and DRAWS.Wmc0 must have one slice per curve pair (%d), they have %d', ...
            d.N, size(Emc0, 3));
    end
    if isfield(draws, 'LogR')
        LogR = draws.LogR;
    end
else
    error('warpmc_estep: DRAWS must be a number of draws or a structure with the fields Emc0 and Wmc0 (or W, V and logq)');
end
sqSw = chol(model.Sw)';
sqSe = chol(model.Se)';
M = size(Emc0, 2);
P = size(Emc0, 3);
if isempty(W)
    Zmc = z.muw + sqSw * reshape(Emc0, z.pe, M * P);
    W = reshape(Zmc, z.pe, M, P);
    V = reshape(z.muv + model.A * (Zmc - z.muw) + sqSe * reshape(Wmc0, z.pw, M * P), z.pw, M, P);
end
% Draws whose warping knots the modules would refuse (an extreme coordinate
% puts a knot on a range end) are left out: each becomes the mean effect with
% a log ratio of -Inf, so that it adds nothing to any sum while M still
% divides them. The estimates are then those of the likelihood over the
% valid knots, whose complement has prior mass of order exp(-(37 / sd)^2 / 2)
% and the warping coordinates' prior standard deviation sd.
refused = refused_knots(W, V, model, z);
if any(refused(:))
    if isempty(LogR)
        LogR = zeros(M, P);
    end
    LogR = LogR + zeros(M, P);
    [m, i] = find(refused);
    for t = 1:numel(m)
        Emc0(:, m(t), i(t)) = 0;
        Wmc0(:, m(t), i(t)) = 0;
        W(:, m(t), i(t)) = z.muw;
        V(:, m(t), i(t)) = z.muv;
    end
    LogR(refused) = -Inf;
end
common = {data.S, data.T, data.X, data.Y, model.RNGS, model.RNGT, ...
    zeros(1, model.NKS), zeros(1, model.NKT), zeros(1, model.ORS), zeros(1, model.ORT), Emc0, Wmc0, ...
    model.MX, model.MY};
rest = {model.S2X, model.S2Y, model.A, model.Sw, sqSw, inv(model.Sw), model.Se, sqSe, model.TAUX0, model.TAUY0};
ratio = {};
if ~isempty(LogR)
    ratio = {LogR};
end
if z.KX == 0 && z.KY == 0
    E.module = 'mcsums_base';
    inputs = [common, rest, ratio];
else
    E.module = 'mcsums_full';
    inputs = [common, {model.Cx, model.Cy}, rest, ratio];
end
% The outputs' names in the module's order, from the modules' own table.
modules = warpmc_module_table();
names = modules.(E.module).outputs;
% The sums, and the modules' diagnostics output after them.
flush_stdout();
out = cell(1, numel(names) + 1);
[out{:}] = feval(E.module, inputs{:});
for k = 1:numel(names)
    E.(names{k}) = out{k};
end
E.N = d.N;
E.nx = d.nx;
E.ny = d.ny;
E.M = M;
E.Emc0 = Emc0;
E.Wmc0 = Wmc0;
E.LogR = LogR;
E.refused = sum(refused, 1)';
E.diagnostics = out{end};
E.loglik = E.diagnostics.total_loglik;
E.loglik_se = E.diagnostics.total_loglik_se;
E.ess = E.diagnostics.ess;
E.counted = E.diagnostics.counted;
if isfield(E.diagnostics, 'pareto_k')
    E.pareto_k = E.diagnostics.pareto_k;
else
    E.pareto_k = NaN(d.N, 1);
end
for f = {'SumBBWx', 'SumBBWWx', 'SumBBWy', 'SumBBWWy'}
    if isfield(E.diagnostics, f{1})
        E.(f{1}) = E.diagnostics.(f{1});
    end
end
pairs = opts.percurve;
if islogical(pairs) && isscalar(pairs)
    pairs = repmat(pairs, d.N, 1);
end
pairs = logical(pairs(:));
if numel(pairs) ~= d.N
    error('warpmc_estep: option percurve must be true, false or one logical per curve pair (%d)', d.N);
end
if any(pairs)
    % The covariances of the chosen pairs only: their rows of the curves,
    % their draws (for draws of their own) and log ratios.
    Zmc = W;
    Wmc = V;
    sub = data;
    sub.X = data.X(pairs, :);
    sub.Y = data.Y(pairs, :);
    if size(data.S, 1) > 1
        sub.S = data.S(pairs, :);
    end
    if size(data.T, 1) > 1
        sub.T = data.T(pairs, :);
    end
    if P == 1
        Zmc = reshape(W, z.pe, M);
        Wmc = reshape(V, z.pw, M);
    else
        Zmc = W(:, :, pairs);
        Wmc = V(:, :, pairs);
        if ~isempty(ratio)
            ratio = {LogR(:, pairs)};
        end
    end
    % One call gives the second moments of w, of v (the diagnostics' VVmc)
    % and of v with w, on the same weights. Draws shared by the pairs take
    % the second moment of v from a call with the roles of X and Y
    % exchanged, the same weights with their factors in the other order
    % (equal to rounding), as the fit on prior draws always has, so that it
    % keeps its bits.
    flush_stdout();
    if P == 1
        [ZZ, WZ] = mcpercurve(sub.S, sub.T, sub.X, sub.Y, model.RNGS, model.RNGT, ...
            zeros(1, model.NKS), zeros(1, model.NKT), zeros(1, model.ORS), zeros(1, model.ORT), ...
            Zmc, Wmc, model.MX, model.MY, model.Cx, model.Cy, model.S2X, model.S2Y, model.TAUX0, model.TAUY0, ratio{:});
        flush_stdout();
        [VV, ~] = mcpercurve(sub.T, sub.S, sub.Y, sub.X, model.RNGT, model.RNGS, ...
            zeros(1, model.NKT), zeros(1, model.NKS), zeros(1, model.ORT), zeros(1, model.ORS), ...
            Wmc, Zmc, model.MY, model.MX, model.Cy, model.Cx, model.S2Y, model.S2X, model.TAUY0, model.TAUX0, ratio{:});
    else
        [ZZ, WZ, extra] = mcpercurve(sub.S, sub.T, sub.X, sub.Y, model.RNGS, model.RNGT, ...
            zeros(1, model.NKS), zeros(1, model.NKT), zeros(1, model.ORS), zeros(1, model.ORT), ...
            Zmc, Wmc, model.MX, model.MY, model.Cx, model.Cy, model.S2X, model.S2Y, model.TAUX0, model.TAUY0, ratio{:});
        VV = extra.VVmc;
    end
    % Second moments about muw and muv, less the outer products of the
    % posterior means: the posterior covariances.
    E.covW = NaN(z.pe, z.pe, d.N);
    E.covV = NaN(z.pw, z.pw, d.N);
    E.covVW = NaN(z.pw, z.pe, d.N);
    n = sum(pairs);
    dw = E.Ew(pairs, :)' - z.muw;
    dv = E.Ev(pairs, :)' - z.muv;
    E.covW(:, :, pairs) = ZZ - reshape(dw, z.pe, 1, n) .* reshape(dw, 1, z.pe, n);
    E.covV(:, :, pairs) = VV - reshape(dv, z.pw, 1, n) .* reshape(dv, 1, z.pw, n);
    E.covVW(:, :, pairs) = WZ - reshape(dv, z.pw, 1, n) .* reshape(dw, 1, z.pe, n);
end
end

%!shared model, data
%! model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 2, 'ORS', 4, 'ORT', 3, ...
%!                 'TAUX0', 0.5, 'TAUY0', [0.3 0.6], 'KX', 1, 'KY', 1);
%! model.MX = [0 1 2 1 0 0 1]'; model.MY = [1 0 1 0 1]';
%! model.Cx = ones (7, 1); model.Cy = [0 1 1 0 0]';
%! model.S2X = 0.05; model.S2Y = 0.05;
%! model.Sw = [1 0.1; 0.1 0.1]; model.A = [0.5 0; 0 0.5; 0 0.3]; model.Se = diag ([0.75 0.05 0.05]);
%! randn ('state', 3);
%! data = warpmc_simulate (model, struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 9), 'N', 5));
%!test
%! % The named outputs are the module's outputs on the same draws.
%! E = warpmc_estep (model, data, 50);
%! o = cell (1, 17);
%! [o{:}] = mcsums_full (data.S, data.T, data.X, data.Y, [0 1], [0 1], zeros (1, 3), zeros (1, 2), ...
%!   zeros (1, 4), zeros (1, 3), E.Emc0, E.Wmc0, model.MX, model.MY, model.Cx, model.Cy, 0.05, 0.05, ...
%!   model.A, model.Sw, chol (model.Sw)', inv (model.Sw), model.Se, chol (model.Se)', 0.5, [0.3 0.6]);
%! assert (E.SumBBZx, o{8}); assert (E.Ev, o{17}); assert (E.M, 50);
%! assert (E.module, 'mcsums_full');
%! assert (E.loglik, sum (log (o{15})), 1e-9 * abs (E.loglik));
%!test
%! % The same draws give the same E-step; the per-pair covariances add up
%! % with the posterior means to the module's second moments.
%! E = warpmc_estep (model, data, 200, 'percurve', true);
%! F = warpmc_estep (model, data, struct ('Emc0', E.Emc0, 'Wmc0', E.Wmc0));
%! assert (F.SumWW, E.SumWW);
%! muw = [0; log(1)];
%! S = sum (E.covW, 3);
%! for i = 1:5
%!   S = S + (E.Ew(i,:)' - muw) * (E.Ew(i,:)' - muw)';
%! end
%! assert (S, E.SumWW, 1e-9);
%! assert (size (E.covV), [3 3 5]); assert (size (E.covVW), [3 2 5]);
%! assert (all (arrayfun (@(i) min (eig (E.covW(:,:,i))), 1:5) > -1e-12));
%!test
%! % Without amplitude components the base module computes the sums.
%! m = model; m.KX = 0; m.KY = 0; m.Cx = zeros (7, 0); m.Cy = zeros (5, 0);
%! m.Sw = 0.1; m.A = [0; 0.3]; m.Se = diag ([0.05 0.05]);
%! E = warpmc_estep (m, data, 20);
%! assert (E.module, 'mcsums_base'); assert (size (E.Ew), [5 1]);
%!error <model.MX must hold NKS \+ ORS = 7> warpmc_estep (setfield (model, 'MX', 1:6), data, 10)
%!error <model.Cy must be 5 x 1> warpmc_estep (setfield (model, 'Cy', ones (5, 2)), data, 10)
%!error <model.A must be 3 x 2> warpmc_estep (setfield (model, 'A', zeros (2, 3)), data, 10)
%!error <data.X must have one column per point of data.S \(11\)> warpmc_estep (model, setfield (data, 'S', 1:11), 10)
%!error <one row per curve pair> warpmc_estep (model, setfield (data, 'Y', data.Y(1:4, :)), 10)
%!error <DRAWS.Emc0 must have pe = 2 rows> warpmc_estep (model, data, struct ('Emc0', zeros (3, 4), 'Wmc0', zeros (3, 4)))
%!error <not positive definite> warpmc_estep (setfield (model, 'Sw', [1 2; 2 1]), data, 10)
%!error <TAUY0 must hold the reference warping knots> warpmc_estep (setfield (model, 'TAUY0', [0.6 0.3]), data, 10)
%!error <unknown option 'percurv' \(known: percurve\)> warpmc_estep (struct (), struct (), 10, 'percurv', true)
