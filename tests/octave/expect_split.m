function expect_split (module, got, want, label)
  % The outputs of a call split over the curves against those of one call:
  % the sums over curves to rounding, the per-curve outputs exactly.
  summed = module_table ().(module).summed;
  if (numel (got) ~= numel (want))
    error ('%s: %d outputs, expected %d', label, numel (got), numel (want));
  end
  for j = 1:numel (want)
    if (any (summed == j))
      expect_close (got{j}, want{j}, 1e-12, sprintf ('%s, output %d', label, j));
    elseif (~isequaln (got{j}, want{j}))
      error ('%s, output %d: per-curve values differ from one call', label, j);
    end
  end
end
