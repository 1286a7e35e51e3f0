% The optional last output of each module, the diagnostics of the weights,
% against the plain computation in reference/ on the golden cases and on
% small random cases (the fields, the joint M-step sums and the identities
% that use them, and loglik against log(Lik)).
addpath (fullfile (fileparts (which ('warpmc_case')), 'reference'));
modules = {'mcsums_full', 'in_full'; 'mcsums_base', 'in_base'; 'mcpercurve', 'in_percurve'};

% the golden cases and small random cases against the plain computation
cases = warpmc_case ();
for k = 1:numel (cases)
  c = warpmc_case (cases{k});
  for q = 1:rows (modules)
    expect_diagnostics_reference (modules{q,1}, c.(modules{q,2}), cases{k});
  end
end
% (M = 101: batches of one draw and one of two)
for seed = 1:2
  c = small_random_case (seed, 3 + seed, [40 101](seed));
  for q = 1:rows (modules)
    expect_diagnostics_reference (modules{q,1}, c.(modules{q,2}), sprintf ('random case %d', seed));
  end
end

