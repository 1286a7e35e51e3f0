% Every output of the three modules against every golden case (results of an
% independent implementation, see tests/data): identical sizes, NaN and Inf in
% the same places, and within 1e-12 normwise.
cases = warpmc_case ();
for k = 1:numel (cases)
  c = warpmc_case (cases{k});
  expect_close (call_module ('mcsums_full', c.in_full), c.out_full, 1e-12, [cases{k} ', mcsums_full'], 'mcsums_full');
  expect_close (call_module ('mcsums_base', c.in_base), c.out_base, 1e-12, [cases{k} ', mcsums_base'], 'mcsums_base');
  expect_close (call_module ('mcpercurve', c.in_percurve), c.out_percurve, 1e-12, [cases{k} ', mcpercurve'], 'mcpercurve');
end
