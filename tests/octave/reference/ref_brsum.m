function b = ref_brsum (B, x, coef)
  % b = B' * (x' - B * coef): the design transposed times the residual of
  % the curve values x (a row) against the coefficients coef.
  f = ref_matvec (B, coef);
  res = x(:) - f;
  b = ref_matvec (B', res);
end
