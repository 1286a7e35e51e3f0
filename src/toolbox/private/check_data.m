function d = check_data(data, model, who)
%CHECK_DATA  Check curve data against a model; the kept points per axis.
%   D = CHECK_DATA(DATA, MODEL, WHO): DATA.S and DATA.T are the grids, DATA.X
%   (N x numel(S)) and DATA.Y (N x numel(T)) the curves, one pair per row.
%   D holds N and the numbers nx, ny of grid points inside the ranges.
fail = @(varargin) error('%s: %s', who, sprintf(varargin{:}));
for f = {'S', 'T', 'X', 'Y'}
    if ~isfield(data, f{1})
        fail('the data have no field %s (data.S, data.T: the grids; data.X, data.Y: the curves, one pair per row)', f{1});
    end
end
if ~(isvector(data.S) || isempty(data.S)) || ~(isvector(data.T) || isempty(data.T))
    fail('data.S and data.T must be vectors (the grids of the X and Y curves)');
end
[N, nS] = size(data.X);
if nS ~= numel(data.S)
    fail('data.X must have one column per point of data.S (%d), it has %d', numel(data.S), nS);
end
if size(data.Y, 2) ~= numel(data.T)
    fail('data.Y must have one column per point of data.T (%d), it has %d', numel(data.T), size(data.Y, 2));
end
if size(data.Y, 1) ~= N
    fail('data.Y must have one row per curve pair, as many as data.X (%d), it has %d', N, size(data.Y, 1));
end
d.N = N;
d.inx = data.S(:)' >= model.RNGS(1) & data.S(:)' <= model.RNGS(2);
d.iny = data.T(:)' >= model.RNGT(1) & data.T(:)' <= model.RNGT(2);
d.nx = sum(d.inx);
d.ny = sum(d.iny);
if any(any(~isfinite(data.X(:, d.inx)))) || any(any(~isfinite(data.Y(:, d.iny))))
    fail('the curves must be finite at every grid point inside model.RNGS (X) and model.RNGT (Y)');
end
end
