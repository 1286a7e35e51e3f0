function t = warpmc_module_table()
% The modules' inputs and outputs: for each module its number of inputs,
% its outputs' names in order, which of them are sums over the curves, and
% the dimension along which the others hold one entry per curve. Written
% from the modules' table by tools/module_table_m.cpp; do not edit.
t = struct();
t.mcsums_full = struct('inputs', 26, 'outputs', {{'SumWW', 'SumQW', 'SumEE', 'SumVW', 'SumBBx', 'SumBRx', 'SumRSSx', 'SumBBZx', 'SumBRZx', 'SumBBy', 'SumBRy', 'SumRSSy', 'SumBBZy', 'SumBRZy', 'Lik', 'Ew', 'Ev'}}, 'summed', [1 2 3 4 5 6 7 8 9 10 11 12 13 14], 'curvedim', 1);
t.mcsums_base = struct('inputs', 24, 'outputs', {{'SumWW', 'SumEE', 'SumVW', 'SumBBx', 'SumBRx', 'SumRSSx', 'SumBBy', 'SumBRy', 'SumRSSy', 'Lik', 'Ew', 'Ev'}}, 'summed', [1 2 3 4 5 6 7 8 9], 'curvedim', 1);
t.mcpercurve = struct('inputs', 20, 'outputs', {{'ZZmc', 'WZmc'}}, 'summed', [], 'curvedim', 3);
end
