function [d, data] = check_data(data, model, who)
%CHECK_DATA  Check curve data against a model; the kept points per axis.
%   [D, DATA] = CHECK_DATA(DATA, MODEL, WHO) accepts the curves in three
%   forms, each axis on its own:
%     - a shared grid: DATA.S a vector, DATA.X N x numel(S), one pair per row;
%     - a grid per curve: DATA.S an N x nS matrix, row i the times of X(i,:);
%     - cell arrays: DATA.S and DATA.X N cells, cell i the times and values of
%       curve i (any lengths).
%   A NaN value of X (or a NaN time) is a missing point. The DATA returned is
%   what the modules take: a vector grid where no kept point is missing,
%   otherwise an N x n grid matrix with NaN at every missing point (cells
%   padded with NaN), so that the modules leave those points out. The same
%   for T and Y.
%   D holds N, the points inside the ranges per axis (nx, ny: numbers for a
%   shared grid, N x 1 per pair otherwise), the masks inx and iny of the kept
%   points (1 x n or N x n), shared (both grids vectors), one_grid (each grid
%   a vector, or a matrix whose rows are one grid with NaN where a curve
%   lacks a point, as a shared grid with missing points gives), and per axis the
%   points the data give (points_x, points_y: a time inside the range, or a
%   value) and the missing ones among them (missing_x, missing_y: a time
%   without a value, or a value without a time).
fail = @(varargin) error('%s: %s', who, sprintf(varargin{:}));
if ~isstruct(data) || ~isscalar(data)
    fail('the data must be a structure (data.S, data.T: the grids; data.X, data.Y: the curves, one pair per row)');
end
for f = {'S', 'T', 'X', 'Y'}
    if ~isfield(data, f{1})
        fail('the data have no field %s (data.S, data.T: the grids; data.X, data.Y: the curves, one pair per row)', f{1});
    end
end
[data.S, data.X, nS] = from_cells(data.S, data.X, 'S', 'X', fail);
[data.T, data.Y, nT] = from_cells(data.T, data.Y, 'T', 'Y', fail);
for f = {'S', 'T', 'X', 'Y'}
    v = data.(f{1});
    if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || ndims(v) > 2
        fail('data.%s must be a real matrix (or a cell of vectors, one per curve), not a %s of size %s', ...
             f{1}, class(v), mat2str(size(v)));
    end
    data.(f{1}) = double(v);
end
N = size(data.X, 1);
if size(data.Y, 1) ~= N
    fail('data.Y must have one row per curve pair, as many as data.X (%d), it has %d', N, size(data.Y, 1));
end
[data.S, d.inx, d.nx, d.points_x, d.missing_x] = axis_grid(data.S, data.X, model.RNGS, N, 'S', 'X', nS, fail);
[data.T, d.iny, d.ny, d.points_y, d.missing_y] = axis_grid(data.T, data.Y, model.RNGT, N, 'T', 'Y', nT, fail);
[data.S, data.X, d.inx] = wide_enough(data.S, data.X, d.inx, N);
[data.T, data.Y, d.iny] = wide_enough(data.T, data.Y, d.iny, N);
d.N = N;
d.shared = isscalar(d.nx) && isscalar(d.ny);
% One grid with points left out: every grid a vector, or a matrix whose
% columns each hold one time (bit for bit) where they are not NaN. The
% modules' aggregated sums take these as a shared grid.
d.one_grid = one_grid(data.S) && one_grid(data.T);
end

function ok = one_grid(G)
ok = true;
if size(G, 1) <= 1
    return;
end
for j = 1:size(G, 2)
    t = G(~isnan(G(:, j)), j);
    if ~isempty(t) && any(typecast(t, 'uint64') ~= typecast(t(1), 'uint64'))
        ok = false;
        return;
    end
end
end

function [S, X, n] = from_cells(S, X, gname, vname, fail)
% Cells of times and values, curve by curve, as an N x n grid matrix and
% its values, padded with NaN (a point that is not there); n the lengths.
n = [];
if ~iscell(S) && ~iscell(X)
    return;
end
if ~(iscell(S) && iscell(X)) || numel(S) ~= numel(X)
    fail('data.%s and data.%s must both be cells with one vector per curve, or both arrays', gname, vname);
end
N = numel(S);
n = zeros(N, 1);
for i = 1:N
    s = S{i};
    x = X{i};
    if ~(isnumeric(s) && isnumeric(x) && isreal(s) && isreal(x)) || numel(s) ~= numel(x) ...
            || ~(isvector(s) || isempty(s)) || ~(isvector(x) || isempty(x))
        fail('data.%s{%d} and data.%s{%d} must be real vectors of the same length (the times and values of curve %d)', ...
             gname, i, vname, i, i);
    end
    n(i) = numel(s);
end
G = NaN(N, max([n; 0]));
V = NaN(N, max([n; 0]));
for i = 1:N
    G(i, 1:n(i)) = double(S{i}(:)');
    V(i, 1:n(i)) = double(X{i}(:)');
end
S = G;
X = V;
end

function [G, in, nkept, points, missing] = axis_grid(G, X, rng, N, gname, vname, n, fail)
% The grid the modules take for one axis, the kept points and the counts.
nS = size(X, 2);
if isvector(G) && ~(size(G, 1) == N && N > 1 && size(G, 2) == 1 && nS == 1) || isempty(G)
    if numel(G) ~= nS
        fail('data.%s must have one column per point of data.%s (%d), it has %d', vname, gname, numel(G), nS);
    end
    G = reshape(G, 1, []);
    if nS == 0
        G = zeros(1, 0);
    end
elseif ~isequal(size(G), [N, nS])
    fail(['data.%s must be a vector (a grid shared by the curves) or an N x n matrix of the size of data.%s ' ...
          '(%d x %d: row i the times of curve i), not %d x %d'], gname, vname, N, nS, size(G, 1), size(G, 2));
end
inside = G >= rng(1) & G <= rng(2);
if any(isinf(X(:))) && any(any(isinf(X) & repmat(inside, N / size(G, 1), 1)))
    fail('the curves must be finite or NaN (missing) at every grid point inside model.RNGS (X) and model.RNGT (Y)');
end
value = ~isnan(X);
time = repmat(~isnan(G), N / size(G, 1), 1);
inside = repmat(inside, N / size(G, 1), 1);
% A point the data give: a time inside the range, or a value without a
% time; cell padding (no time, no value) is no point.
given = inside | (value & ~time);
if ~isempty(n)
    given = given & bsxfun(@le, 1:nS, n);
end
points = sum(given(:));
missing = sum(sum(given & ~(inside & value)));
kept = inside & value;
if size(G, 1) == 1 && all(kept(:) | ~inside(:))
    % Nothing missing on a shared grid: the grid as it is.
    in = kept(1, :);
    if N == 0
        in = G >= rng(1) & G <= rng(2);
    end
    nkept = sum(in);
    return;
end
G = repmat(G, N / size(G, 1), 1);
G(~kept) = NaN;
in = kept;
nkept = sum(kept, 2);
end

function [G, X, in] = wide_enough(G, X, in, N)
% An N x 1 grid matrix is a vector to the modules (one shared point for N
% curves): a column of unused points makes it a matrix again.
if N > 1 && size(G, 1) == N && size(G, 2) == 1
    G(:, 2) = NaN;
    X(:, 2) = NaN;
    in(:, 2) = false;
end
end
