function y = ref_matvec (A, x)
  % y = A * x with every entry summed over the columns in ascending order,
  % starting from 0.0.
  y = zeros (rows (A), 1);
  for k = 1:columns (A)
    y = y + A(:,k) * x(k);
  end
end
