function c = hostile_toolbox_case (seed, index)
  % c = hostile_toolbox_case (SEED, INDEX) builds call INDEX of the toolbox
  % campaign SEED: a well-formed call of one toolbox function with up to two
  % of its inputs (or fields of its model, E-step or options) replaced by
  % hostile values, or a split after random changes of the settings. Fields:
  % fname (the function called), call (a handle that makes the call and
  % returns its outputs in a cell), label (what was changed), must_succeed
  % (nothing was changed), and for splits check (a handle that returns a
  % problem text for the outputs, '' when they are right). The same SEED and
  % INDEX always give the same call.
  rand ('state', [seed; index]);
  randn ('state', [seed; index]);
  kinds = {'jupp', 'bspline', 'warp', 'simulate', 'mstep', 'plot', 'split'};
  weights = [3 3 3 2 2 1 1];
  kind = kinds{find (rand () * sum (weights) < cumsum (weights), 1)};
  f = fixture ();
  c.must_succeed = true;
  c.label = '';
  switch (kind)
    case 'jupp'
      c.fname = 'warpmc_jupp';
      dirs = {'direct', 'inverse'};
      args = {[0.3 0.6], [0 1], dirs{randi(2)}};
      [args, c] = spoil (args, c, {'X', 'RANGE', 'DIRECTION'});
      c.call = @() {warpmc_jupp(args{:})};
    case 'bspline'
      c.fname = 'warpmc_bspline';
      if (rand () < 0.5)
        args = {linspace(0, 1, 7)', 4, [0 0.3 0.6 1]};
        names = {'POINTS', 'ORDER', 'KNOTS'};
      else
        args = {linspace(0, 1, 7)', 3, 2, [0 1]};
        names = {'POINTS', 'ORDER', 'NKNOTS', 'RANGE'};
      end
      [args, c] = spoil (args, c, names);
      c.call = @() {warpmc_bspline(args{:})};
    case 'warp'
      c.fname = 'warpmc_warp';
      args = {linspace(0, 1, 9), [0.25 0.7], [0.3 0.6], [0 1]};
      [args, c] = spoil (args, c, {'POINTS', 'KNOTS', 'REF_KNOTS', 'RANGE'});
      c.call = @() {warpmc_warp(args{:})};
    case 'simulate'
      c.fname = 'warpmc_simulate';
      model = f.model;
      design = struct ('S', linspace (0, 1, 8), 'T', linspace (0, 1, 8), 'N', 3);
      [model, c] = spoil_field (model, c, {'RNGS', 'TAUX0', 'MX', 'Cx', 'S2X', 'Sw', 'A', 'Se', 'NKS', 'ORS'});
      if (rand () < 0.3)
        % a prior so wide that knots round onto the range's ends
        model.Sw = diag ([1, 10^(1 + 3 * rand ())]);
        c.label = [c.label 'wide warping prior; '];
        c.must_succeed = false;
      end
      c.call = @() {warpmc_simulate(model, design)};
    case 'mstep'
      c.fname = 'warpmc_mstep';
      E = f.E;
      model = f.model;
      if (rand () < 0.5)
        [E, c] = spoil_field (E, c, {'SumBBx', 'SumBRx', 'SumRSSx', 'SumWW', 'SumVW', 'SumEE', 'counted', 'nx', 'SumBBWx'});
      else
        [model, c] = spoil_field (model, c, {'MX', 'Cx', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
      end
      c.call = @() mstep_outputs (E, model);
      c.check = @(out) mstep_check (out);
    case 'plot'
      c.fname = 'warpmc_plot';
      whats = {'curves', 'aligned', 'means', 'warping'};
      args = {f.fit, f.data, whats{randi(4)}, 'pairs', 1:3, 'visible', 'off'};
      [args, c] = spoil (args, c, {'FIT', 'DATA', 'WHAT', '', 'pairs'}, [1 2 3 5]);
      c.call = @() {warpmc_plot(args{:})};
    case 'split'
      c.fname = 'mcsums_split';
      modules = {'mcsums_full', 'in_full', 17; 'mcsums_base', 'in_base', 12; 'mcpercurve', 'in_percurve', 2};
      m = modules(randi(3), :);
      settings = {};
      for k = 1:randi (3)
        switch (randi (3))
          case 1
            s = {'exact', 'aggregated'};
            settings(end+1,:) = {'sums', s{randi(2)}};
          case 2
            settings(end+1,:) = {'quiet', (rand () < 0.5)};
          case 3
            t = {[], 1, 2, 3};
            settings(end+1,:) = {'threads', t{randi(4)}};
        end
      end
      nout = m{3} + (rand () < 0.3);
      chunks = randi (4);
      c.label = sprintf ('%s, %d outputs, %d chunks, settings %s', m{1}, nout, chunks, ...
                         strjoin (cellfun (@(n, v) sprintf ('%s=%s', n, num2str (v)), settings(:,1), settings(:,2), ...
                                           'UniformOutput', false)', ', '));
      c.call = @() split_outputs (m{1}, f.split.(m{2}), nout, chunks, settings);
      c.check = @(out) split_check (out);
  end
  if (isempty (c.label))
    c.label = 'well-formed';
  end
end

function f = fixture ()
  % the well-formed inputs every case starts from, built once per process
  persistent cached
  if (isempty (cached))
    state = randn ('state');
    randn ('state', 1);
    m = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
                'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
    m.MX = [0 1 2 -1 0 1 0]'; m.MY = [1 0 1.5 0 1 0 1]'; m.Cx = [0 0.5 0.5 0 0 0 0]'; m.Cy = zeros (7, 0);
    m.S2X = 0.02; m.S2Y = 0.02; m.Sw = [1 0; 0 0.1]; m.A = [0 0.7]; m.Se = 0.05;
    cached.model = m;
    cached.data = warpmc_simulate (m, struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 12), 'N', 6));
    cached.E = warpmc_estep (m, cached.data, 100);
    cached.fit = struct ('model', m, 'Ew', cached.E.Ew, 'Ev', cached.E.Ev);
    cached.split = small_case ();
    randn ('state', state);
  end
  f = cached;
end

function s = small_case ()
  % inputs of the three modules for 7 curve pairs and 30 draws
  S = linspace (0, 1, 9); T = linspace (0, 1, 8);
  N = 7; M = 30; pe = 3; pw = 2;
  X = randn (N, 9); Y = randn (N, 8);
  Sw = 0.05 * eye (pe); Se = 0.05 * eye (pw);
  E0 = randn (pe, M); W0 = randn (pw, M);
  common = {S, T, X, Y, [0 1], [0 1], zeros(1, 2), zeros(1, 1), zeros(1, 4), zeros(1, 3), E0, W0, ...
            randn(6, 1), randn(4, 1)};
  rest = {1, 1, 0.3 * ones(pw, pe), Sw, chol(Sw)', inv(Sw), Se, chol(Se)', [0.3 0.65], 0.5};
  s.in_full = [common, {randn(6, 1), randn(4, 1)}, rest];
  s.in_base = [common, rest];
  s.in_base{11} = E0(2:3, :); s.in_base{12} = W0(2, :);
  s.in_base{17} = 0.3 * ones (1, 2); s.in_base{18} = Sw(2:3, 2:3); s.in_base{19} = chol (Sw(2:3, 2:3))';
  s.in_base{20} = inv (Sw(2:3, 2:3)); s.in_base{21} = Se(2, 2); s.in_base{22} = chol (Se(2, 2))';
  s.in_percurve = [common(1:10), {0.1 * E0 + [0; 0; 0], 0.1 * W0}, common(13:14), ...
                   {randn(6, 1), randn(4, 1), 1, 1, [0.3 0.65], 0.5}];
end

function v = hostile_value ()
  pool = {NaN, Inf, -Inf, [], int32(3), single(0.5), 'ab', {1}, true, 1i, 1e308, -1, 0, ...
          magic(3), struct('a', 1), [0 NaN], [1 0], 2.5, zeros(1, 0), -1e-300, [0 1 2]};
  v = pool{randi(numel (pool))};
end

function [args, c] = spoil (args, c, names, which)
  % up to two inputs replaced by hostile values
  if (nargin < 4)
    which = 1:numel (args);
  end
  for k = 1:randi ([0 2])
    j = which(randi (numel (which)));
    v = hostile_value ();
    args{j} = v;
    c.label = [c.label sprintf('%s = %s; ', names{j}, describe (v))];
    c.must_succeed = false;
  end
end

function [s, c] = spoil_field (s, c, names)
  % up to two fields replaced by hostile values
  for k = 1:randi ([0 2])
    name = names{randi(numel (names))};
    v = hostile_value ();
    if (strcmp (name, 'counted') && rand () < 0.5)
      v = false (size (s.counted));
    end
    s.(name) = v;
    c.label = [c.label sprintf('%s = %s; ', name, describe (v))];
    c.must_succeed = false;
  end
end

function t = describe (v)
  if (ischar (v))
    t = ['''' v ''''];
  elseif ((isnumeric (v) || islogical (v)) && numel (v) <= 4)
    t = sprintf ('%s %s', class (v), mat2str (double (v)));
  else
    t = sprintf ('a %s of size %s', class (v), mat2str (size (v)));
  end
end

function out = mstep_outputs (E, model)
  [new, info] = warpmc_mstep (E, model);
  out = {new, info};
end

function problem = mstep_check (out)
  % an M-step that returns must give proper parameters and not lower Q
  [new, info] = out{:};
  problem = '';
  if (~(new.S2X > 0 && new.S2Y > 0 && all (isfinite ([new.MX(:); new.Cx(:); new.MY(:)]))))
    problem = sprintf ('improper parameters: S2X %g, S2Y %g', new.S2X, new.S2Y);
  elseif (~(info.Q_new >= info.Q_old - 1e-9 * abs (info.Q_old)) && ~isnan (info.Q_old))
    problem = sprintf ('Q fell from %.17g to %.17g', info.Q_old, info.Q_new);
  end
end

function out = split_outputs (module, in, nout, chunks, settings)
  % a split over the parallel package's workers after the settings changes,
  % and the same split in this session
  for k = 1:rows (settings)
    warpmc_options (settings{k, 1}, settings{k, 2});
  end
  got = cell (1, nout);
  [got{:}] = mcsums_split (module, in, 'Backend', 'parcellfun', 'Workers', 2, 'Chunks', chunks);
  want = cell (1, nout);
  [want{:}] = mcsums_split (module, in, 'Backend', 'sequential', 'Chunks', chunks);
  out = {got, want};
end

function problem = split_check (out)
  problem = '';
  if (~isequaln (out{1}, out{2}))
    problem = 'the parcellfun split differs from the same split in this session';
  end
end
