% The modules' facts as the functions in the hosts' language use them, against
% the table the build writes from the modules' own (module_table.m): each
% module's and mcsums_split's numbers of inputs and outputs, mcsums_split's
% sums over the curves (test_split, through expect_split), and the names
% warpmc_estep gives the outputs.
1;

t = module_table ();
modules = fieldnames (t);
if (~isequal (sort (modules), sort ({'mcsums_full'; 'mcsums_base'; 'mcpercurve'})))
  error ('the table has the modules %s', strjoin (modules', ', '));
end
for k = 1:numel (modules)
  name = modules{k};
  m = t.(name);
  nin = m.inputs;
  nout = numel (m.outputs);
  % The module: exactly nin inputs, nout outputs and the diagnostics.
  expect_error (@() call_module (name, num2cell (zeros (1, nin - 1)), nout), ...
                sprintf ('%d inputs required.', nin), [name ' with one input less']);
  expect_error (@() call_module (name, num2cell (zeros (1, nin)), nout + 2), ...
                sprintf ('Too many outputs: %d are required and %d at most (the last holds the diagnostics).', ...
                         nout, nout + 1), [name ' with two outputs more']);
  % mcsums_split: the same counts.
  expect_error (@() mcsums_split (name, cell (1, nin - 1)), ...
                sprintf ('%s takes %d inputs; IN must be a cell array of %d.', name, nin, nin), ...
                ['mcsums_split of ' name ' with one input less']);
  expect_error (@() call_module ('mcsums_split', {name, cell(1, nin)}, nout + 2), ...
                sprintf ('%s has %d outputs, and its diagnostics as output %d.', name, nout, nout + 1), ...
                ['mcsums_split of ' name ' with two outputs more']);
  % Every output is a sum over the curves or holds one entry per curve.
  if (any (m.summed < 1 | m.summed > nout) || ~any (m.curvedim == [1 2 3]))
    error ('%s: summed outputs %s, curve dimension %d', name, mat2str (m.summed), m.curvedim);
  end
end

% warpmc_estep names each output of the module it calls by the table's name.
model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 2, 'ORS', 4, 'ORT', 3, ...
                'TAUX0', 0.5, 'TAUY0', [0.3 0.6], 'KX', 1, 'KY', 1);
model.MX = [0 1 2 1 0 0 1]';
model.MY = [1 0 1 0 1]';
model.Cx = ones (7, 1);
model.Cy = [0 1 1 0 0]';
model.S2X = 0.05;
model.S2Y = 0.05;
model.Sw = [1 0.1; 0.1 0.1];
model.A = [0.5 0; 0 0.5; 0 0.3];
model.Se = diag ([0.75 0.05 0.05]);
randn ('state', 3);
warpmc_options ('quiet', true);
data = warpmc_simulate (model, struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 9), 'N', 5));
base = model;
base.KX = 0;
base.KY = 0;
base.Cx = zeros (7, 0);
base.Cy = zeros (5, 0);
base.Sw = 0.1;
base.A = [0; 0.3];
base.Se = diag ([0.05 0.05]);
for mdl = {model, base}
  m = mdl{1};
  E = warpmc_estep (m, data, 30);
  common = {data.S, data.T, data.X, data.Y, m.RNGS, m.RNGT, zeros(1, m.NKS), zeros(1, m.NKT), ...
            zeros(1, m.ORS), zeros(1, m.ORT), E.Emc0, E.Wmc0, m.MX, m.MY};
  rest = {m.S2X, m.S2Y, m.A, m.Sw, chol(m.Sw)', inv(m.Sw), m.Se, chol(m.Se)', m.TAUX0, m.TAUY0};
  if (strcmp (E.module, 'mcsums_full'))
    args = [common, {m.Cx, m.Cy}, rest];
  else
    args = [common, rest];
  end
  o = call_module (E.module, args);
  names = t.(E.module).outputs;
  for k = 1:numel (names)
    if (~isfield (E, names{k}) || ~isequaln (E.(names{k}), o{k}))
      error ('warpmc_estep: E.%s is not output %d of %s', names{k}, k, E.module);
    end
  end
end
warpmc_options ('reset');
