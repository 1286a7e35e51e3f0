% Every output of the three modules against every golden case (results of an
% independent implementation, see tests/data): identical sizes, NaN and Inf in
% the same places, and within 1e-12 normwise.
cases = warpmc_case ();
for k = 1:numel (cases)
  c = warpmc_case (cases{k});
  expect_golden (c, cases{k});
end
