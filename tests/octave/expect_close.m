function expect_close (got, want, tol, label)
  % Fails unless GOT has the size of WANT, NaN and +-Inf in the same places,
  % and its finite entries within TOL normwise: max|got - want| / max|want|
  % over the finite entries (the absolute difference when WANT is all zero).
  % Cells are compared element by element.
  if (iscell (want))
    if (~iscell (got) || numel (got) ~= numel (want))
      error ('%s: %d outputs, expected %d', label, numel (got), numel (want));
    end
    for k = 1:numel (want)
      expect_close (got{k}, want{k}, tol, sprintf ('%s, output %d', label, k));
    end
    return;
  end
  if (~isequal (size (got), size (want)))
    error ('%s: size %s, expected %s', label, mat2str (size (got)), mat2str (size (want)));
  end
  g = double (got(:));
  w = double (want(:));
  if (~isequal (isnan (g), isnan (w)) || ~isequal (isinf (g), isinf (w)) ...
      || ~isequal (g(isinf (g)), w(isinf (w))))
    error ('%s: NaN or Inf in other places than expected', label);
  end
  f = isfinite (w);
  err = max ([0; abs(g(f) - w(f))]);
  scale = max ([0; abs(w(f))]);
  if (scale > 0)
    err = err / scale;
  end
  if (err > tol)
    error ('%s: relative difference %.3g, more than %.3g', label, err, tol);
  end
end
