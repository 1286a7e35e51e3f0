% The three modules against the plain Octave computation in reference/ on
% small random cases (two or three curves, a handful of draws, amplitude
% components on both axes, grid points outside both ranges holding NaN), at
% low spline orders and at the orders 6 to 12, where the modules' projections
% take other code paths than at the orders of the golden cases.
addpath (fullfile (fileparts (which ('warpmc_case')), 'reference'));
%         curves draws NKS ORS NKT ORT
cases = [ 3      5     2   4   1   3
          2      4     2   4   1   3
          3      7     2   4   1   3
          3      5     3   6   2   6
          2      6     4   7   1   8
          3      4     2   9   5   7
          2      5     6  12   3  10];
for seed = 1:rows (cases)
  c = small_random_case (seed, cases(seed,1), cases(seed,2), cases(seed,3:6));
  label = sprintf ('random case %d (orders %d and %d)', seed, cases(seed,4), cases(seed,6));
  want = cell (1, 17);
  [want{:}] = ref_mcsums_full (c.in_full{:});
  expect_close (call_module ('mcsums_full', c.in_full), want, 1e-12, [label ', mcsums_full'], 'mcsums_full');
  want = cell (1, 12);
  [want{:}] = ref_mcsums_base (c.in_base{:});
  expect_close (call_module ('mcsums_base', c.in_base), want, 1e-12, [label ', mcsums_base'], 'mcsums_base');
  want = cell (1, 2);
  [want{:}] = ref_mcpercurve (c.in_percurve{:});
  expect_close (call_module ('mcpercurve', c.in_percurve), want, 1e-12, [label ', mcpercurve'], 'mcpercurve');
end
