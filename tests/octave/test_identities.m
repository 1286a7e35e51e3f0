% Identities that the results must satisfy whatever the numerics: one draw,
% no draws, curves split over two calls, the base model as the full model
% without components, no grid point in range, the moments of w of two modules.
1;

function [w, v, d, dv] = prior_draws (a)
  % w, v (one column per draw), d = w - muw and dv = v - muv as the full
  % model forms them from the standard draws of its inputs a
  KX = columns (a{15}); KY = columns (a{16});
  muw = [zeros(KX, 1); jupp_coords(a{25}, a{5})];
  muv = [zeros(KY, 1); jupp_coords(a{26}, a{6})];
  d = a{21} * a{11};
  w = muw + d;
  v = muv + a{19} * d + a{24} * a{12};
  dv = v - muv;
end

function a = draws_only (a, m)
  a{11} = a{11}(:,m);
  a{12} = a{12}(:,m);
end

function a = curves_only (a, i)
  a{3} = a{3}(i,:);
  a{4} = a{4}(i,:);
end

function a = nothing_in_range (a)
  % grids whose points all lie above the ranges; the curve values there are
  % NaN and must never be read
  N = rows (a{3});
  a{1} = a{5}(2) + (1:3);
  a{2} = a{6}(2) + (1:4)';
  a{3} = NaN (N, 3);
  a{4} = NaN (N, 4);
end

function a = empty_grids (a)
  N = rows (a{3});
  a{1} = zeros (1, 0);
  a{2} = zeros (0, 1);
  a{3} = zeros (N, 0);
  a{4} = zeros (N, 0);
end

