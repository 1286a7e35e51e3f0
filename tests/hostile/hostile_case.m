function c = hostile_case (seed, index)
  % c = hostile_case (SEED, INDEX) builds call INDEX of the hostile campaign
  % SEED: a well-formed call of one of the three modules, then up to three
  % hostile changes to it.  The same SEED and INDEX always give the same call.
  % Fields: module, args (the inputs), nout (outputs asked for), label (what
  % was changed), must_succeed (only changes that a module must accept),
  % sizes (of the well-formed call).
  % With WARPMC_HOSTILE_MEMORY_GIB set (hostile_calls sets it to the address
  % space of its children), some calls ask for outputs a little beyond that
  % space, which the host then fails to allocate: rebuild such a call with the
  % same setting.
  rand ('state', [seed; index]);
  randn ('state', [seed; index]);
  modules = {'mcsums_full', 'mcsums_base', 'mcpercurve'};
  c.module = modules{randi(3)};
  L = layout (c.module);
  [c.args, c.sizes] = well_formed (L);
  c.nout = L.nout;
  c.label = '';
  c.must_succeed = true;
  if (rand () < 0.08)
    nchanges = 0;
  else
    nchanges = randi (3);
  end
  for k = 1:nchanges
    [c, what, benign] = change (c, L);
    c.label = [c.label, what, '; '];
    c.must_succeed = c.must_succeed && benign;
  end
  if (isempty (c.label))
    c.label = 'well-formed';
  end
end

function L = layout (module)
  % where each module takes its inputs (0: not taken) and how many it returns
  L = struct ('module', module, 'S', 1, 'T', 2, 'X', 3, 'Y', 4, 'RNGS', 5, 'RNGT', 6, ...
              'NKSV', 7, 'NKTV', 8, 'ORSV', 9, 'ORTV', 10, 'DX', 11, 'DY', 12, ...
              'MX', 13, 'MY', 14, 'Cx', 0, 'Cy', 0, 'S2X', 0, 'S2Y', 0, 'A', 0, ...
              'Sw', 0, 'sqSw', 0, 'invSw', 0, 'Se', 0, 'sqSe', 0, 'TAUX0', 0, 'TAUY0', 0);
  switch (module)
    case 'mcsums_full'
      names = {'Cx', 'Cy', 'S2X', 'S2Y', 'A', 'Sw', 'sqSw', 'invSw', 'Se', 'sqSe', 'TAUX0', 'TAUY0'};
      L.nin = 26; L.nout = 17;
    case 'mcsums_base'
      names = {'S2X', 'S2Y', 'A', 'Sw', 'sqSw', 'invSw', 'Se', 'sqSe', 'TAUX0', 'TAUY0'};
      L.nin = 24; L.nout = 12;
    case 'mcpercurve'
      names = {'Cx', 'Cy', 'S2X', 'S2Y', 'TAUX0', 'TAUY0'};
      L.nin = 20; L.nout = 2;
  end
  for k = 1:numel (names)
    L.(names{k}) = 14 + k;
  end
  % inputs whose values are never read: any class, only their shape counts
  L.unread = [L.NKSV, L.NKTV, L.ORSV, L.ORTV];
  if (L.Sw)
    L.unread = [L.unread, L.Sw, L.Se];
  end
  if (strcmp (module, 'mcsums_base'))
    L.unread(end+1) = L.invSw;
  end
end

function v = orient (v)
  % a vector as a row or as a column; no elements as 0 x 0 (the length of
  % NKSV, NKTV, ORSV and ORTV is their larger dimension, 1 for a 1 x 0 array)
  v = v(:);
  if (isempty (v))
    v = [];
  elseif (rand () < 0.5)
    v = v.';
  end
end

