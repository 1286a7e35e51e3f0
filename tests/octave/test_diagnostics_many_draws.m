% The diagnostics of the weights against the plain computation in reference/
% with many draws per batch of the total's standard error (100 batches): the
% largest log-weight so far grows inside batches, and every batch sum must
% follow it. (test_diagnostics_reference covers batches of one or two draws.)
addpath (fullfile (fileparts (which ('warpmc_case')), 'reference'));
warpmc_options ('quiet', true);
c = small_random_case (5, 4, 500);
expect_diagnostics_reference ('mcsums_full', c.in_full, 'random case, 500 draws');
c = small_random_case (6, 3, 800);
expect_diagnostics_reference ('mcpercurve', c.in_percurve, 'random case, 800 draws');
