% The input checks of the three gateways.  Each table starts from one valid
% call (the golden case "typical") and breaks one thing per row; the rows are
% in the order in which the gateway checks, so a call that breaks row k and
% row k+1 at once must still fail with row k's message.  Then the calls that
% must be accepted, with the results of the valid call or of the plain
% reference computation.
1;

function m = module_layout (module, c)
  % The module's inputs by name (m.s.NAME is the position), its valid call
  % and its numbers of inputs and outputs.
  switch (module)
    case 'mcsums_full'
      names = {'S', 'T', 'X', 'Y', 'RNGS', 'RNGT', 'NKSV', 'NKTV', 'ORSV', 'ORTV', ...
               'Emc0', 'Wmc0', 'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'A', 'Sw', ...
               'sqSw', 'invSw', 'Se', 'sqSe', 'TAUX0', 'TAUY0'};
      m.args = c.in_full;
      m.nout = 17;
    case 'mcsums_base'
      names = {'S', 'T', 'X', 'Y', 'RNGS', 'RNGT', 'NKSV', 'NKTV', 'ORSV', 'ORTV', ...
               'Emc0', 'Wmc0', 'MX', 'MY', 'S2X', 'S2Y', 'A', 'Sw', 'sqSw', 'invSw', ...
               'Se', 'sqSe', 'TAUX0', 'TAUY0'};
      m.args = c.in_base;
      m.nout = 12;
    case 'mcpercurve'
      names = {'S', 'T', 'X', 'Y', 'RNGS', 'RNGT', 'NKSV', 'NKTV', 'ORSV', 'ORTV', ...
               'Zmc', 'Wmc', 'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'TAUX0', 'TAUY0'};
      m.args = c.in_percurve;
      m.nout = 2;
  end
  m.module = module;
  m.nin = numel (names);
  m.dx = names{11};                    % the draw matrices: Emc0 and Wmc0, or Zmc and Wmc
  m.dy = names{12};
  for k = 1:m.nin
    m.s.(names{k}) = k;
  end
  m.has = @(name) isfield (m.s, name);
end

function a = put (m, a, varargin)
  % a with the named inputs replaced: put (m, a, 'S', value, 'T', value, ...)
  for k = 1:2:numel (varargin)
    a{m.s.(varargin{k})} = varargin{k+1};
  end
end

function y = as_class (x, kind)
  % x as an array of the given kind, same size
  switch (kind)
    case 'int32'
      y = int32 (x);
    case 'uint8'
      y = uint8 (x);
    case 'single'
      y = single (x);
    case 'logical'
      y = true (size (x));
    case 'char'
      y = repmat ('a', size (x));
    case 'complex'
      y = complex (x, ones (size (x)));
    case 'sparse'
      y = sparse (x);
    case 'cell'
      y = num2cell (x);
    case 'struct'
      y = struct ('v', num2cell (x));
  end
end

function tab = check_table (m)
  % {label, how the valid inputs are broken, message}, in the order of the checks
  a0 = m.args;
  V = @(name) a0{m.s.(name)};
  P = @(a, varargin) put (m, a, varargin{:});
  addcol = @(x) [x, x(:,end)];
  addrow = @(x) [x; x(end,:)];
  cls = @(name) sprintf (['Input %s must be a real double array (not sparse, complex, ' ...
                          'integer, single, logical, char, cell or struct).'], name);
  vec = @(name) sprintf ('Input %s must be a vector.', name);
  dims = @(name) sprintf ('Wrong dimensions of %s.', name);
  pe = rows (V (m.dx)); pw = rows (V (m.dy));
  QX = numel (V ('MX')); QT = numel (V ('MY'));
  JX = numel (V ('TAUX0'));
  % the effect-length messages quote the sizes of the call they reject
  KXof = @(a) 0;
  KYof = @(a) 0;
  if (m.has ('Cx'))
    KXof = @(a) columns (a{m.s.Cx});
    KYof = @(a) columns (a{m.s.Cy});
  end
  effect_x = @(a) effect_message (m, m.dx, 'Cx', 'TAUX0', rows (a{m.s.(m.dx)}), KXof (a), numel (a{m.s.TAUX0}));
  effect_y = @(a) effect_message (m, m.dy, 'Cy', 'TAUY0', rows (a{m.s.(m.dy)}), KYof (a), numel (a{m.s.TAUY0}));
  variance = @(name) sprintf ('Input %s must be a positive, finite number (a noise variance).', name);

  tab = {};
  % The class is checked just before an input's first check, so also before
  % its shape.
  for kind = {'int32', 'uint8', 'single', 'logical', 'char', 'complex', 'sparse', 'cell', 'struct'}
    tab(end+1,:) = {['S of class ' kind{1}], @(a) P(a, 'S', as_class (V ('S'), kind{1})), cls('S')};
  end
  tab = [tab; {
    'S int32 2x3',          @(a) P(a, 'S', int32 (ones (2, 3))),       cls('S')
    'S 2x3',                @(a) P(a, 'S', ones (2, 3)),               vec('S')
    'T single',             @(a) P(a, 'T', single (V ('T'))),          cls('T')
    'T 3x2',                @(a) P(a, 'T', ones (3, 2)),               vec('T')
    'X logical',            @(a) P(a, 'X', true (size (V ('X')))),     cls('X')
    'X one more column',    @(a) P(a, 'X', addcol (V ('X'))),          '#Columns of X must be length(S).'
    % an S with no elements has length 0, not its larger dimension
    'S 0 x nS',             @(a) P(a, 'S', zeros (0, numel (V ('S')))), '#Columns of X must be length(S).'
    'Y char',               @(a) P(a, 'Y', as_class (V ('Y'), 'char')), cls('Y')
    'Y one more row',       @(a) P(a, 'Y', addrow (V ('Y'))),          '#Rows(Y) must be equal to #rows(X).'
    'Y one more column',    @(a) P(a, 'Y', addcol (V ('Y'))),          '#Columns of Y must be length(T).'
    'RNGS complex',         @(a) P(a, 'RNGS', complex (V ('RNGS'), 1)), cls('RNGS')
    'RNGS 2x2',             @(a) P(a, 'RNGS', [0 1; 0 1]),             vec('RNGS')
    'RNGS 1x1',             @(a) P(a, 'RNGS', 0),                      'Length(RNGS) must be 2.'
    'RNGS 1x3',             @(a) P(a, 'RNGS', [-1 0 1]),               'Length(RNGS) must be 2.'
    'RNGS 0x0',             @(a) P(a, 'RNGS', []),                     'Length(RNGS) must be 2.'
    'RNGS 0x2',             @(a) P(a, 'RNGS', zeros (0, 2)),           'Length(RNGS) must be 2.'
    'RNGT sparse',          @(a) P(a, 'RNGT', sparse (V ('RNGT'))),    cls('RNGT')
    'RNGT 2x2',             @(a) P(a, 'RNGT', [0 1; 0 1]),             vec('RNGT')
    'RNGT 3x1',             @(a) P(a, 'RNGT', [-1; 0; 1]),             'Length(RNGT) must be 2.'
    'RNGT 2x0',             @(a) P(a, 'RNGT', zeros (2, 0)),           'Length(RNGT) must be 2.'
    'NKSV 2x3',             @(a) P(a, 'NKSV', ones (2, 3)),            vec('NKSV')
    'NKTV cell 2x3',        @(a) P(a, 'NKTV', cell (2, 3)),            vec('NKTV')
    'ORSV 3x2',             @(a) P(a, 'ORSV', ones (3, 2)),            vec('ORSV')
    'ORTV 2x3',             @(a) P(a, 'ORTV', ones (2, 3)),            vec('ORTV')
    [m.dx ' cell'],         @(a) P(a, m.dx, num2cell (V (m.dx))),      cls(m.dx)
    [m.dy ' int32'],        @(a) P(a, m.dy, int32 (V (m.dy))),         cls(m.dy)
    [m.dy ' one column less'], @(a) P(a, m.dy, V (m.dy)(:,2:end)), ...
                            sprintf('#Cols(%s) must be = #cols(%s).', m.dx, m.dy)
    [m.dy ' one more column'], @(a) P(a, m.dy, addcol (V (m.dy))), ...
                            sprintf('#Cols(%s) must be = #cols(%s).', m.dx, m.dy)
    'MX single',            @(a) P(a, 'MX', single (V ('MX'))),        cls('MX')
    'MX 2x3',               @(a) P(a, 'MX', ones (2, 3)),              vec('MX')
    'MY struct',            @(a) P(a, 'MY', as_class (V ('MY'), 'struct')), cls('MY')
    'MY 2x3',               @(a) P(a, 'MY', ones (2, 3)),              vec('MY')
  }];
  if (m.has ('Cx'))
    tab = [tab; {
      'Cx logical',         @(a) P(a, 'Cx', true (size (V ('Cx')))),   cls('Cx')
      'Cx one more row',    @(a) P(a, 'Cx', addrow (V ('Cx'))),        '#Rows(Cx) must be equal to length(MX).'
      % an MX with no elements has length 0
      'MX 0 x QX',          @(a) P(a, 'MX', zeros (0, QX)),            '#Rows(Cx) must be equal to length(MX).'
      'Cy complex',         @(a) P(a, 'Cy', complex (V ('Cy'), 1)),    cls('Cy')
      'Cy one row less',    @(a) P(a, 'Cy', V ('Cy')(2:end,:)),        '#Rows(Cy) must be equal to length(MYs).'
    }];
  end
  tab = [tab; {
    'S2X int32',            @(a) P(a, 'S2X', int32 (1)),               cls('S2X')
    'S2X 0x0',              @(a) P(a, 'S2X', []),                      'Input S2X must be a scalar.'
    'S2X 1x2',              @(a) P(a, 'S2X', [1 1]),                   'Input S2X must be a scalar.'
    'S2Y char',             @(a) P(a, 'S2Y', 'a'),                     cls('S2Y')
    'S2Y 0x0',              @(a) P(a, 'S2Y', []),                      'Input S2Y must be a scalar.'
    'S2Y 2x1',              @(a) P(a, 'S2Y', [1; 1]),                  'Input S2Y must be a scalar.'
  }];
  if (m.has ('A'))
    tab = [tab; {
      'A sparse',           @(a) P(a, 'A', sparse (V ('A'))),          cls('A')
      'A one more row',     @(a) P(a, 'A', addrow (V ('A'))),          dims('A')
      'A transposed',       @(a) P(a, 'A', V ('A')'),                  dims('A')
      'Sw cell of pe x pw', @(a) P(a, 'Sw', cell (pe, pw)),            dims('Sw')
      'Sw one more column', @(a) P(a, 'Sw', addcol (V ('Sw'))),        dims('Sw')
    }];
    for kind = {'int32', 'uint8', 'single', 'logical', 'char', 'complex', 'sparse', 'cell', 'struct'}
      tab(end+1,:) = {['sqSw of class ' kind{1}], @(a) P(a, 'sqSw', as_class (V ('sqSw'), kind{1})), cls('sqSw')};
    end
    tab(end+1,:) = {'sqSw one more row', @(a) P(a, 'sqSw', addrow (V ('sqSw'))), dims('sqSw')};
    if (strcmp (m.module, 'mcsums_full'))
      % mcsums_full reads invSw (for SumQW); mcsums_base never does
      tab(end+1,:) = {'invSw single', @(a) P(a, 'invSw', single (V ('invSw'))), cls('invSw')};
    end
    tab = [tab; {
      'invSw one row less', @(a) P(a, 'invSw', V ('invSw')(2:end,:)),  dims('invSw')
      'Se one more row',    @(a) P(a, 'Se', addrow (V ('Se'))),        dims('Se')
      'sqSe uint8',         @(a) P(a, 'sqSe', uint8 (V ('sqSe'))),     cls('sqSe')
      'sqSe one more column', @(a) P(a, 'sqSe', addcol (V ('sqSe'))),  dims('sqSe')
    }];
  end
  tab = [tab; {
    'TAUX0 cell',           @(a) P(a, 'TAUX0', num2cell (V ('TAUX0'))), cls('TAUX0')
    'TAUX0 2x3',            @(a) P(a, 'TAUX0', 0.5 * ones (2, 3)),     vec('TAUX0')
    'TAUY0 logical',        @(a) P(a, 'TAUY0', true (size (V ('TAUY0')))), cls('TAUY0')
    'TAUY0 3x2',            @(a) P(a, 'TAUY0', 0.5 * ones (3, 2)),     vec('TAUY0')
    'NKSV one longer',      @(a) P(a, 'NKSV', [V('NKSV')(:); 0]),      'Input QX, NKS and ORS inconsistent.'
    'ORSV one longer',      @(a) P(a, 'ORSV', [V('ORSV')(:); 0]),      'Input QX, NKS and ORS inconsistent.'
    % MX of length 7: NKSV of length 3 and ORSV of length 4 pass (accepted
    % below), ORSV of length 5 does not
    'MX 7, NKSV 3, ORSV 5', @(a) seven_coefficients (m, a, 5),       'Input QX, NKS and ORS inconsistent.'
  }];
  if (~m.has ('Cx'))
    % an MX with no elements has length 0 (with components, caught above)
    tab(end+1,:) = {'MX 0 x QX', @(a) P(a, 'MX', zeros (0, QX)), 'Input QX, NKS and ORS inconsistent.'};
  end
  tab = [tab; {
    'NKTV one shorter',     @(a) P(a, 'NKTV', V ('NKTV')(2:end)),      'Input QT, NKT and ORT inconsistent.'
    'ORTV one shorter',     @(a) P(a, 'ORTV', V ('ORTV')(2:end)),      'Input QT, NKT and ORT inconsistent.'
    % then what the core relies on: a spline order of at least 1,
    'ORSV empty',           @(a) P(a, 'ORSV', [], 'NKSV', zeros (1, QX)), ...
                            'Length(ORSV) is the spline order and must be at least 1.'
    'ORTV empty',           @(a) P(a, 'ORTV', [], 'NKTV', zeros (QT, 1)), ...
                            'Length(ORTV) is the spline order and must be at least 1.'
    % the effect lengths,
    'TAUX0 one knot less',  @(a) P(a, 'TAUX0', V ('TAUX0')(2:end)),    effect_x
    'TAUX0 0 x JX',         @(a) P(a, 'TAUX0', zeros (0, JX)),         effect_x
  }];
  if (m.has ('Cx'))
    tab(end+1,:) = {'Cx one column less', @(a) P(a, 'Cx', V ('Cx')(:,2:end)), effect_x};
  end
  tab = [tab; {
    [m.dx ' one more row'], @(a) one_more_effect (m, a),                effect_x
    'TAUY0 one knot less',  @(a) P(a, 'TAUY0', V ('TAUY0')(2:end)),    effect_y
    % and the variances
    'S2X 0',                @(a) P(a, 'S2X', 0),                       variance('S2X')
    'S2X -1',               @(a) P(a, 'S2X', -1),                      variance('S2X')
    'S2X Inf',              @(a) P(a, 'S2X', Inf),                     variance('S2X')
    'S2X -Inf',             @(a) P(a, 'S2X', -Inf),                    variance('S2X')
    'S2X NaN',              @(a) P(a, 'S2X', NaN),                     variance('S2X')
    'S2X subnormal',        @(a) P(a, 'S2X', realmin / 2),             variance('S2X')
    'S2Y 0',                @(a) P(a, 'S2Y', 0),                       variance('S2Y')
    'S2Y NaN',              @(a) P(a, 'S2Y', NaN),                     variance('S2Y')
    'S2Y -realmin',         @(a) P(a, 'S2Y', -realmin),                variance('S2Y')
  }];
end

function msg = effect_message (m, draws, comps, tau, p, K, J)
  if (m.has (comps))
    msg = sprintf (['#Rows(%s) must be #cols(%s) + length(%s): the random effect holds ' ...
                    'the amplitude scores, then the warping coordinates (%d is not %d + %d).'], ...
                   draws, comps, tau, p, K, J);
  else
    msg = sprintf (['#Rows(%s) must be length(%s): the random effect holds the warping ' ...
                    'coordinates (%d is not %d).'], draws, tau, p, J);
  end
end

function a = one_more_effect (m, a)
  % one more row in the X draws, and the prior matrices that go with them
  % bordered to match, so that only the effect length is wrong
  grow = @(x) [x, x(:,end); x(end,:), 1];
  k = m.s.(m.dx);
  a{k} = [a{k}; a{k}(end,:)];
  if (m.has ('A'))
    a{m.s.A} = [a{m.s.A}, a{m.s.A}(:,end)];
    for name = {'Sw', 'sqSw', 'invSw'}
      a{m.s.(name{1})} = grow (a{m.s.(name{1})});
    end
  end
end

function a = seven_coefficients (m, a, order)
  % MX of length 7 (and Cx of 7 rows), NKSV of length 3, ORSV of length ORDER
  a = put (m, a, 'MX', ones (7, 1), 'NKSV', zeros (1, 3), 'ORSV', zeros (1, order));
  if (m.has ('Cx'))
    a = put (m, a, 'Cx', zeros (7, columns (a{m.s.Cx})));
  end
end

function msg = message_for (msg, a)
  % a message, or a function that gives it for the inputs a
  if (is_function_handle (msg))
    msg = msg (a);
  end
end

function tab = accepted_table (m)
  % {label, how the valid inputs are changed}: calls that must give exactly
  % the results of the valid call
  a0 = m.args;
  V = @(name) a0{m.s.(name)};
  P = @(a, varargin) put (m, a, varargin{:});
  vectors = {'S', 'T', 'RNGS', 'RNGT', 'NKSV', 'NKTV', 'ORSV', 'ORTV', 'MX', 'MY', 'TAUX0', 'TAUY0'};
  tab = {
    'every vector transposed',  @(a) transposed (m, a, vectors)
    'length-only inputs of 0',  @(a) P(a, 'NKSV', zeros (size (V ('NKSV'))), 'NKTV', zeros (size (V ('NKTV'))), ...
                                          'ORSV', zeros (size (V ('ORSV'))), 'ORTV', zeros (size (V ('ORTV'))))
    'length-only inputs of Inf and NaN', @(a) P(a, 'NKSV', Inf (size (V ('NKSV'))), 'ORTV', NaN (size (V ('ORTV'))))
    'NKSV 0 x length',          @(a) P(a, 'NKSV', zeros (0, numel (V ('NKSV'))))
    'ORTV length x 0',          @(a) P(a, 'ORTV', zeros (numel (V ('ORTV')), 0))
    % a vector along the third dimension is a vector, not a grid per curve
    'S 1 x 1 x nS, T 1 x 1 x nT', @(a) P(a, 'S', reshape (V ('S'), 1, 1, []), 'T', reshape (V ('T'), 1, 1, []))
  };
  kinds = {'int32', 'single', 'logical', 'char', 'complex', 'sparse', 'cell', 'struct'};
  for k = 1:numel (kinds)
    name = {'NKSV', 'NKTV', 'ORSV', 'ORTV'}{mod(k - 1, 4) + 1};
    tab(end+1,:) = {sprintf('%s of class %s', name, kinds{k}), ...
                     @(a) P(a, name, as_class (zeros (size (V (name))), kinds{k}))};
  end
  unread = {'Sw', 'Se'};
  if (strcmp (m.module, 'mcsums_base'))
    unread{end+1} = 'invSw';
  end
  for k = 1:numel (unread)
    if (m.has (unread{k}))
      name = unread{k};
      tab = [tab; {                    % NaN, a cell, and one other class each
        [name ' of NaN'],       @(a) P(a, name, NaN (size (V (name))))
        [name ' of class cell'], @(a) P(a, name, cell (size (V (name))))
        [name ' of class ' kinds{k}], @(a) P(a, name, as_class (V (name), kinds{k}))
      }];
    end
  end
end

function a = transposed (m, a, names)
  for k = 1:numel (names)
    a{m.s.(names{k})} = a{m.s.(names{k})}.';
  end
end

addpath (fullfile (fileparts (which ('warpmc_case')), 'reference'));
c = warpmc_case ('typical');
for module = {'mcsums_full', 'mcsums_base', 'mcpercurve'}
  m = module_layout (module{1}, c);
  a0 = m.args;
  ref = call_module (m.module, a0);

  % the counts: the inputs first, whatever the number of outputs
  in_msg = sprintf ('%d inputs required.', m.nin);
  out_msg = sprintf ('%d outputs required.', m.nout);
  many_msg = sprintf ('Too many outputs: %d are required and %d at most (the last holds the diagnostics).', ...
                      m.nout, m.nout + 1);
  % one input more is the optional LogR, checked last
  M = columns (a0{11}); N = rows (a0{3});
  logr_msg = ['Input LogR must be M x N (one column per curve pair) or M x 1 (one for every pair), ' ...
              'one row per draw.'];
  counts = {
    a0(1:end-1), m.nout,     in_msg
    a0(1:end-1), 0,          in_msg
    [a0, {1, 1}], m.nout,    in_msg
    [a0, {1, 1}], 1,         in_msg
    {},          0,          in_msg
    a0,          m.nout - 1, out_msg
    a0,          m.nout + 2, many_msg
    [a0, {1, 1}], m.nout + 2, in_msg
    a0,          0,          out_msg
    a0,          1,          out_msg
    [a0, {1}],   m.nout,     logr_msg
    [a0, {1}],   1,          out_msg
    [a0, {1}],   m.nout + 2, many_msg
  };
  cls_of = @(name) sprintf (['Input %s must be a real double array (not sparse, complex, ' ...
                             'integer, single, logical, char, cell or struct).'], name);
  P = @(a, varargin) put (m, a, varargin{:});
  for r = 1:rows (counts)
    label = sprintf ('%s with %d inputs and %d outputs', m.module, numel (counts{r,1}), counts{r,2});
    expect_error (@() call_module (m.module, counts{r,1}, counts{r,2}), counts{r,3}, label);
  end

  tab = check_table (m);
  for r = 1:rows (tab)
    a = tab{r,2}(a0);
    expect_error (@() call_module (m.module, a), message_for (tab{r,3}, a), [m.module ': ' tab{r,1}]);
  end
  % the order: with row r+1 broken as well, row r's check still comes first
  for r = 1:rows (tab) - 1
    a = tab{r,2}(tab{r+1,2}(a0));
    expect_error (@() call_module (m.module, a), message_for (tab{r,3}, a), ...
                  sprintf ('%s: %s, then %s', m.module, tab{r,1}, tab{r+1,1}));
  end

  % the draws of each pair's own (three-dimensional draw arrays) and LogR
  dx = m.s.(m.dx); dy = m.s.(m.dy);
  own = a0;
  own{dx} = repmat (a0{dx}, [1 1 N]);
  own{dy} = repmat (a0{dy}, [1 1 N]);
  both = sprintf (['Inputs %s and %s must both hold draws of each curve pair''s own (pe x M x N and ' ...
                   'pw x M x N) or both hold draws shared by the pairs (pe x M and pw x M).'], m.dx, m.dy);
  pages = sprintf (['Inputs %s and %s hold draws of each curve pair''s own: their third dimension ' ...
                    'must be #rows(X).'], m.dx, m.dy);
  cols = sprintf ('#Cols(%s) must be = #cols(%s).', m.dx, m.dy);
  logr_own = 'Input LogR must be M x N: one column of log ratios per curve pair, one row per draw.';
  value = @(at, what) sprintf (['Input LogR must hold finite log ratios or -Inf (a draw left out): ' ...
                                'LogR(%d, %d) is %s.'], at(1), at(2), what);
  nan_at = zeros (M, N); nan_at(2, 3) = NaN;
  inf_at = zeros (M, N); inf_at(M, N) = Inf;
  new_inputs = {
    'Wmc0 shared, Emc0 per pair', P(a0, m.dx, own{dx}),                               both
    'per-pair Wmc0 as a matrix',  P(own, m.dy, reshape (own{dy}, rows (own{dy}), [])), cols
    'one page too few',           P(own, m.dx, own{dx}(:,:,2:end), m.dy, own{dy}(:,:,2:end)), pages
    'four dimensions',            P(own, m.dx, repmat (own{dx}, [1 1 1 2]), m.dy, repmat (own{dy}, [1 1 1 2])), ...
                                  sprintf('Input %s must have at most three dimensions (draws x M x N).', m.dx)
    'LogR int32',                 [a0, {int32(zeros (M, N))}],                       cls_of('LogR')
    'LogR one row more',          [a0, {zeros(M + 1, N)}],                           logr_msg
    'LogR one column more',       [a0, {zeros(M, N + 1)}],                           logr_msg
    'LogR N x M',                 [a0, {zeros(N, M)}],                               logr_msg
    'LogR M x N x 2',             [a0, {zeros(M, N, 2)}],                            logr_msg
    'LogR M x 1, per-pair draws', [own, {zeros(M, 1)}],                              logr_own
    'LogR with NaN',              [a0, {nan_at}],                                    value([2 3], 'NaN')
    'LogR M x 1 with +Inf',       [a0, {[zeros(M - 1, 1); Inf]}],                    value([M 1], '+Inf')
    'LogR with +Inf, per pair',   [own, {inf_at}],                                   value([M N], '+Inf')
  };
  for r = 1:rows (new_inputs)
    expect_error (@() call_module (m.module, new_inputs{r,2}), new_inputs{r,3}, [m.module ': ' new_inputs{r,1}]);
  end

  % grids per curve: a matrix S or T with a row per pair (the rows of X) is
  % the pairs' grids, any other matrix is refused as a grid that is not a
  % vector; grids whose columns do not match the curves' keep the messages
  % of a vector of that length
  Sg = repmat (a0{1}(:)', N, 1);
  Tg = repmat (a0{2}(:)', N, 1);
  more = @(x) [x; x(end,:)];
  vec_msg = @(name) sprintf ('Input %s must be a vector.', name);
  grids = {
    % a grid per curve made of one: every point of it on every row
    'S per pair of all its points',  P(a0, 'S', repmat (Sg(:)', N, 1)),            '#Columns of X must be length(S).'
    'T per pair of all its points',  P(a0, 'T', repmat (Tg(:)', N, 1)),            '#Columns of Y must be length(T).'
    % a grid per curve's points as one vector
    'S a row of N x nS points',      P(a0, 'S', Sg(:)'),                           '#Columns of X must be length(S).'
    % the pairs are counted by X, for T as for S
    'T and Y a row more than X',     P(a0, 'T', more (Tg), 'Y', more (a0{4})),    vec_msg('T')
    'S and T per pair, Y a row more', P(a0, 'S', Sg, 'T', Tg, 'Y', more (a0{4})), '#Rows(Y) must be equal to #rows(X).'
    'S per pair a row too many',     P(a0, 'S', more (Sg)),                        vec_msg('S')
    % three dimensions are never a grid per curve
    'S N x 1 x nS',                  P(a0, 'S', reshape (Sg, N, 1, [])),           vec_msg('S')
  };
  for r = 1:rows (grids)
    expect_error (@() call_module (m.module, grids{r,2}), grids{r,3}, [m.module ': ' grids{r,1}]);
  end
  % accepted: the same draws on every page, and LogR of 0 or -Inf in places
  logr = zeros (M, N); logr(1, 1) = -Inf;
  for t = {own, [a0, {zeros(M, 1)}], [own, {logr}], [a0, {-Inf(M, N)}]}
    try
      call_module (m.module, t{1});
    catch err
      error ('%s: per-pair draws or LogR rejected: %s', m.module, err.message);
    end
  end
  if (~isequaln (call_module (m.module, own), ref))
    error ('%s: the shared draws on every page give other results', m.module);
  end

  acc = accepted_table (m);
  for r = 1:rows (acc)
    try
      out = call_module (m.module, acc{r,2}(a0));
    catch err
      error ('%s: %s is rejected: %s', m.module, acc{r,1}, err.message);
    end
    if (~isequaln (out, ref))
      error ('%s: %s changes the results', m.module, acc{r,1});
    end
  end

  % accepted, with results of their own: the smallest and the largest normal
  % variance, no interior knots (a 0x0 NKSV has length 0), MX of length 7
  % with NKSV of length 3 and ORSV of length 4, and an S of 0x3 (which has
  % length 0) with an X of no columns; each against the plain reference, on
  % the first three draws (inputs 11 and 12 of every module), for speed
  P = @(a, varargin) put (m, a, varargin{:});
  a3 = a0;
  a3(11:12) = cellfun (@(d) d(:,1:3), a0(11:12), 'UniformOutput', false);
  QX = numel (a3{m.s.MX});
  runs = {
    'S2X realmin',            P(a3, 'S2X', realmin)
    'S2Y realmax',            P(a3, 'S2Y', realmax)
    'NKSV 0x0',               P(a3, 'NKSV', [], 'ORSV', zeros (QX, 1))
    'MX 7, NKSV 3, ORSV 4',   seven_coefficients(m, a3, 4)
    'S 0x3, X N x 0',         P(a3, 'S', zeros (0, 3), 'X', zeros (rows (a3{m.s.X}), 0))
  };
  for r = 1:rows (runs)
    try
      out = call_module (m.module, runs{r,2});
    catch err
      error ('%s: %s is rejected: %s', m.module, runs{r,1}, err.message);
    end
    want = cell (1, m.nout);
    [want{:}] = feval (['ref_' m.module], runs{r,2}{:});
    expect_close (out, want, 1e-12, [m.module ': ' runs{r,1}], m.module);
  end
end
