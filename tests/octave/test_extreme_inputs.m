% Inputs at the edges of what the modules accept, in all three modules:
% reference knots that make the warping coordinates infinite, and ranges and
% knots that are not finite (refused, after the knot checks that already ended
% such calls), noise variances so large
% that S2X * 6.283185308 overflows, and Inf and NaN in the data as the help
% texts describe them.
1;

function [args, nout, s] = module_call (module, c)
  % the valid call of MODULE and the positions of the inputs used here
  switch (module)
    case 'mcsums_full'
      args = c.in_full; nout = 17; s = struct ('M', [11 12], 'S2', [17 18], 'TAU', [25 26], 'Lik', 15, 'Ew', 16);
    case 'mcsums_base'
      args = c.in_base; nout = 12; s = struct ('M', [11 12], 'S2', [15 16], 'TAU', [23 24], 'Lik', 10, 'Ew', 11);
    case 'mcpercurve'
      args = c.in_percurve; nout = 2; s = struct ('M', [11 12], 'S2', [17 18], 'TAU', [19 20], 'Lik', 0, 'Ew', 0);
  end
end

function a = put_all (a, where, value)
  for k = where
    a{k} = value;
  end
end

function o = call (module, args, nout)
  o = cell (1, nout);
  [o{:}] = feval (module, args{:});
end

