function expect_close (got, want, tol, label, layout)
  % Fails unless GOT has the size of WANT, NaN and +-Inf in the same places,
  % and its finite entries within TOL relative to the largest finite magnitude
  % of WANT in the block they belong to (the absolute difference where that
  % block of WANT is all zero).  Without LAYOUT the block is the whole array.
  %
  % Cells are compared output by output.  With LAYOUT a module name
  % ('mcsums_full', 'mcsums_base' or 'mcpercurve'), WANT holds all outputs of
  % that module and
  % the per-curve outputs are compared curve by curve, since their values span
  % many orders of magnitude across curves: Lik element by element, each row of
  % Ew and Ev, each curve's slice of ZZmc and WZmc.  The sums over the curves
  % stay normwise.  For one array, LAYOUT names its blocks: 'whole',
  % 'element', 'row' or 'slice' (of the third dimension).
  if (iscell (want))
    if (~iscell (got) || numel (got) ~= numel (want))
      error ('%s: %d outputs, expected %d', label, numel (got), numel (want));
    end
    if (nargin < 5)
      blocks = repmat ({'whole'}, 1, numel (want));
    else
      blocks = output_blocks (layout, numel (want));
    end
    for k = 1:numel (want)
      expect_close (got{k}, want{k}, tol, sprintf ('%s, output %d', label, k), blocks{k});
    end
    return;
  end
  if (nargin < 5)
    layout = 'whole';
  end
  if (~isequal (size (got), size (want)))
    error ('%s: size %s, expected %s', label, mat2str (size (got)), mat2str (size (want)));
  end
  g = double (got);
  w = double (want);
  if (~isequal (isnan (g), isnan (w)) || ~isequal (isinf (g), isinf (w)) ...
      || ~isequal (g(isinf (g)), w(isinf (w))))
    error ('%s: NaN or Inf in other places than expected', label);
  end
  % Arrange the values as columns, one column per block.
  switch (layout)
    case 'whole'
      g = g(:); w = w(:);
    case 'element'
      g = g(:)'; w = w(:)';
    case 'row'
      g = g'; w = w';
    case 'slice'
      g = reshape (g, [], size (g, 3)); w = reshape (w, [], size (w, 3));
    otherwise
      error ('expect_close: unknown layout %s', layout);
  end
  f = isfinite (w);
  g(~f) = 0; w(~f) = 0;
  if (isempty (w))
    return;
  end
  err = max (abs (g - w), [], 1);
  scale = max (abs (w), [], 1);
  scale(scale == 0) = 1;
  [worst, at] = max (err ./ scale);
  if (worst > tol)
    if (strcmp (layout, 'whole'))
      error ('%s: relative difference %.3g, more than %.3g', label, worst, tol);
    end
    error ('%s: relative difference %.3g in %s %d, more than %.3g', label, worst, layout, at, tol);
  end
end

function blocks = output_blocks (module, n)
  % How the outputs of MODULE are compared: the sums over the curves whole,
  % the per-curve outputs curve by curve.
  switch (module)
    case 'mcsums_full'
      blocks = [repmat({'whole'}, 1, 14), {'element', 'row', 'row'}];
    case 'mcsums_base'
      blocks = [repmat({'whole'}, 1, 9), {'element', 'row', 'row'}];
    case 'mcpercurve'
      blocks = {'slice', 'slice'};
    otherwise
      error ('expect_close: unknown module %s', module);
  end
  if (numel (blocks) ~= n)
    error ('expect_close: %s has %d outputs, not %d', module, numel (blocks), n);
  end
end
