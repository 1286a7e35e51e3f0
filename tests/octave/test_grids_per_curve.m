% A grid per curve: S (T) given as an N x nS (N x nT) matrix whose row i is
% pair i's grid, NaN where pair i has no point (missing values, curves of
% different lengths).  Pair i's results equal a one-pair call on the vector
% S(i,:): the per-curve outputs and the diagnostics bit for bit, the sums the
% one-pair sums added in curve order, with shared draws and with draws of the
% pairs' own; the same bits for any number of threads; the aggregated mode
% runs exact; the values of X and Y at unused points are never read.
1;

function p = pair_inputs (a, i, own_draws)
  p = a;
  for k = 1:2
    if (rows (a{k}) == rows (a{3}) && columns (a{k}) > 1)
      p{k} = a{k}(i,:);
    end
  end
  p{3} = a{3}(i,:);
  p{4} = a{4}(i,:);
  if (own_draws)
    p{11} = a{11}(:,:,i);
    p{12} = a{12}(:,:,i);
  end
end

function a = with_grids (a, seed)
  % row i of S and T: the shared grid with some points dropped (NaN), so
  % that the pairs have different lengths; pair 2 has no X point at all,
  % pair 3 a single one, pair 4 its points shifted; X and Y hold Inf where
  % a point is unused
  rand ('state', seed);
  N = rows (a{3});
  S = repmat (a{1}(:)', N, 1);
  T = repmat (a{2}(:)', N, 1);
  S(rand (size (S)) < 0.25) = NaN;
  T(rand (size (T)) < 0.25) = NaN;
  S(2,:) = NaN;
  keep = find (S(3,:) >= 0 & S(3,:) <= 1, 1);
  if (isempty (keep))
    keep = 2;
    S(3,2) = 0.5;
  end
  S(3,[1:keep-1, keep+1:end]) = NaN;
  S(4,:) = S(4,:) * 0.9 + 0.05;
  a{1} = S;
  a{2} = T;
  X = a{3}; Y = a{4};
  X(isnan (S)) = Inf;
  Y(isnan (T)) = Inf;
  X(5,:) = X(5,:) + 0.1;               % unused points outside the range are NaN already
  a{3} = X; a{4} = Y;
end

modules = {'mcsums_full', 'in_full', 17; 'mcsums_base', 'in_base', 12; 'mcpercurve', 'in_percurve', 2};
saved = getenv ('WARPMC_NUM_THREADS');
restore = onCleanup (@() setenv ('WARPMC_NUM_THREADS', saved));
setenv ('WARPMC_NUM_THREADS', '');
N = 9; M = 30;
c = small_random_case (8, N, M);

for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  for own = [false true]
    a = with_grids (c.(field), 40 + q);
    if (own)
      randn ('state', q);
      a{11} = a{11}(:,1) + 0.1 * randn (rows (a{11}), M, N);
      a{12} = a{12}(:,1) + 0.1 * randn (rows (a{12}), M, N);
    end
    for only = {'both', 'S', 'T'}
      b = a;
      if (strcmp (only{1}, 'S'))
        b{2} = c.(field){2};
        b{4} = c.(field){4};
      elseif (strcmp (only{1}, 'T'))
        b{1} = c.(field){1};
        b{3} = c.(field){3};
      end
      [out, d] = call_with_diagnostics (module, b);
      sums = {};
      for i = 1:N
        [one, di] = call_with_diagnostics (module, pair_inputs (b, i, own));
        label = sprintf ('%s, own draws %d, grids of %s, pair %d', module, own, only{1}, i);
        expect_same_as_one_pair (module, out, d, i, one, di, label);
        if (~strcmp (module, 'mcpercurve'))
          if (isempty (sums))
            sums = one(1:nout-3);
          else
            sums = cellfun (@plus, sums, one(1:nout-3), 'UniformOutput', false);
          end
        end
      end
      if (~isempty (sums))
        expect_close (out(1:nout-3), sums, 1e-13, sprintf ('%s, own draws %d: the sums', module, own));
      end
      if (any (isinf (cellfun (@(x) max (abs (x(:))), [out, {d.total_loglik}]))))
        error ('%s: an unused value of X or Y reached the outputs', module);
      end
    end
  end
end

% with shared draws, the same grid on every row gives the results of the
% vector grid: the sums to rounding, the total's error from the shared
% draws' batches as well
for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  a = c.(field);
  b = a;
  b{1} = repmat (a{1}(:)', N, 1);
  b{2} = repmat (a{2}(:)', N, 1);
  [want, dw] = call_with_diagnostics (module, a);
  [got, dg] = call_with_diagnostics (module, b);
  expect_close (got, want, 1e-13, [module ': the shared grid on every row'], module);
  expect_close (dg.total_loglik_se, dw.total_loglik_se, 1e-12, [module ': total_loglik_se']);
  for f = {'loglik', 'ess', 'max_weight', 'loglik_se', 'counted', 'exact', 'pareto_k'}
    if (~isequaln (dg.(f{1}), dw.(f{1})))
      error ('%s: the shared grid on every row changes the diagnostics field %s', module, f{1});
    end
  end
end

% the same bits for any number of threads, and the aggregated mode runs exact
for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  a = with_grids (small_random_case (12, 29, 50).(field), 60 + q);
  setenv ('WARPMC_NUM_THREADS', '1');
  want = call_module (module, a, nout + 1);
  for threads = unique ([2 3 4 8 nproc()], 'stable')
    setenv ('WARPMC_NUM_THREADS', sprintf ('%d', threads));
    if (~isequaln (call_module (module, a, nout + 1), want))
      error ('%s: %d threads give other results than 1 thread with grids per curve', module, threads);
    end
  end
  setenv ('WARPMC_NUM_THREADS', '');
  if (q < 3)
    expect_aggregated_same (want, module, a, nout + 1, 'grids per curve');
  end
end

% the checks: a matrix S must have a row per pair, and as many columns as X
a = c.in_full;
expect_error (@() call_module ('mcsums_full', [{repmat(a{1}(:)', N + 1, 1)}, a(2:end)]), ...
              'Input S must be a vector.', 'S with a row too many');
expect_error (@() call_module ('mcsums_full', [{repmat(a{1}(:)', N, 2)}, a(2:end)]), ...
              '#Columns of X must be length(S).', 'S with columns too many');
expect_error (@() call_module ('mcsums_full', [a(1), {repmat(a{2}(:)', N, 2)}, a(3:end)]), ...
              '#Columns of Y must be length(T).', 'T with columns too many');

% Shapes at the border of the two readings, in every module: a vector in any
% of its shapes (a column of N points with N pairs, one along the third
% dimension) gives the results of the row vector bit for bit; a square grid
% with a row per pair (N = nS) is the pairs' grids; the matrices that are no
% grid of the pairs are refused with the messages of a vector grid.
Nq = numel (c.in_full{1});
cq = small_random_case (9, Nq, 20);   % as many pairs as S has points
for q = 1:rows (modules)
  [module, field, nout] = modules{q,:};
  a = cq.(field);
  Sr = a{1}(:)'; Tr = a{2}(:)';
  Sg = repmat (Sr, Nq, 1); Tg = repmat (Tr, Nq, 1);
  Sg(2,[3 7]) = NaN;
  row = @(b, varargin) [varargin, b(numel (varargin)+1:end)];
  more = @(x) [x; x(end,:)];
  shapes = {
    % label, inputs, reading: 'vector' (those of S and T as rows), 'pairs' or a message
    'S N x 1 with N = nS',        row(a, Sr(:)),                          'vector'
    'S, T 1 x 1 x n',             row(a, reshape (Sr, 1, 1, []), reshape (Tr, 1, 1, [])), 'vector'
    'S N x nS with N = nS',       row(a, Sg),                             'pairs'
    'S N x 1, X N x 1',           row(a, Sg(:,1), a{2}, a{3}(:,1)),       '#Columns of X must be length(S).'
    'S N x 1 x nS',               row(a, reshape (Sg, Nq, 1, [])),        'Input S must be a vector.'
    'S per pair of all its points', row(a, repmat (Sg(:)', Nq, 1)),       '#Columns of X must be length(S).'
    'T per pair of all its points', row(a, a{1}, repmat (Tg(:)', Nq, 1)), '#Columns of Y must be length(T).'
    'S a row of N x nS points',   row(a, Sg(:)'),                         '#Columns of X must be length(S).'
    'T and Y a row more than X',  row(a, a{1}, more (Tg), a{3}, more (a{4})), 'Input T must be a vector.'
  };
  flat = row (a, Sr, Tr);
  for r = 1:rows (shapes)
    [label, b, reading] = shapes{r,:};
    label = [module ': ' label];
    switch (reading)
      case 'vector'
        if (~isequaln (call_module (module, b), call_module (module, flat)))
          error ('%s: not read as the vector grid', label);
        end
      case 'pairs'
        out = call_module (module, b);
        for i = [1 2 Nq]
          one = call_module (module, pair_inputs (b, i, false));
          if (strcmp (module, 'mcpercurve'))
            same = isequaln (out{1}(:,:,i), one{1});
          else
            same = isequaln (out{nout-2}(i), one{nout-2}) && isequaln (out{nout-1}(i,:), one{nout-1});
          end
          if (~same)
            error ('%s: pair %d differs from the one-pair call on its row', label, i);
          end
        end
      otherwise
        expect_error (@() call_module (module, b), reading, label);
    end
  end
end