function [a, z] = well_formed (L)
  % a small well-formed call: every draw passes, every weight is in range
  z.N = randi ([0 5]); z.M = randi ([0 6]);
  z.KX = randi ([0 2]); z.KY = randi ([0 2]);
  if (~L.Cx)
    z.KX = 0; z.KY = 0;
  end
  z.JX = randi ([0 3]); z.JY = randi ([0 3]);
  z.NKS = randi ([0 3]); z.NKT = randi ([0 3]);
  z.ORS = randi ([1 4]); z.ORT = randi ([1 4]);
  z.nS = randi ([0 10]); z.nT = randi ([0 10]);
  pe = z.KX + z.JX; pw = z.KY + z.JY;
  QX = z.NKS + z.ORS; QT = z.NKT + z.ORT;
  a = cell (1, L.nin);
  lo = randn (2, 1); hi = lo + 0.5 + 2 * rand (2, 1);
  a{L.RNGS} = orient ([lo(1), hi(1)]);
  a{L.RNGT} = orient ([lo(2), hi(2)]);
  a{L.S} = orient (lo(1) + (hi(1) - lo(1)) * (1.2 * rand (1, z.nS) - 0.1));
  a{L.T} = orient (lo(2) + (hi(2) - lo(2)) * (1.2 * rand (1, z.nT) - 0.1));
  a{L.X} = 0.5 * randn (z.N, z.nS);
  a{L.Y} = 0.5 * randn (z.N, z.nT);
  a{L.NKSV} = orient (NaN (1, z.NKS)); a{L.NKTV} = orient (zeros (1, z.NKT));
  a{L.ORSV} = orient (randn (1, z.ORS)); a{L.ORTV} = orient (ones (1, z.ORT));
  a{L.MX} = orient (randn (1, QX)); a{L.MY} = orient (randn (1, QT));
  if (L.Cx)
    a{L.Cx} = 0.5 * randn (QX, z.KX);
    a{L.Cy} = 0.5 * randn (QT, z.KY);
  end
  a{L.S2X} = 0.5 + rand (); a{L.S2Y} = 0.5 + rand ();
  if (L.A)
    a{L.DX} = randn (pe, z.M);
    a{L.DY} = randn (pw, z.M);
    a{L.A} = 0.1 * randn (pw, pe);
    sqSw = tril (0.02 * randn (pe)) + 0.15 * eye (pe);
    sqSe = tril (0.02 * randn (pw)) + 0.1 * eye (pw);
    a{L.Sw} = sqSw * sqSw'; a{L.sqSw} = sqSw; a{L.invSw} = inv (a{L.Sw});
    a{L.Se} = sqSe * sqSe'; a{L.sqSe} = sqSe;
  else
    % draws as they stand: scores, then warping coordinates
    a{L.DX} = [randn(z.KX, z.M); 0.2 * randn(z.JX, z.M)];
    a{L.DY} = [randn(z.KY, z.M); 0.2 * randn(z.JY, z.M)];
  end
  a{L.TAUX0} = orient (lo(1) + (hi(1) - lo(1)) * (0.1 + 0.8 * ((1:z.JX) - 0.5) / max (z.JX, 1)));
  a{L.TAUY0} = orient (lo(2) + (hi(2) - lo(2)) * (0.1 + 0.8 * ((1:z.JY) - 0.5) / max (z.JY, 1)));
end

function ok = affordable (varargin)
  % whether an array of these dimensions is small enough to build here (an
  % earlier change may have left an empty array of a huge dimension)
  ok = prod ([varargin{:}]) <= 1e7;
end

function x = pick (list)
  x = list{randi(numel (list))};
end

