function [new, info] = warpmc_mstep(E, model)
%WARPMC_MSTEP  M-step: the parameters that maximise the expected complete-data log likelihood.
%
%  [NEW, INFO] = warpmc_mstep(E, MODEL)
%
%  E is an E-step at the parameters MODEL (WARPMC_ESTEP). The expected
%  complete-data log likelihood of the pairs that have a share in the sums
%  (Nc of them, with nx and ny grid points inside the ranges; with a grid
%  per pair, Nc nx stands for the sum of the counted pairs' points) is, up to a
%  constant, with d = w - muw, u = v - muv, a = w(1:KX), b = v(1:KY),
%    Q = - (Nc nx log S2X + sum_i E_i |x_i - Bx (MX + Cx a)|^2 / S2X) / 2
%        - (Nc ny log S2Y + sum_i E_i |y_i - By (MY + Cy b)|^2 / S2Y) / 2
%        - (Nc log det Sw + trace(inv(Sw) SumWW)) / 2
%        - sum_k (Nc log Se(k,k) + sum_i E_i (u - A d)_k^2 / Se(k,k)) / 2.
%  Its four blocks share no parameter, and NEW maximises each of them:
%    - [MX, Cx] by one joint least-squares solve of the normal equations
%      E[Z'Z] beta = E[Z'x], Z = [Bx, a(1) Bx, ..., a(KX) Bx], from the
%      E-step sums SumBBx, SumBBWx, SumBBWWx (the blocks of E[Z'Z]) and
%      SumBRx, SumBRZx; then S2X = the expected residual sum at the new
%      coefficients / (Nc nx). The same for Y.
%    - Sw = SumWW / Nc (the mean muw is fixed by the reference knots).
%    - A = SumVW / SumWW (the same regressors d for every row of A), then
%      Se(k,k) = sum_i E_i (u - A d)_k^2 / Nc at the new A, Se diagonal.
%  So Q(NEW) >= Q(MODEL) on the E-step's draws: the M-step of an EM
%  algorithm. (The simultaneous step MX = SumBBx \ SumBRx, Cx(:,k) =
%  SumBBZx(:,:,k) \ SumBRZx(:,k) from sums taken at the old values of both
%  has the same fixed points but is no maximisation and may lower Q.)
%
%  When E[Z'Z] is singular or nearly so (a spline coefficient that no warped
%  grid point reaches, or that the draws barely determine), the solve is
%  the least-squares solution nearest to the old coefficients: directions
%  with eigenvalues below the pseudo-inverse tolerance keep their old
%  values. The residual sums are taken in the change of the coefficients,
%  so that no large terms cancel. A block whose new values would lower its
%  part of Q, or are no parameters (a residual sum not above 0, a Sw that
%  is not positive definite), keeps its old values (with the best variance
%  S2X, S2Y or Se at them), and INFO.kept names it. With no pair counted
%  (E.counted all false) there is nothing to estimate and the M-step stops
%  with an error.
%
%  INFO.Q_old and INFO.Q_new are the two values, INFO.parts the four blocks
%  (x, y, w, v) at NEW, INFO.Q a function handle that evaluates Q at any
%  parameters (a model structure) on the same E-step, INFO.kept the blocks
%  ('x', 'y', 'w', 'v') that kept their old values (empty when none did)
%  and INFO.rank the ranks of the solves (x, y for the mean curves and
%  components, v for A).
%
%  The likelihood does not change when an amplitude score is scaled by c and
%  its component by 1/c; NEW is not rescaled (WARPMC_FIT fixes the scale
%  after each M-step).
%
%  See also WARPMC_ESTEP, WARPMC_FIT.
if nargin ~= 2
    error('warpmc_mstep: wrong number of inputs (help warpmc_mstep gives the calling forms)');
end
z = check_model(model, 'warpmc_mstep');
for f = {'SumWW', 'SumVW', 'SumEE', 'SumBBx', 'SumBRx', 'SumRSSx', 'counted', 'nx', 'ny'}
    if ~isfield(E, f{1})
        error('warpmc_mstep: E must be an E-step of WARPMC_ESTEP (it has no field %s)', f{1});
    end
end
if size(E.SumWW, 1) ~= z.pe || size(E.SumBBx, 1) ~= z.QX || size(E.SumBBy, 1) ~= z.QT
    error('warpmc_mstep: the E-step was computed for another model (its sums have other sizes than MODEL''s)');
end
if (z.KX > 0 && ~isfield(E, 'SumBBWx')) || (z.KY > 0 && ~isfield(E, 'SumBBWy'))
    error('warpmc_mstep: E has no sums SumBBWx, SumBBWWx (or SumBBWy, SumBBWWy) for the joint M-step; compute it with WARPMC_ESTEP');
end
check_sums(E, z);
Nc = sum(E.counted);
if Nc == 0
    error(['warpmc_mstep: no curve pair has a share in the E-step''s sums (every pair''s draws ' ...
           'all have zero likelihood), so they determine no parameter; use more draws, or start ' ...
           'from larger noise variances S2X and S2Y or a mean closer to the curves']);
end
[X.G, X.r, X.beta0, X.rss0] = normal_equations(E, model, 'x', z.KX, z.QX);
[Y.G, Y.r, Y.beta0, Y.rss0] = normal_equations(E, model, 'y', z.KY, z.QT);
info.Q = @(m) qvalue(E, X, Y, model.A, Nc, m);
[info.Q_old, old] = info.Q(model);
new = model;
[beta, info.rank.x] = least_squares(X);
new.MX = reshape(beta(1:z.QX), size(model.MX));
new.Cx = reshape(beta(z.QX + 1:end), z.QX, z.KX);
new.S2X = rss(X, beta) / observed(E.nx, E.counted);
[beta, info.rank.y] = least_squares(Y);
new.MY = reshape(beta(1:z.QT), size(model.MY));
new.Cy = reshape(beta(z.QT + 1:end), z.QT, z.KY);
new.S2Y = rss(Y, beta) / observed(E.ny, E.counted);
new.Sw = (E.SumWW + E.SumWW') / (2 * Nc);
if z.pe > 0
    [new.A, info.rank.v] = regression(E.SumVW, E.SumWW, model.A);
else
    new.A = zeros(z.pw, 0);
    info.rank.v = 0;
end
new.Se = diag(residual(E, model.A, new.A) / Nc);
% A block whose new values are not a proper parameter (a residual sum that
% rounding took to zero or below, a Sw that is not positive definite) or
% that would lower its part of Q keeps its old values, and its variance is
% the best one at the old values where that is positive (the module's
% residual sums at the old coefficients, SumEE at the old A). The blocks
% share no parameter, so then Q(NEW) >= Q(MODEL) holds block by block.
blocks = struct('name', {'x', 'y', 'w', 'v'}, ...
                'fields', {{'MX', 'Cx', 'S2X'}, {'MY', 'Cy', 'S2Y'}, {'Sw'}, {'A', 'Se'}});
info.kept = {};
[~, parts] = info.Q(new);
for b = blocks
    if proper(new, b.name) && parts.(b.name) >= old.(b.name)
        continue;
    end
    info.kept{end + 1} = b.name;
    for f = b.fields
        new.(f{1}) = model.(f{1});
    end
    switch b.name
        case 'x'
            new.S2X = better_variance(X.rss0 / observed(E.nx, E.counted), model.S2X);
        case 'y'
            new.S2Y = better_variance(Y.rss0 / observed(E.ny, E.counted), model.S2Y);
        case 'v'
            se = E.SumEE(:) / Nc;
            if all(se > 0 & isfinite(se))
                new.Se = diag(se);
            end
    end
    % The best variance at the old values cannot lower the block's term but
    % for rounding when it is the old variance already; then the old one.
    [~, kept] = info.Q(new);
    if ~(kept.(b.name) >= old.(b.name))
        for f = b.fields
            new.(f{1}) = model.(f{1});
        end
    end
end
[info.Q_new, info.parts] = info.Q(new);
end

function check_sums(E, z)
% Every sum the M-step reads has the size the model gives it and finite
% real values: sums of another E-step, or NaN from NaN data in a counted
% pair, leave nothing to solve.
sums = {'SumWW', [z.pe z.pe]; 'SumVW', [z.pw z.pe]; 'SumEE', [z.pw 1]; ...
        'SumBBx', [z.QX z.QX]; 'SumBRx', [z.QX 1]; 'SumRSSx', [1 1]; ...
        'SumBBy', [z.QT z.QT]; 'SumBRy', [z.QT 1]; 'SumRSSy', [1 1]};
if z.KX > 0
    sums(end + 1:end + 3, :) = {'SumBBWx', [z.QX z.QX z.KX]; 'SumBBWWx', [z.QX z.QX z.KX z.KX]; 'SumBRZx', [z.QX z.KX]};
end
if z.KY > 0
    sums(end + 1:end + 3, :) = {'SumBBWy', [z.QT z.QT z.KY]; 'SumBBWWy', [z.QT z.QT z.KY z.KY]; 'SumBRZy', [z.QT z.KY]};
end
for k = 1:size(sums, 1)
    [name, want] = sums{k, :};
    if ~isfield(E, name)
        error('warpmc_mstep: E must be an E-step of WARPMC_ESTEP (it has no field %s)', name);
    end
    v = E.(name);
    shape = size(v);
    if numel(want) > 1 && want(end) == 1 && numel(v) == want(1)
        shape = want;       % a vector either way
    end
    shape(end + 1:numel(want)) = 1;
    want(end + 1:numel(shape)) = 1;
    if ~isnumeric(v) || ~isreal(v) || ~isequal(shape, want)
        error('warpmc_mstep: E.%s must be a real array of size %s for this model, not a %s of size %s', ...
              name, mat2str(want), class(v), mat2str(size(v)));
    end
    if ~all(isfinite(v(:)))
        error('warpmc_mstep: E.%s holds values that are not finite (NaN data in a counted pair, or sums of a failed E-step), so the M-step has nothing to solve', name);
    end
end
c = E.counted;
if ~(islogical(c) || isnumeric(c)) || ~isreal(c) || ~(isvector(c) || isempty(c)) || ~all(c(:) == 0 | c(:) == 1)
    error('warpmc_mstep: E.counted must be true or false per curve pair, not a %s of size %s', class(c), mat2str(size(c)));
end
for f = {'nx', 'ny'}
    n = E.(f{1});
    if ~(isnumeric(n) && isreal(n) && (isscalar(n) || (isvector(n) && numel(n) == numel(c)))) ...
            || ~all(n(:) >= 0 & n(:) == round(n(:)) & n(:) <= intmax('int32'))
        error('warpmc_mstep: E.nx and E.ny must be the numbers of grid points inside the ranges (one, or one per curve pair)');
    end
end
end

function n = observed(points, counted)
% The observations of one axis in the counted pairs: Nc times the points
% of a shared grid, or the sum of the counted pairs' own points.
if isscalar(points)
    n = sum(counted) * double(points);
else
    n = sum(double(points(logical(counted(:)))));
end
end

function ok = proper(m, block)
% Whether the values of BLOCK in m are parameters of the model.
switch block
    case 'x'
        ok = all(isfinite([m.MX(:); m.Cx(:)])) && isfinite(m.S2X) && m.S2X > 0;
    case 'y'
        ok = all(isfinite([m.MY(:); m.Cy(:)])) && isfinite(m.S2Y) && m.S2Y > 0;
    case 'w'
        ok = isempty(m.Sw) || (all(isfinite(m.Sw(:))) && chol_ok(m.Sw));
    case 'v'
        se = diag(m.Se);
        ok = all(isfinite(m.A(:))) && all(isfinite(se)) && all(se > 0);
end
end

function s2 = better_variance(s2, old)
if ~(s2 > 0 && isfinite(s2))
    s2 = old;
end
end

function ok = chol_ok(S)
[~, p] = chol(S);
ok = p == 0;
end

function [beta, rk] = least_squares(P)
% The minimiser of the expected residual sum nearest to the old
% coefficients: beta = beta0 + pinv(G) (r - G beta0). G = E[Z'Z] is
% singular when some coefficient has no share in the sums (a spline whose
% support no warped grid point reaches) and nearly so when the draws leave
% it barely determined; the eigenvalues of G below its largest times its
% size times the machine epsilon count as zero (the usual pseudo-inverse
% tolerance), so such directions keep their old values instead of being
% driven to huge ones by rounding.
[V, D] = eig((P.G + P.G') / 2);
d = diag(D);
keep = d > numel(d) * eps(max(abs(d)));
rk = nnz(keep);
g0 = P.r - P.G * P.beta0;
c = V(:, keep)' * g0 ./ d(keep);
beta = P.beta0 + V(:, keep) * c;
end

function [A, rk] = regression(SumVW, SumWW, Aold)
% A = SumVW / SumWW, as the change from the old A in the same nearest form
% as LEAST_SQUARES, so that a singular SumWW leaves its null directions alone.
[V, D] = eig((SumWW + SumWW') / 2);
d = diag(D);
keep = d > numel(d) * eps(max(abs(d)));
rk = nnz(keep);
g0 = SumVW - Aold * SumWW;
A = Aold + ((g0 * V(:, keep)) ./ d(keep)') * V(:, keep)';
end

function [G, r, beta0, rss0] = normal_equations(E, model, axis, K, Q)
% E[Z'Z] and E[Z'x] for Z = [B, a(1) B, ..., a(K) B] from the E-step sums
% (with the old coefficients, which the module's residual sums subtract),
% the old coefficients and the expected residual sum at them.
if axis == 'x'
    M0 = model.MX(:); C0 = model.Cx; s = 'x';
else
    M0 = model.MY(:); C0 = model.Cy; s = 'y';
end
BB = E.(['SumBB' s]);
BR = E.(['SumBR' s]);
G = zeros(Q * (K + 1));
r = zeros(Q * (K + 1), 1);
G(1:Q, 1:Q) = BB;
if K == 0
    r = BR;
else
    BW = reshape(E.(['SumBBW' s]), Q, Q, K);
    BWW = reshape(E.(['SumBBWW' s]), Q, Q, K, K);
    BRZ = E.(['SumBRZ' s]);
    r(1:Q) = BR;
    for k = 1:K
        ik = k * Q + (1:Q);
        G(1:Q, ik) = BW(:, :, k);
        G(ik, 1:Q) = BW(:, :, k)';
        r(1:Q) = r(1:Q) + BW(:, :, k) * C0(:, k);
        r(ik) = BRZ(:, k) + BW(:, :, k) * M0;
        for l = 1:K
            G(ik, l * Q + (1:Q)) = BWW(:, :, k, l);
            if l ~= k
                r(ik) = r(ik) + BWW(:, :, k, l) * C0(:, l);
            end
        end
    end
    G = (G + G') / 2;
end
beta0 = [M0; C0(:)];
rss0 = E.(['SumRSS' s]);
end

function v = rss(P, beta)
% The expected residual sum at the coefficients beta: the module's sum at
% the old ones, moved along the quadratic in the change of the coefficients,
%   rss0 - 2 (beta - beta0)'(r - G beta0) + (beta - beta0)' G (beta - beta0),
% which keeps the large terms of the expanded form (beta' G beta and
% beta0' G beta0) from cancelling.
dl = beta - P.beta0;
v = P.rss0 - 2 * dl' * (P.r - P.G * P.beta0) + dl' * P.G * dl;
end

function R = residual(E, Aold, A)
% sum_i E_i (u - A d)_k^2 for every k: SumEE holds it at the E-step's A; in
% the change D = A - Aold, R = SumEE - 2 D (SumVW - Aold SumWW)' + D SumWW D'
% on the diagonal.
D = A - Aold;
R = E.SumEE(:) - 2 * sum(D .* (E.SumVW - Aold * E.SumWW), 2) + sum((D * E.SumWW) .* D, 2);
end

function [q, parts] = qvalue(E, X, Y, Aold, Nc, m)
% The expected complete-data log likelihood at the parameters m, up to a
% constant, on the E-step's draws.
bx = [m.MX(:); m.Cx(:)];
by = [m.MY(:); m.Cy(:)];
parts.x = -(observed(E.nx, E.counted) * log(m.S2X) + rss(X, bx) / m.S2X) / 2;
parts.y = -(observed(E.ny, E.counted) * log(m.S2Y) + rss(Y, by) / m.S2Y) / 2;
singular = 0;
L = [];
if ~isempty(m.Sw)
    [L, singular] = chol(m.Sw);
end
if singular
    parts.w = NaN;          % no density: Sw is not positive definite
else
    parts.w = -(Nc * 2 * sum(log(diag(L))) + trace(m.Sw \ E.SumWW)) / 2;
end
se = diag(m.Se);
parts.v = -sum(Nc * log(se) + residual(E, Aold, m.A) ./ se) / 2;
q = parts.x + parts.y + parts.w + parts.v;
end

%!shared m, data, after_data, E
%! % A model with one X amplitude component, data simulated from it, the
%! % generators' states after the data (the first test draws from there) and
%! % an E-step on the data.
%! m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
%!             'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
%! m.MX = [0 1 2 -1 0 1 0]'; m.MY = [1 0 1.5 0 1 0 1]'; m.Cx = [0 0.5 0.5 0 0 0 0]'; m.Cy = zeros (7, 0);
%! m.S2X = 0.02; m.S2Y = 0.02; m.Sw = [1 0; 0 0.1]; m.A = [0 0.7]; m.Se = 0.05;
%! randn ('state', 6);
%! data = warpmc_simulate (m, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', 30));
%! after_data = {randn('state'), rand('state')};
%! E = warpmc_estep (m, data, 300);
%!test
%! % On the draws of one E-step the M-step raises Q, and beats small moves of
%! % its result; without and with components.
%! randn ('state', after_data{1}); rand ('state', after_data{2});
%! base = m; base.KX = 0; base.Cx = zeros (7, 0); base.Sw = 0.1; base.A = 0.7;
%! for p = {base, m}
%!   start = p{1}; start.MX = 0.9 * start.MX; start.S2X = 0.04; start.A = 0.5 * start.A;
%!   E = warpmc_estep (start, data, 500);
%!   [new, info] = warpmc_mstep (E, start);
%!   assert (info.Q_new > info.Q_old);
%!   assert (info.Q (start), info.Q_old, 1e-12 * abs (info.Q_old));
%!   assert (info.Q (setfield (new, 'MX', new.MX + 1e-3)) < info.Q_new);
%!   assert (info.Q (setfield (new, 'Se', 1.01 * new.Se)) < info.Q_new);
%!   assert (size (new.Cx), size (start.Cx)); assert (isdiag (new.Se));
%! end
%!test
%! % X observed on [0, hi] only: the last spline (support [0.75, 1]) has no
%! % share in the sums (hi = 0.45, E[Z'Z] singular) or a share of about 1e-23
%! % of the others (hi = 0.6). Its coefficients keep their old values, the
%! % solve warns of nothing, and the rest is a proper ascent.
%! for hi = [0.45 0.6]
%!   randn ('state', 6);
%!   d = warpmc_simulate (m, struct ('S', linspace (0, hi, 15), 'T', linspace (0, 1, 15), 'N', 30));
%!   F = warpmc_estep (m, d, 300);
%!   lastwarn ('');
%!   [new, info] = warpmc_mstep (F, m);
%!   assert (lastwarn (), '');
%!   assert ([new.MX(7) new.Cx(7)], [m.MX(7) m.Cx(7)], 1e-8);
%!   assert (all (isfinite ([new.MX; new.Cx])) && new.S2X > 0 && new.S2Y > 0);
%!   assert (info.rank.x < 14); assert (isempty (info.kept));
%!   assert (info.Q_new > info.Q_old);
%! end
%!test
%! % A residual sum that rounding would take below zero (here the X curves'
%! % sum at the old coefficients made 0 or 1e-3 of itself, so that the
%! % solve's drop exceeds it) keeps the block's old values, with the best
%! % variance at them where that is positive; the other blocks move, and Q
%! % does not fall.
%! for c = {0, m.S2X; 1e-3, 1e-3 * E.SumRSSx / (sum (E.counted) * E.nx)}'
%!   F = E; F.SumRSSx = c{1} * E.SumRSSx;
%!   [new, info] = warpmc_mstep (F, m);
%!   assert (info.kept, {'x'});
%!   assert ([new.MX new.Cx], [m.MX m.Cx]); assert (new.S2X, c{2}, 1e-12 * c{2});
%!   assert (new.S2Y > 0 && any (new.MY ~= m.MY));
%!   assert (info.Q_new >= info.Q_old);
%! end
%!error <E.SumBRx must be a real array of size \[7 1\] for this model, not a double of size \[1 0\]> warpmc_mstep (setfield (E, 'SumBRx', zeros (1, 0)), m)
%!error <E.SumBBWx must be a real array of size \[7 7 1\]> warpmc_mstep (setfield (E, 'SumBBWx', []), m)
%!error <E.SumBBx holds values that are not finite> warpmc_mstep (setfield (E, 'SumBBx', NaN (7)), m)
%!error <E.counted must be true or false per curve pair> warpmc_mstep (setfield (E, 'counted', magic (3)), m)
%!error <no curve pair has a share in the E-step's sums> warpmc_mstep (setfield (E, 'counted', false (size (E.counted))), m)
%!error <E-step of WARPMC_ESTEP> warpmc_mstep (struct ('SumWW', 1), struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 0, 'NKT', 0, 'ORS', 1, 'ORT', 1, 'TAUX0', [], 'TAUY0', [], 'KX', 0, 'KY', 0, 'MX', 1, 'MY', 1, 'Cx', zeros (1, 0), 'Cy', zeros (1, 0), 'S2X', 1, 'S2Y', 1, 'Sw', [], 'A', [], 'Se', []))
