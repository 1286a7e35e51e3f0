% The fit's choice of the warping inverse ('exact_above'):
% - curves whose mean moves by more than half a noise sd over one step of
%   the warping table are fitted with the exact inverse, which the fit says
%   in its printout and in FIT.inverse and FIT.exact_from;
% - the modules' setting is as before the fit when it returns or fails,
%   whether it was unset, 'table' or 'exact';
% - curves with a gentler mean keep the table, as does 'exact_above', Inf.
warpmc_options ('quiet', true);
unsetenv ('WARPMC_INVERSE');
form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 7, 'NKT', 7, 'ORS', 4, 'ORT', 4, ...
               'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 0, 'KY', 0);
u = linspace (0, 1, 201)';
B = warpmc_bspline (u, 4, 7, [0 1]);
steep = form;
steep.MX = B \ (2 * sin (4 * pi * u)); steep.MY = B \ (2 * cos (4 * pi * u));
steep.Cx = zeros (11, 0); steep.Cy = zeros (11, 0);
steep.S2X = 0.02^2; steep.S2Y = 0.02^2;
steep.Sw = 2e-5; steep.A = 0.5; steep.Se = 1e-5;
randn ('state', 4); rand ('state', 4);
data = warpmc_simulate (steep, struct ('S', linspace (0, 1, 60), 'T', linspace (0, 1, 60), 'N', 12));
gentle = steep;
gentle.S2X = 0.2^2; gentle.S2Y = 0.2^2;
soft = warpmc_simulate (gentle, struct ('S', linspace (0, 1, 60), 'T', linspace (0, 1, 60), 'N', 12));
short = {'stderr', false, 'maxiter', 2, 'base_iterations', 0};

% Steep curves: the exact inverse, announced once, in the line before the
% E-step it first serves; the setting as it was afterwards.
for before = {'', 'table'}
  if isempty (before{1})
    unsetenv ('WARPMC_INVERSE');
  else
    setenv ('WARPMC_INVERSE', before{1});
  end
  [text, fit] = evalc ('warpmc_fit (data, form, short{:})');
  assert (strcmp (fit.inverse, 'exact') && isscalar (fit.exact_from), fit.stop);
  lines = strsplit (text, "\n");
  at = find (~cellfun (@isempty, regexp (lines, '^  Exact warping inverse from iteration \d+ on: one step of the 500-point warping table moves the [XY] mean curve by [0-9.]+ noise sd at the median grid point \(more than exact_above = 0.5\)\.$', 'once')));
  assert (isscalar (at), text);
  assert (~isempty (regexp (lines{at + 1}, sprintf ('^ +%d ', fit.exact_from), 'once')), text);
  assert (strcmp (getenv ('WARPMC_INVERSE'), before{1}));
end

% Already exact: nothing to choose, and exact it stays.
setenv ('WARPMC_INVERSE', 'exact');
fit = warpmc_fit (data, form, 'quiet', true, short{:});
assert (strcmp (fit.inverse, 'exact') && isempty (fit.exact_from));
assert (strcmp (getenv ('WARPMC_INVERSE'), 'exact'));
unsetenv ('WARPMC_INVERSE');

% A fit that fails after the switch (the curves are so little warped that
% the unwarped start already asks for the exact inverse; every draw of a
% prior this wide puts a knot on a range end, so the first M-step has
% nothing) leaves the setting as it found it.
lost = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'warp_sd', 1e6, 'base_iterations', 0);
assert (isfield (lost, 'error') && strcmp (lost.inverse, 'exact'), lost.stop);
assert (isempty (getenv ('WARPMC_INVERSE')));

% Kept: gentler curves, the option Inf, and shared prior draws.
cases = {soft, {}; data, {'exact_above', Inf}; data, {'draws', 'prior', 'M0', 200}};
for k = 1:rows (cases)
  fit = warpmc_fit (cases{k, 1}, form, 'quiet', true, short{:}, cases{k, 2}{:});
  assert (strcmp (fit.inverse, 'table') && isempty (fit.exact_from), 'case %d: %s', k, fit.stop);
  assert (isempty (getenv ('WARPMC_INVERSE')));
end

% Outside its range.
try
  warpmc_fit (data, form, 'exact_above', 0);
  error ('exact_above = 0 was accepted');
catch err
  assert (~isempty (strfind (err.message, 'option ''exact_above'' must be a number of noise sd > 0')), err.message);
end