function [c, what, benign] = change (c, L)
  % one hostile change; BENIGN when a module must still accept the call
  a = c.args;
  benign = false;
  n = numel (a);
  k = randi (max (n, 1));
  kind = pick ({'class', 'class', 'shape', 'shape', 'value', 'value', 'knots', 'range', ...
                'variance', 'sizes', 'sizes', 'huge', 'count', 'unread', 'storage', ...
                'extreme variance', 'close knots', 'data', 'per pair', 'log ratios'});
  what = kind;
  if (n == 0 && ~strcmp (kind, 'count'))
    kind = 'count';
  end
  % A change that cannot apply to what earlier changes left (indexing a
  % function handle, concatenating a struct) is skipped.
  try
    switch (kind)
      case 'class'
        [a{k}, cls] = as_class (a{k});
        what = sprintf ('input %d as %s', k, cls);
      case 'shape'
        [a{k}, how] = reshaped (a{k});
        what = sprintf ('input %d %s', k, how);
      case 'value'
        [a{k}, how] = special_values (a{k});
        what = sprintf ('input %d %s', k, how);
      case 'knots'
        [a, what] = bad_knots (a, L);
      case 'range'
        r = pick ({L.RNGS, L.RNGT});
        if (r <= n)
          v = a{r};
          how = pick ({'swapped', 'lo = hi', 'NaN end', 'Inf ends', 'huge width', 'lo = -Inf'});
          switch (how)
            case 'swapped', v = v([end 1:end-1]);
            case 'lo = hi', v(:) = v(1);
            case 'NaN end', v(randi (numel (v))) = NaN;
            case 'Inf ends', v(:) = Inf;
            case 'huge width', v(1) = -realmax; v(end) = realmax;
            case 'lo = -Inf', v(1) = -Inf;
          end
          a{r} = v;
          what = sprintf ('range %d %s', r, how);
        end
      case 'variance'
        r = pick ({L.S2X, L.S2Y});
        if (r <= n)
          a{r} = pick ({0, -0, -1, NaN, Inf, -Inf, realmin / 2, 4.9e-324, realmin, realmax, 1e-300, 1e300});
          what = sprintf ('variance %d = %g', r, a{r});
        end
      case 'extreme variance'
        % valid variances at the ends of the range: S2X * 6.283185308
        % overflows, or the residual sums over the variance do
        r = pick ({L.S2X, L.S2Y});
        if (r <= n)
          a{r} = pick ({2.8e307, 2.86e307, 2.9e307, realmax, realmin, 4 * realmin, 1e-305, 1e-200, 1e200});
          what = sprintf ('variance %d = %g (valid)', r, a{r});
          benign = true;
        end
      case 'close knots'
        [a, what, benign] = close_knots (a, L);
      case 'data'
        % Inf, NaN and huge values in the curves: Inf leaves its pair out, NaN
        % propagates, and a call must be accepted either way
        d = pick ({L.X, L.Y});
        if (d <= n && isnumeric (a{d}) && ~isempty (a{d}))
          x = pick ({Inf, -Inf, NaN, realmax, -1e300, 1e154});
          if (rand () < 0.2)
            a{d}(:) = x;
            what = sprintf ('data %d all %g', d, x);
          else
            e = randi (numel (a{d}));
            a{d}(e) = x;
            what = sprintf ('data %d element %d = %g', d, e, x);
          end
          benign = isa (a{d}, 'double') && isreal (a{d}) && ~issparse (a{d});
        end
      case 'per pair'
        [a, what, benign] = per_pair (a, L);
      case 'log ratios'
        [a, what, benign] = log_ratios (a, L);
      case 'sizes'
        [a, what] = bad_sizes (a, L);
      case 'huge'
        [a, what] = huge_dims (a, L);
      case 'count'
        if (rand () < 0.5)
          m = pick ({0, 1, L.nin - 1, L.nin + 1, L.nin + 5, randi(40)});
          if (m < n)
            a = a(1:m);
          else
            a(end+1:m) = {1};
          end
          what = sprintf ('%d inputs', m);
        else
          c.nout = pick ({0, 1, L.nout - 1, L.nout + 1, L.nout + 2, randi(25)});
          what = sprintf ('%d outputs', c.nout);
        end
      case 'storage'
        % valid values held in the host's special storage: a range (a grid,
        % reference knots), a diagonal matrix (a factor of the prior)
        [a, what, benign] = special_storage (a, L);
      case 'unread'
        % inputs whose values are never read may hold anything of their shape
        u = L.unread(randi (numel (L.unread)));
        if (u <= n)
          sz = size (a{u});
          a{u} = pick ({NaN(sz), Inf(sz), zeros(sz, 'int8'), true(sz), repmat('a', sz), cell(sz), ...
                        repmat(struct ('f', 1), sz), complex(zeros (sz), 1), single(zeros (sz))});
          what = sprintf ('unread input %d as %s', u, class (a{u}));
          benign = true;
        end
    end
  catch
    what = [kind ' (skipped)'];
    benign = true;
    return;
  end
  c.args = a;
