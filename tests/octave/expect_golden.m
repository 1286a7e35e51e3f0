function expect_golden (c, label)
  % The three modules against the golden case C (from warpmc_case): every
  % output within 1e-12, the per-curve outputs curve by curve (expect_close).
  for t = {'mcsums_full', 'full'; 'mcsums_base', 'base'; 'mcpercurve', 'percurve'}'
    [module, part] = t{:};
    expect_close (call_module (module, c.(['in_' part])), c.(['out_' part]), 1e-12, [label ', ' module], module);
  end
end