c = small_random_case (5, 4, 30);   % TAUX0 = [0.35 0.6] on [0 1], TAUY0 = [-0.1 0.9] on [-1 2]
flags = struct ('mcsums_full', 'COMPSUMS', 'mcsums_base', 'COMPSUMS0', 'mcpercurve', 'COMPV');
tied = 'must hold strictly increasing knots: ';
for module = {'mcsums_full', 'mcsums_base', 'mcpercurve'}
  module = module{1};
  [args, nout, s] = module_call (module, c);
  flag = [flags.(module) ' is returning an error flag.'];
  % knots for TAUX0 or TAUY0, the message, and the message of the other axis' knots
  table = {
    1, [0.5 0.5],         ['Input TAUX0 ' tied 'TAUX0(1) and TAUX0(2) are both 0.5, which makes the warping coordinates infinite.']
    2, [0.9; 0.9],        ['Input TAUY0 ' tied 'TAUY0(1) and TAUY0(2) are both 0.9, which makes the warping coordinates infinite.']
    2, [-0.1 -0.1],       ['Input TAUY0 ' tied 'TAUY0(1) and TAUY0(2) are both -0.1, which makes the warping coordinates infinite.']
    1, [1e-320 0.5],      ['Input TAUX0 makes a warping coordinate infinite: the spacings on either side of TAUX0(1) = ' ...
                           '9.99988867182683e-321 (from RNGS(1) = 0, to TAUX0(2) = 0.5) differ too much in size.']
    % the checks that already ended such calls keep their messages: a knot on
    % the range end (every draw's knot check, tied or not), a decrease (the
    % Jupp transform)
    1, [0 0.5],           flag
    1, [1 1],             flag
    1, [0.7 0.5],         flag
  };
  for r = 1:rows (table)
    a = args;
    k = s.TAU(table{r, 1});
    a{k} = table{r, 2};
    expect_error (@() call (module, a, nout), table{r, 3}, sprintf ('%s, knots %s', module, mat2str (table{r, 2})));
  end
  % ranges and knots that are not finite numbers pass the core's checks (a
  % comparison with NaN is false): refused with the input and entry named,
  % after the checks that end a call already (here a knot beyond hi = Inf,
  % which the Jupp transform finds out of order)
  finite = 'must hold finite numbers: ';
  nonfinite = {
    5,          [0 NaN],      ['Input RNGS ' finite 'RNGS(2) is NaN.']
    5,          [-Inf; 1],    ['Input RNGS ' finite 'RNGS(1) is -Inf.']
    6,          [NaN NaN],    ['Input RNGT ' finite 'RNGT(1) is NaN.']
    s.TAU(1),   [NaN 0.6],    ['Input TAUX0 ' finite 'TAUX0(1) is NaN.']
    s.TAU(2),   [-0.1; NaN],  ['Input TAUY0 ' finite 'TAUY0(2) is NaN.']
    s.TAU(2),   [-0.1 Inf],   flag
  };
  for r = 1:rows (nonfinite)
    a = args;
    a{nonfinite{r, 1}} = nonfinite{r, 2};
    expect_error (@() call (module, a, nout), nonfinite{r, 3}, sprintf ('%s, input %d = %s', module, nonfinite{r, 1}, ...
                                                                      mat2str (nonfinite{r, 2})));
  end

  % tied X knots with Y knots on the range end: the draws' knot check ends it, as before
  a = args;
  a{s.TAU(1)} = [0.5 0.5];
  a{s.TAU(2)} = [-1 0.9];
  expect_error (@() call (module, a, nout), flag, [module ', tied X knots, Y knot on lo']);
  % with no draws at all the tied knots are refused alike
  a = args;
  a{s.TAU(1)} = [0.5; 0.5];
  a{s.M(1)} = a{s.M(1)}(:, 1:0); a{s.M(2)} = a{s.M(2)}(:, 1:0);
  expect_error (@() call (module, a, nout), table{1, 3}, [module ', tied knots, M = 0']);
  % nearly tied knots have finite coordinates and finite results
  a = args;
  a{s.TAU(1)} = [0.5 0.5 + 1e-12];
  o = call (module, a, nout);
  assert (all (cellfun (@(x) all (isfinite (x(:))), o)), '%s: nearly tied knots gave results that are not finite', module);

  % noise variances whose product with 6.283185308 overflows weight every draw
  % alike, as the largest variance below that does
  o0 = call (module, put_all (args, s.S2, 2.8e307), nout);
  for v = [2.9e307, realmax]
    o1 = call (module, put_all (args, s.S2, v), nout);
    keep = setdiff (1:nout, s.Lik);
    assert (isequal (o1(keep), o0(keep)), '%s: S2X = S2Y = %g changes the weighted means', module, v);
    assert (any (o1{keep(end)}(:) ~= 0), '%s: S2X = S2Y = %g leaves every pair out', module, v);
  end

  % Inf in the data leaves its pair out; NaN propagates into its pair
  a = args;
  a{3}(2, 3) = Inf;   % X(2, 3) at a kept point (S(1) is outside the range)
  a{4}(3, 1) = NaN;   % Y(3, 1) at a kept point
  o = call (module, a, nout);
  if (s.Lik)
    assert (o{s.Lik}(2) == 2^-52 && all (o{s.Ew}(2, :) == 0), '%s: Inf data did not leave the pair out', module);
    assert (isnan (o{s.Lik}(3)) && all (isnan (o{s.Ew}(3, :))), '%s: NaN data did not propagate', module);
    assert (all (isfinite (o{s.Lik}([1 4]))), '%s: Inf or NaN data reached another pair', module);
  else
    ZZ = o{1};
    assert (all (all (ZZ(:, :, 2) == 0)), '%s: Inf data did not leave the pair out', module);
    assert (all (all (isnan (ZZ(:, :, 3)))), '%s: NaN data did not propagate', module);
    assert (all (isfinite (ZZ(:, :, [1 4])(:))), '%s: Inf or NaN data reached another pair', module);
  end
end

% The help texts say what Inf and NaN in the data do.
for module = {'mcsums_full', 'mcsums_base', 'mcpercurve'}
  text = help (module{1});
  assert (~isempty (regexp (text, 'infinite\s+(data\s+)?value', 'once')) ...
          && ~isempty (strfind (text, 'NaN')), '%s: the help text does not say what Inf and NaN data do', module{1});
end

printf ('test_extreme_inputs: passed\n');