end

function [a, what, benign] = per_pair (a, L)
  % draws of each pair's own (pages of the draw arrays), or a grid per curve
  % with missing points; wrong numbers of pages or rows now and then
  N = rows (a{L.X});
  if (rand () < 0.5)
    pages = N + (rand () < 0.2);
    for d = [L.DX L.DY]
      a{d} = repmat (a{d}, [1 1 pages]) + 0.01 * randn ([size(a{d}, 1), size(a{d}, 2), pages]);
    end
    what = sprintf ('per-pair draws on %d pages', pages);
    % (an M x 1 LogR, for shared draws only, may be there already)
    benign = pages == N && (numel (a) <= L.nin || columns (a{end}) == N);
  else
    g = pick ({L.S, L.T});
    if (rows (a{g}) > 1 && columns (a{g}) > 1)
      % a grid that is a matrix already (a grid per curve): its first row,
      % so that the columns still match the curves'
      v = a{g}(1,:);
    else
      v = a{g}(:)';
    end
    grid = repmat (v, N + (rand () < 0.2), 1);
    grid(rand (size (grid)) < 0.3) = NaN;
    a{g} = grid;
    what = sprintf ('grid %d per curve, %d rows', g, rows (grid));
    % a grid of no rows, or of one column, is a vector
    benign = rows (grid) == N && N >= 1 && numel (v) >= 2 && numel (v) == columns (a{g + 2});
  end
end

function [a, what, benign] = log_ratios (a, L)
  % the optional last input: M x N or M x 1 log ratios, with -Inf (a draw
  % left out) and now and then a NaN, +Inf or a wrong shape
  M = size (a{L.DX}, 2); N = rows (a{L.X});
  cols = pick ({N, N, 1, N + 1});
  r = 5 * randn (M + (rand () < 0.1), cols);
  r(rand (size (r)) < 0.2) = -Inf;
  bad = rand () < 0.2 && ~isempty (r);
  if (bad)
    r(randi (numel (r))) = pick ({NaN, Inf});
  end
  a{end+1} = r;
  what = sprintf ('LogR %d x %d', rows (r), cols);
  benign = ~bad && numel (a) == L.nin + 1 && rows (r) == M && (cols == N || (cols == 1 && size (a{L.DX}, 3) == 1));
end

function [a, what, benign] = special_storage (a, L)
  benign = false;
  what = 'storage left alone';
  targets = [L.S, L.T, L.TAUX0, L.TAUY0, L.sqSw, L.invSw, L.sqSe];
  u = targets(randi (numel (targets)));
  if (u == 0 || u > numel (a) || ~isnumeric (a{u}) || isempty (a{u}) || ndims (a{u}) > 2)
    return;
  end
  if (any (u == [L.S, L.T, L.TAUX0, L.TAUY0]) && rows (a{u}) > 1 && columns (a{u}) > 1)
    % a range is a row: a grid per curve (a matrix) has none of its shape
    return;
  end
  if (any (u == [L.sqSw, L.invSw, L.sqSe]))
    if (rows (a{u}) == columns (a{u}))
      a{u} = diag (diag (a{u}));
      what = sprintf ('input %d as a diagonal matrix', u);
      benign = true;
    end
    return;
  end
  r = L.RNGS + any (u == [L.T, L.TAUY0]);
  if (isnumeric (a{r}) && numel (a{r}) == 2 && a{r}(1) < a{r}(2))
    n = numel (a{u}); lo = a{r}(1); hi = a{r}(2);
    a{u} = lo + (1:n) * ((hi - lo) / (n + 1));
    what = sprintf ('input %d as a range', u);
    benign = true;
  end
