% What the modules write on standard output, read from a child octave-cli:
% two lines per draw from the spline designs, and on a numerical failure the
% failing routine's line, after the lines of the draws before it (in draw
% order, whatever the number of threads) and followed by the module's error.
1;

function m = layout (module)
  % where each module takes its inputs, and its failure message
  switch (module)
    case 'mcsums_full'
      m = struct ('field', 'in_full', 'nout', 17, 'TAUX0', 25, 'TAUY0', 26, ...
                  'flag', 'COMPSUMS is returning an error flag.');
    case 'mcsums_base'
      m = struct ('field', 'in_base', 'nout', 12, 'TAUX0', 23, 'TAUY0', 24, ...
                  'flag', 'COMPSUMS0 is returning an error flag.');
    case 'mcpercurve'
      m = struct ('field', 'in_percurve', 'nout', 2, 'TAUX0', 19, 'TAUY0', 20, ...
                  'flag', 'COMPV is returning an error flag.');
  end
  m.module = module;
end

function a = deviation (m, a, draw, axis, value)
  % Draw DRAW with the first warping coordinate of w (axis 'x') or of v
  % (axis 'y') moved by VALUE from its mean, nothing else changed: the knots
  % of that draw then leave the range when exp(VALUE) overflows (+800) or
  % underflows (-800).
  if (strcmp (m.module, 'mcpercurve'))
    k = 11 + strcmp (axis, 'y');
    K = columns (a{15 + strcmp (axis, 'y')});
    a{k}(K+1, draw) = a{k}(K+1, draw) + value;
    return;
  end
  if (strcmp (m.module, 'mcsums_full'))
    KX = columns (a{15}); KY = columns (a{16});
    A = a{19}; sqSw = a{21}; sqSe = a{24};
  else
    KX = 0; KY = 0;
    A = a{17}; sqSw = a{19}; sqSe = a{22};
  end
  % w - muw = sqSw * Emc0(:,m), v - muv = A * (w - muw) + sqSe * Wmc0(:,m)
  d = sqSw * a{11}(:,draw);
  if (strcmp (axis, 'x'))
    d(KX+1) = d(KX+1) + value;
    a{11}(:,draw) = sqSw \ d;
  else
    dv = A * d + sqSe * a{12}(:,draw);
    dv(KY+1) = dv(KY+1) + value;
    a{12}(:,draw) = sqSe \ (dv - A * d);
  end
end

c = warpmc_case ('typical');
zero_line = c.stdout_full{1};
M = columns (c.in_full{11});
modules = {'mcsums_full', 'mcsums_base', 'mcpercurve'};

% A valid call: the lines of every golden case, and the same two lines per
% draw from the other two modules.
for name = warpmc_case ()
  cs = warpmc_case (name{1});
  [lines, msg] = child_run ('mcsums_full', cs.in_full, 17, []);
  if (~isempty (msg) || ~isequal (lines, cs.stdout_full(:)'))
    error ('%s: mcsums_full writes other lines than expected (error "%s")', name{1}, msg);
  end
end
for q = 2:3
  m = layout (modules{q});
  [lines, msg] = child_run (m.module, c.(m.field), m.nout, []);
  if (~isempty (msg) || ~isequal (lines, repmat ({zero_line}, 1, 2 * M)))
    error ('typical: %s writes other lines than two per draw (error "%s")', m.module, msg);
  end
end

jupp_line = ' Knot sequence is not nondecreasing in JUPP';
range_line = ' Knots outside range in HWARPINV';
before = @(k) repmat ({zero_line}, 1, 2 * (k - 1));   % the lines of draws 1..k-1
for q = 1:3
  m = layout (modules{q});
  a0 = c.(m.field);
  rev = @(a, k) [a(1:k-1), {a{k}(end:-1:1)}, a(k+1:end)];
  setk = @(a, k, i, x) [a(1:k-1), {subsasgn(a{k}, substruct ('()', {i}), x)}, a(k+1:end)];
  rngs = a0{5}; rngt = a0{6};
  none = [a0(1:10), {a0{11}(:,1:0), a0{12}(:,1:0)}, a0(13:end)];
  % {label, inputs, threads, expected lines, expected error}
  runs = {
    'no draws',                    none, [], cell(1, 0), ''
    'TAUX0 decreasing',            rev(a0, m.TAUX0), 1, {jupp_line}, m.flag
    'TAUY0 decreasing',            rev(a0, m.TAUY0), 1, {jupp_line}, m.flag
    'both decreasing',             rev(rev(a0, m.TAUX0), m.TAUY0), 1, {jupp_line}, m.flag
    'a TAUX0 knot at RNGS(1)',     setk(a0, m.TAUX0, 1, rngs(1)), 1, {range_line}, m.flag
    'a TAUX0 knot at RNGS(1)',     setk(a0, m.TAUX0, 1, rngs(1)), 4, {range_line}, m.flag
    'a TAUY0 knot at RNGT(2)',     setk(a0, m.TAUY0, numel (a0{m.TAUY0}), rngt(2)), 4, {range_line}, m.flag
  };
  % draw 3 fails; draw 20 would fail too, but the run stops at draw 3
  for axis = {'x', 'y'}
    bad = deviation (m, deviation (m, a0, 3, axis{1}, 800), 20, axis{1}, -800);
    for threads = [1 4]
      runs(end+1,:) = {sprintf('draw 3 of %d leaves the %s range', M, axis{1}), bad, threads, ...
                       [before(3), {range_line}], m.flag};
    end
  end
  for r = 1:rows (runs)
    [label, a, threads, want, want_msg] = runs{r,:};
    [lines, msg] = child_run (m.module, a, m.nout, threads);
    if (~isequal (lines, want))
      error ('%s, %s, %d threads: wrote\n%s\nexpected\n%s', m.module, label, threads, ...
             strjoin (lines, "\n"), strjoin (want, "\n"));
    end
    if (~strcmp (msg, want_msg))
      error ('%s, %s: error "%s", expected "%s"', m.module, label, msg, want_msg);
    end
  end
end
