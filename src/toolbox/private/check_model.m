function z = check_model(model, who, need_parameters)
%CHECK_MODEL  Sizes of a warpmc model, with errors in the model's own terms.
%   Z = CHECK_MODEL(MODEL, WHO) checks the fields of MODEL (the structure of
%   the model: RNGS, RNGT, NKS, NKT, ORS, ORT, TAUX0, TAUY0, KX, KY; and its
%   parameters: MX, MY, Cx, Cy, S2X, S2Y, Sw, A, Se) and returns the sizes
%   KX, KY, JX, JY, pe, pw, QX, QT and the means muw, muv of the random
%   effects. Errors start with WHO. CHECK_MODEL(MODEL, WHO, false) checks the
%   structure only.
if nargin < 3
    need_parameters = true;
end
fail = @(varargin) error('%s: %s', who, sprintf(varargin{:}));
for f = {'RNGS', 'RNGT', 'NKS', 'NKT', 'ORS', 'ORT', 'TAUX0', 'TAUY0'}
    if ~isfield(model, f{1})
        fail('the model has no field %s (see help warpmc_fit for the fields of a model)', f{1});
    end
end
% Every field that holds numbers must hold real numbers (of any numeric
% class, logical included): a cell, struct, text or complex value would
% otherwise fail inside the checks below with the host's message.
for f = {'RNGS', 'RNGT', 'NKS', 'NKT', 'ORS', 'ORT', 'TAUX0', 'TAUY0', 'KX', 'KY', ...
         'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'}
    if isfield(model, f{1})
        v = model.(f{1});
        if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || issparse(v)
            kind = class(v);
            if isnumeric(v) && ~isreal(v)
                kind = ['complex ' kind];
            end
            fail('model.%s must hold real numbers, not a %s of size %s', f{1}, kind, mat2str(size(v)));
        end
    end
end
axes = {'X', 'RNGS', 'NKS', 'ORS', 'TAUX0', 'MX', 'Cx', 'KX', 'QX'; ...
        'Y', 'RNGT', 'NKT', 'ORT', 'TAUY0', 'MY', 'Cy', 'KY', 'QT'};
for a = 1:2
    [ax, rn, nk, or, tau, mf, cf, kf, qn] = axes{a, :};
    r = model.(rn);
    if numel(r) ~= 2 || ~(r(1) < r(2))
        fail('model.%s must be the range [lo hi] of the %s time axis with lo < hi, it is %s', rn, ax, mat2str(r));
    end
    n = model.(nk);
    if ~isscalar(n) || n < 0 || n ~= round(n)
        fail('model.%s must be the number of interior spline knots of the %s mean curve (a count), it is %s', nk, ax, mat2str(n));
    end
    o = model.(or);
    if ~isscalar(o) || o < 1 || o ~= round(o)
        fail('model.%s must be the spline order of the %s mean curve (4 for cubic splines), it is %s', or, ax, mat2str(o));
    end
    t = model.(tau);
    if ~(isvector(t) || isempty(t)) || any(t <= r(1) | t >= r(2) | isnan(t)) || any(diff(t) <= 0)
        fail('model.%s must hold the reference warping knots of the %s curves, increasing and strictly inside %s = %s; it is %s', ...
            tau, ax, rn, mat2str(r), mat2str(t, 4));
    end
    J = numel(t);
    Q = n + o;
    if isfield(model, kf)
        K = model.(kf);
    elseif isfield(model, cf)
        K = size(model.(cf), 2);
    else
        fail('the model has neither %s (the number of %s amplitude components) nor %s', kf, ax, cf);
    end
    if ~isscalar(K) || K < 0 || K ~= round(K)
        fail('model.%s must be the number of %s amplitude components (a count), it is %s', kf, ax, mat2str(K));
    end
    z.(['J' ax]) = J;
    z.(['K' ax]) = K;
    z.(qn) = Q;
    z.(['phi' ax '0']) = warpmc_jupp(reshape(t, 1, []), r, 'direct')';
    if need_parameters
        if ~isfield(model, mf) || ~(isvector(model.(mf)) && numel(model.(mf)) == Q)
            fail('model.%s must hold %s + %s = %d spline coefficients of the %s mean curve (%d interior knots, order %d), it has %s', ...
                mf, nk, or, Q, ax, n, o, size_text(model, mf));
        end
        if ~isfield(model, cf) || ~isequal(size(model.(cf)), [Q K])
            fail('model.%s must be %d x %d: one column of %d spline coefficients per %s amplitude component (%s = %d), it is %s', ...
                cf, Q, K, Q, ax, kf, K, size_text(model, cf));
        end
    end
end
z.pe = z.KX + z.JX;
z.pw = z.KY + z.JY;
z.muw = [zeros(z.KX, 1); z.phiX0];
z.muv = [zeros(z.KY, 1); z.phiY0];
if ~need_parameters
    return;
end
for f = {'S2X', 'S2Y'}
    if ~isfield(model, f{1}) || ~isscalar(model.(f{1})) || ~(model.(f{1}) > 0)
        fail('model.%s must be the (positive) noise variance of the %s curves, it is %s', f{1}, f{1}(end), size_text(model, f{1}));
    end
end
w_text = sprintf('w = [%d amplitude score(s), %d warping coordinate(s)]', z.KX, z.JX);
v_text = sprintf('v = [%d amplitude score(s), %d warping coordinate(s)]', z.KY, z.JY);
square(model, 'Sw', z.pe, ['the covariance of the X random effect ' w_text], fail);
square(model, 'Se', z.pw, ['the residual covariance of the Y random effect ' v_text ' given w'], fail);
if ~isfield(model, 'A') || ~isequal(size(model.A), [z.pw z.pe])
    fail('model.A must be %d x %d: the regression of the Y random effect %s on the X random effect %s; it is %s', ...
        z.pw, z.pe, v_text, w_text, size_text(model, 'A'));
end
end

function square(model, f, n, what, fail)
if ~isfield(model, f) || ~isequal(size(model.(f)), [n n])
    fail('model.%s must be %d x %d, %s; it is %s', f, n, n, what, size_text(model, f));
end
if n > 0
    [~, p] = chol(model.(f));
    if p > 0
        fail('model.%s is not positive definite (%s)', f, what);
    end
end
end

function t = size_text(s, f)
if ~isfield(s, f)
    t = 'missing';
else
    t = sprintf('%s', strjoin(arrayfun(@num2str, size(s.(f)), 'UniformOutput', false), ' x '));
    if numel(s.(f)) == 1
        t = sprintf('%g', s.(f));
    end
end
end