end

function [v, cls] = as_class (v)
  cls = pick ({'single', 'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', ...
               'logical', 'char', 'complex', 'complex0', 'sparse', 'cell', 'struct', 'handle', ...
               'cellarray', 'structarray', 'empty char', 'bool scalar'});
  if (~isnumeric (v) && ~islogical (v))
    v = 1;   % already changed: start again from a double
  end
  v = double (v);
  switch (cls)
    case {'single', 'int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64'}
      v = cast (v, cls);
    case 'logical', v = (v ~= 0);
    case 'char', v = repmat ('x', size (v));
    case 'complex', v = v + 1i;
    case 'complex0', v = complex (v, zeros (size (v)));
    case 'sparse'
      % (a sparse array stores one entry per column)
      if (affordable (columns (v)))
        v = sparse (v(:,:));
      end
    case 'cell', v = {v};
    case 'struct', v = struct ('value', v);
    case 'handle', v = @sin;
    case 'cellarray', v = num2cell (v);
    case 'structarray', v = repmat (struct ('f', 0), size (v));
    case 'empty char', v = '';
    case 'bool scalar', v = true;
  end
end

function [v, how] = reshaped (v)
  how = pick ({'empty', '0 x 3', '3 x 0', 'scalar', 'transposed', 'column', 'row', '2-row matrix', ...
               'extra column', 'extra row', '3-D', '2 x 0 x 3', '1 x 1 x 3', '0 x 0 x 2'});
  if (~isnumeric (v) && ~islogical (v))
    v = 1;
  end
  switch (how)
    case 'empty', v = [];
    case '0 x 3', v = zeros (0, 3);
    case '3 x 0', v = zeros (3, 0);
    case 'scalar'
      if (isempty (v)), v = 1; else, v = v(1); end
    case 'transposed', v = v.';
    case 'column', v = v(:);
    case 'row', v = v(:).';
    case '2-row matrix'
      v = [v(:).'; v(:).'];
    case 'extra column'
      if (affordable (rows (v))), v = [v, ones(rows (v), 1)]; end
    case 'extra row'
      if (affordable (columns (v))), v = [v; ones(1, columns (v))]; end
    case '3-D', v = cat (3, v, v);
    case '2 x 0 x 3', v = zeros (2, 0, 3);
    case '1 x 1 x 3', v = ones (1, 1, 3);
    case '0 x 0 x 2', v = zeros (0, 0, 2);
  end
end

function [v, how] = special_values (v)
  x = pick ({NaN, Inf, -Inf, realmax, -realmax, 1e300, -1e300, realmin, 4.9e-324, 0, -0, 1e12, 800, -800});
  if (~isnumeric (v) || isempty (v))
    how = 'left alone (no values)';
    return;
  end
  if (rand () < 0.3)
    v(:) = x;
    how = sprintf ('all %g', x);
  else
    e = randi (numel (v));
    v(e) = x;
    how = sprintf ('element %d = %g', e, x);
  end
end

