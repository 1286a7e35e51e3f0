% Size and class of every output of the three modules: real, full double
% arrays of the documented dimensions, the 3-D ones included when their last
% dimension is 0 (no amplitude components, no curves), with no draws, and
% with no curves (then every output is zero).
1;

function dims = full_dims (a)
  pe = rows (a{11}); pw = rows (a{12}); N = rows (a{3});
  QX = numel (a{13}); QT = numel (a{14}); KX = columns (a{15}); KY = columns (a{16});
  dims = {[pe pe], [1 1], [pw 1], [pw pe], [QX QX], [QX 1], [1 1], [QX QX KX], [QX KX], ...
          [QT QT], [QT 1], [1 1], [QT QT KY], [QT KY], [N 1], [N pe], [N pw]};
end

function dims = base_dims (a)
  pe = rows (a{11}); pw = rows (a{12}); N = rows (a{3});
  QX = numel (a{13}); QT = numel (a{14});
  dims = {[pe pe], [pw 1], [pw pe], [QX QX], [QX 1], [1 1], [QT QT], [QT 1], [1 1], ...
          [N 1], [N pe], [N pw]};
end

function dims = percurve_dims (a)
  pe = rows (a{11}); pw = rows (a{12}); N = rows (a{3});
  dims = {[pe pe N], [pw pe N]};
end

function a = no_curves (a)
  a{3} = a{3}(1:0,:);
  a{4} = a{4}(1:0,:);
end

function a = no_draws (a)
  a{11} = a{11}(:,1:0);
  a{12} = a{12}(:,1:0);
end

modules = {'mcsums_full', 'in_full', @full_dims
           'mcsums_base', 'in_base', @base_dims
           'mcpercurve',  'in_percurve', @percurve_dims};
typical = warpmc_case ('typical');
no_amp = warpmc_case ('no_amplitude');
for q = 1:rows (modules)
  [module, field, dimsof] = modules{q,:};
  calls = {'typical',              typical.(field)
           'no amplitude',         no_amp.(field)
           'no curves',            no_curves(typical.(field))
           'no curves, no amplitude', no_curves(no_amp.(field))
           'no draws',             no_draws(typical.(field))};
  for r = 1:rows (calls)
    a = calls{r,2};
    out = call_module (module, a);
    dims = dimsof (a);
    for k = 1:numel (dims)
      label = sprintf ('%s, %s, output %d', module, calls{r,1}, k);
      x = out{k};
      if (~isa (x, 'double') || ~isreal (x) || issparse (x))
        error ('%s: class %s (real %d, sparse %d), expected a real full double array', ...
               label, class (x), isreal (x), issparse (x));
      end
      if (~isequal (size (x), size (zeros (dims{k}))))
        error ('%s: size %s, expected %s', label, mat2str (size (x)), mat2str (dims{k}));
      end
      if (rows (a{3}) == 0 && any (x(:) ~= 0))
        error ('%s: not zero with no curves', label);
      end
    end
  end
end