function expect_rows (got, row, tol, label)
  expect_close (got, repmat (row(:)', rows (got), 1), tol, label);
end

c = warpmc_case ('typical');
N = rows (c.in_full{3});
M = columns (c.in_full{11});

% One draw: every weighted mean is the draw's own value, so Ew and Ev rows
% are w' and v', and each sum over the curves is N times the draw's term.
m = 7;
a = draws_only (c.in_full, m);
[w, v, d, dv] = prior_draws (a);
out = call_module ('mcsums_full', a);
expect_rows (out{16}, w, 1e-14, 'one draw, Ew');
expect_rows (out{17}, v, 1e-14, 'one draw, Ev');
expect_close (out{1}, N * (d * d'), 1e-13, 'one draw, SumWW');
expect_close (out{2}, N * (d' * a{22} * d), 1e-13, 'one draw, SumQW');
expect_close (out{3}, N * (dv - a{19} * d).^2, 1e-13, 'one draw, SumEE');
expect_close (out{4}, N * (dv * d'), 1e-13, 'one draw, SumVW');
b = draws_only (c.in_base, m);
full_b = [b(1:14), {zeros(numel (b{13}), 0), zeros(numel (b{14}), 0)}, b(15:24)];
[w, v] = prior_draws (full_b);
out = call_module ('mcsums_base', b);
expect_rows (out{11}, w, 1e-14, 'one draw, mcsums_base Ew');
expect_rows (out{12}, v, 1e-14, 'one draw, mcsums_base Ev');

% One draw in mcpercurve: slice i is Dww = d d' and Dvw = dv d' of the draw.
p = c.in_percurve;
KX = columns (p{15}); KY = columns (p{16});
muw = [zeros(KX, 1); jupp_coords(p{19}, p{5})];
muv = [zeros(KY, 1); jupp_coords(p{20}, p{6})];
for m = [1 M]
  out = call_module ('mcpercurve', draws_only (p, m));
  d = p{11}(:,m) - muw;
  dv = p{12}(:,m) - muv;
  expect_close (out{1}, repmat (d * d', 1, 1, N), 1e-14, sprintf ('draw %d alone, ZZmc', m));
  expect_close (out{2}, repmat (dv * d', 1, 1, N), 1e-14, sprintf ('draw %d alone, WZmc', m));
end

% No draws: Lik is 2^-52 for every curve and everything else is zero.
a = draws_only (c.in_full, []);
out = call_module ('mcsums_full', a);
if (~isequal (out{15}, repmat (2^-52, N, 1)) || any (cellfun (@(x) any (x(:) ~= 0), out([1:14 16 17]))))
  error ('no draws: mcsums_full gives other than Lik = 2^-52 and zeros');
end
out = call_module ('mcsums_base', draws_only (c.in_base, []));
if (~isequal (out{10}, repmat (2^-52, N, 1)) || any (cellfun (@(x) any (x(:) ~= 0), out([1:9 11 12]))))
  error ('no draws: mcsums_base gives other than Lik = 2^-52 and zeros');
end
out = call_module ('mcpercurve', draws_only (c.in_percurve, []));
if (any (out{1}(:) ~= 0) || any (out{2}(:) ~= 0))
  error ('no draws: mcpercurve slices are not zero');
end

% The curves split over two calls: the sums add up, the per-curve rows and
% slices are those of the whole call.
parts = {1:2, 3:N};
for t = {'mcsums_full', 'in_full', 14
         'mcsums_base', 'in_base', 9
         'mcpercurve',  'in_percurve', 0}'
  [module, field, nsums] = t{:};
  whole = call_module (module, c.(field));
  one = call_module (module, curves_only (c.(field), parts{1}));
  two = call_module (module, curves_only (c.(field), parts{2}));
  for k = 1:nsums
    expect_close (one{k} + two{k}, whole{k}, 1e-13, sprintf ('%s, curves split, output %d', module, k));
  end
  dim = 1 + 2 * (nsums == 0);                 % rows, or the slices of mcpercurve
  for k = nsums+1:numel (whole)
    if (~isequal (cat (dim, one{k}, two{k}), whole{k}))
      error ('%s, curves split: output %d is not the two parts joined', module, k);
    end
  end
end

% The base model is the full model without amplitude components.
for name = {'typical', 'units_underflow', 'unsorted_grids'}
  cb = warpmc_case (name{1});
  b = cb.in_base;
  full_b = [b(1:14), {zeros(numel (b{13}), 0), zeros(numel (b{14}), 0)}, b(15:24)];
  want = call_module ('mcsums_full', full_b);
  expect_close (call_module ('mcsums_base', b), want([1 3 4 5 6 7 10 11 12 15 16 17]), 1e-14, ...
                [name{1} ', mcsums_base against mcsums_full without components'], 'mcsums_base');
end

% No grid point in range: every weight is 1, so each weighted mean is the
% plain mean over the draws, the same for every curve.
a = nothing_in_range (c.in_full);
[w, v, d, dv] = prior_draws (a);
out = call_module ('mcsums_full', a);
expect_close (out{15}, ones (N, 1), 1e-14, 'nothing in range, Lik');
expect_rows (out{16}, mean (w, 2), 1e-14, 'nothing in range, Ew');
expect_rows (out{17}, mean (v, 2), 1e-14, 'nothing in range, Ev');
expect_close (out{1}, N * (d * d') / M, 1e-13, 'nothing in range, SumWW');
expect_close (out{4}, N * (dv * d') / M, 1e-13, 'nothing in range, SumVW');
p = nothing_in_range (c.in_percurve);
out = call_module ('mcpercurve', p);
d = p{11} - muw;
dv = p{12} - muv;
expect_close (out{1}, repmat (d * d' / M, 1, 1, N), 1e-13, 'nothing in range, ZZmc');
expect_close (out{2}, repmat (dv * d' / M, 1, 1, N), 1e-13, 'nothing in range, WZmc');

% Grids with no elements are grids with no point in range.
for t = {'mcsums_full', 'in_full'; 'mcsums_base', 'in_base'; 'mcpercurve', 'in_percurve'}'
  [module, field] = t{:};
  if (~isequaln (call_module (module, empty_grids (c.(field))), ...
                 call_module (module, nothing_in_range (c.(field)))))
    error ('%s: empty grids differ from grids with no point in range', module);
  end
end

% The second moments of w from two modules: the golden cases give mcpercurve
% the draws that mcsums_full forms from its standard draws, so summed over
% the curves its slices are SumWW and SumVW, on the linear and on the log
% scale of the weights. Both modules compute one triangle of the moments of w
% and mirror it, so they are symmetric by construction; a wrong triangle or a
% wrong mirror in either shows here as a difference between them.
for name = {'typical', 'units_underflow', 'units_overflow'}
  cs = warpmc_case (name{1});
  per = call_module ('mcpercurve', cs.in_percurve);
  full = call_module ('mcsums_full', cs.in_full);
  expect_close (sum (per{1}, 3), full{1}, 1e-14, [name{1} ', ZZmc summed over curves against SumWW']);
  expect_close (sum (per{2}, 3), full{4}, 1e-14, [name{1} ', WZmc summed over curves against SumVW']);
end