function [a, what] = bad_knots (a, L)
  t = pick ({L.TAUX0, L.TAUY0});
  r = L.RNGS + (t == L.TAUY0);
  what = 'knots left alone';
  if (t > numel (a) || r > numel (a) || ~isnumeric (a{t}) || ~isnumeric (a{r}) || numel (a{r}) < 2)
    return;
  end
  v = a{t}; rng = a{r};
  how = pick ({'reversed', 'tied', 'on lo', 'on hi', 'below lo', 'above hi', 'NaN', 'all equal', ...
               'draw far out', 'draw huge'});
  switch (how)
    case 'reversed', v = v(end:-1:1);
    case 'tied'
      if (numel (v) > 1), v(2) = v(1); end
    case 'on lo', if (~isempty (v)), v(1) = rng(1); end
    case 'on hi', if (~isempty (v)), v(end) = rng(2); end
    case 'below lo', if (~isempty (v)), v(1) = rng(1) - 1; end
    case 'above hi', if (~isempty (v)), v(end) = rng(2) + 1; end
    case 'NaN', if (~isempty (v)), v(randi (numel (v))) = NaN; end
    case 'all equal', v(:) = mean (rng);
    case {'draw far out', 'draw huge'}
      % warping coordinates whose exponentials overflow or underflow
      d = L.DX + (t == L.TAUY0);
      if (d <= numel (a) && isnumeric (a{d}) && ~isempty (a{d}))
        x = 800; if (strcmp (how, 'draw huge')), x = 1e6; end
        a{d}(randi (numel (a{d}))) = pick ({x, -x});
      end
  end
  a{t} = v;
  what = sprintf ('knots %d %s', t, how);
end

function [a, what, benign] = close_knots (a, L)
  % reference knots that are tied (refused with a message naming them),
  % nearly tied or one rounding step from a range end (valid: their warping
  % coordinates are finite)
  benign = false;
  t = pick ({L.TAUX0, L.TAUY0});
  r = L.RNGS + (t == L.TAUY0);
  what = 'close knots left alone';
  if (t > numel (a) || r > numel (a) || ~isnumeric (a{t}) || ~isnumeric (a{r}) || numel (a{r}) ~= 2 ...
      || isempty (a{t}) || ~all (isfinite (a{r}(:))))
    return;
  end
  v = double (a{t}); lo = a{r}(1); hi = a{r}(2);
  how = pick ({'tied', 'tied last', 'nearly tied', 'next to lo', 'next to hi', 'all tied'});
  k = randi (numel (v));
  switch (how)
    case 'tied', v(min (k + 1, end)) = v(k);
    case 'tied last', v(end) = v(max (end - 1, 1));
    case 'nearly tied'
      if (k < numel (v)), v(k + 1) = v(k) + eps (v(k)); end
      benign = isa (a{t}, 'double') && issorted (v(:)) && all (diff (v(:)) > 0);
    case 'next to lo', v(1) = lo + eps (lo) + (lo == 0) * realmin;
    case 'next to hi', v(end) = hi - eps (hi);
    case 'all tied', v(:) = v(k);
  end
  a{t} = reshape (v, size (a{t}));
  what = sprintf ('knots %d %s', t, how);
end

function [a, what] = bad_sizes (a, L)
  what = 'sizes left alone';
  if (numel (a) < L.nin)
    return;
  end
  how = pick ({'N = 0', 'M = 0', 'nS = 0', 'pe + 1', 'pe - 1', 'pw + 1', 'QX + 1', 'order 0', ...
               'no knots at all', 'N differs'});
  switch (how)
    case 'N = 0'
      a{L.X} = a{L.X}(1:0,:); a{L.Y} = a{L.Y}(1:0,:);
    case 'M = 0'
      a{L.DX} = a{L.DX}(:,1:0); a{L.DY} = a{L.DY}(:,1:0);
    case 'nS = 0'
      a{L.S} = []; a{L.X} = a{L.X}(:,1:0);
    case {'pe + 1', 'pe - 1', 'pw + 1'}
      % every matrix of the effect resized alike: only pe = KX + JX breaks
      side = 'x'; if (how(2) == 'w'), side = 'y'; end
      delta = 1; if (how(end) == '1' && how(end-2) == '-'), delta = -1; end
      if (side == 'x')
        [a, ok] = resize_effect (a, L, 'x', delta);
      else
        [a, ok] = resize_effect (a, L, 'y', delta);
      end
      if (~ok), how = [how ' (not possible)']; end
    case 'QX + 1'
      a{L.NKSV} = [a{L.NKSV}(:); 0];
    case 'order 0'
      % no order: NKSV takes the order's length, so that QX stays consistent
      a{L.NKSV} = zeros (0, numel (a{L.MX}));
      a{L.ORSV} = [];
    case 'no knots at all'
      a{L.TAUX0} = []; a{L.TAUY0} = zeros (1, 0);
    case 'N differs'
      if (affordable (columns (a{L.Y})))
        a{L.Y} = [a{L.Y}; zeros(1, columns (a{L.Y}))];
      end
  end
  what = ['sizes: ' how];
