% The three modules against the plain Octave computation in reference/ on
% small random cases (two or three curves, a handful of draws, amplitude
% components on both axes, grid points outside both ranges holding NaN).
addpath (fullfile (fileparts (which ('warpmc_case')), 'reference'));
sizes = [3 5; 2 4; 3 7];                % curves, draws
for seed = 1:rows (sizes)
  c = small_random_case (seed, sizes(seed,1), sizes(seed,2));
  label = sprintf ('random case %d', seed);
  want = cell (1, 17);
  [want{:}] = ref_mcsums_full (c.in_full{:});
  expect_close (call_module ('mcsums_full', c.in_full), want, 1e-12, [label ', mcsums_full']);
  want = cell (1, 12);
  [want{:}] = ref_mcsums_base (c.in_base{:});
  expect_close (call_module ('mcsums_base', c.in_base), want, 1e-12, [label ', mcsums_base']);
  want = cell (1, 2);
  [want{:}] = ref_mcpercurve (c.in_percurve{:});
  expect_close (call_module ('mcpercurve', c.in_percurve), want, 1e-12, [label ', mcpercurve']);
end