end

function [a, ok] = resize_effect (a, L, side, delta)
  % one more (or one fewer) row in the draws of a random effect and in every
  % matrix of its size
  if (side == 'x'), d = L.DX; else, d = L.DY; end
  p = rows (a{d}) + delta;
  ok = p >= 0 && affordable (p, columns (a{d})) && affordable (rows (a{L.DX}) + 1, rows (a{L.DY}) + 1);
  if (~ok)
    return;
  end
  fit = @(m, r, c) [m(1:min (rows (m), r), 1:min (columns (m), c)), zeros(min (rows (m), r), max (c - columns (m), 0)); ...
                    zeros(max (r - rows (m), 0), c)];
  a{d} = fit (a{d}, p, columns (a{d}));
  if (L.A)
    pe = rows (a{L.DX}); pw = rows (a{L.DY});
    a{L.A} = fit (a{L.A}, pw, pe);
    for s = [L.Sw, L.sqSw, L.invSw]
      a{s} = fit (a{s}, pe, pe);
    end
    for s = [L.Se, L.sqSe]
      a{s} = fit (a{s}, pw, pw);
    end
  end
end

function [a, what] = huge_dims (a, L)
  % dimensions far beyond memory: only the lengths of empty arrays, or a call
  % whose outputs would need terabytes
  H = pick ({2^31 - 1, 2^31, 3e9, 2^40});
  how = pick ({'input', 'input', 'length-only input', 'N', 'M', 'outputs', 'outputs'});
  what = sprintf ('huge %s (%g)', how, H);
  n = numel (a);
  switch (how)
    case 'input'
      k = randi (max (n, 1));
      if (k <= n)
        a{k} = pick ({zeros(0, H), zeros(H, 0)});
        what = sprintf ('input %d of huge empty size (%g)', k, H);
      end
    case 'length-only input'
      u = L.unread(randi (4));
      if (u <= n)
        a{u} = pick ({zeros(0, H), zeros(H, 0)});
        what = sprintf ('length-only input %d of length %g', u, H);
      end
    case 'N'
      % N beyond the 32-bit range, with no grid points
      if (n >= L.nin)
        H = max (H, 2^31);
        a{L.S} = []; a{L.T} = []; a{L.X} = zeros (H, 0); a{L.Y} = zeros (H, 0);
        what = sprintf ('N = %g', H);
      end
    case 'M'
      % M beyond the 32-bit range, with random effects of no entries
      if (n >= L.nin)
        H = max (H, 2^31);
        a{L.DX} = zeros (0, H); a{L.DY} = zeros (0, H);
        if (L.Cx)
          a{L.Cx} = zeros (rows (a{L.Cx}), 0); a{L.Cy} = zeros (rows (a{L.Cy}), 0);
        end
        if (L.A)
          for s = [L.A, L.Sw, L.sqSw, L.invSw, L.Se, L.sqSe]
            a{s} = [];
          end
        end
        a{L.TAUX0} = []; a{L.TAUY0} = [];
        what = sprintf ('M = %g', H);
      end
    case 'outputs'
      if (n >= L.nin)
        limit = str2double (getenv ('WARPMC_HOSTILE_MEMORY_GIB'));
        if (limit <= 64 && rand () < 0.25)
          [a, what] = outputs_beyond (a, L, 1.3 * limit * 2^30);
        elseif (limit <= 64 && rand () < 0.33)
          % outputs that fit in the address space once, not twice
          [a, what] = outputs_beyond (a, L, (0.55 + 0.35 * rand ()) * limit * 2^30);
        else
          [a, what] = huge_outputs (a, L);
        end
      end
  end
end

function [a, what] = outputs_beyond (a, L, bytes)
  % a call consistent in its sizes whose outputs fit in the machine but take
  % BYTES, about as much as the process may allocate or more
  ORS = max (size (a{L.ORSV}));
  if (strcmp (L.module, 'mcpercurve'))
    % ZZmc is pe x pe x N
    N = max (rows (a{L.X}), 1); M = columns (a{L.DX}); J = numel (a{L.TAUX0});
    KX = ceil (sqrt (bytes / 8 / N));
    if (affordable (numel (a{L.MX}), KX) && affordable (KX + J, M) && affordable (N, columns (a{L.X})) ...
        && affordable (N, columns (a{L.Y})))
      a{L.Cx} = zeros (numel (a{L.MX}), KX);
      a{L.DX} = zeros (KX + J, M);
      a{L.X} = zeros (N, columns (a{L.X})); a{L.Y} = zeros (N, columns (a{L.Y}));
    end
  else
    % SumBBx is QX x QX
    QX = ceil (sqrt (bytes / 8));
    a{L.MX} = zeros (QX, 1); a{L.NKSV} = zeros (0, QX - ORS);
    if (L.Cx && affordable (QX, columns (a{L.Cx})))
      a{L.Cx} = zeros (QX, columns (a{L.Cx}));
    end
  end
  what = sprintf ('outputs of %.3g GiB, near or beyond the address space', bytes / 2^30);
end

function [a, what] = huge_outputs (a, L)
  % a call consistent in its sizes whose outputs would take terabytes; the
  % inputs stay small (the lengths of NKSV and ORSV count, not their values)
  ORS = max (size (a{L.ORSV}));
  M = columns (a{L.DX});
  switch (L.module)
    case 'mcsums_full'
      % SumBBx is QX x QX and SumBBZx QX x QX x KX
      QX = 1e5; KX = 10;
      a{L.MX} = zeros (QX, 1); a{L.NKSV} = zeros (0, QX - ORS);
      a{L.Cx} = zeros (QX, KX);
      pe = KX + numel (a{L.TAUX0}); pw = rows (a{L.DY});
      if (affordable (pe, M) && affordable (pw, pe) && affordable (pe, pe))
        a{L.DX} = zeros (pe, M); a{L.A} = zeros (pw, pe);
        for s = [L.Sw, L.sqSw, L.invSw]
          a{s} = eye (pe);
        end
      end
      what = sprintf ('outputs of terabytes (QX = %d, KX = %d)', QX, KX);
    case 'mcsums_base'
      QX = 1e6;
      a{L.MX} = zeros (QX, 1); a{L.NKSV} = zeros (QX - ORS, 0);
      what = sprintf ('outputs of terabytes (QX = %d)', QX);
    case 'mcpercurve'
      % ZZmc is pe x pe x N
      KX = 30000; N = 200;
      if (affordable (numel (a{L.MX}), KX))
        a{L.Cx} = zeros (numel (a{L.MX}), KX);
      end
      pe = KX + numel (a{L.TAUX0});
      if (affordable (N, columns (a{L.X})) && affordable (N, columns (a{L.Y})) && affordable (pe, M))
        a{L.X} = zeros (N, columns (a{L.X})); a{L.Y} = zeros (N, columns (a{L.Y}));
        a{L.DX} = zeros (pe, M);
      end
      what = sprintf ('outputs of terabytes (pe = %d, N = %d)', pe, N);
  end
end
