function mt = ref_fctangents (xk, yk, lo, hi)
  % Fritsch-Carlson slopes at the extended nodes (lo, xk, hi) for the node
  % values yk (ends included).
  nk = numel (xk);
  s = [lo, xk(:)', hi];
  yk = yk(:)';
  delta = zeros (1, nk+1);
  for k = 1:nk+1
    delta(k) = (yk(k+1) - yk(k)) / (s(k+1) - s(k));
  end
  mt = zeros (1, nk+2);
  mt(1) = delta(1);
  for k = 2:nk+1
    mt(k) = (delta(k) + delta(k-1)) * 0.5;
  end
  mt(nk+2) = delta(nk+1);
  for k = 1:nk+1                 % interval k sees mt(k) as interval k-1 left it
    if (delta(k) == 0 || isnan (delta(k)))
      mt(k) = 0;
      mt(k+1) = 0;
    else
      a = mt(k) / delta(k);
      b = mt(k+1) / delta(k);
      q = a*a + b*b;
      if (q <= 9)
        tau = 1;
      else
        tau = 3 / sqrt (q);
      end
      mt(k) = (a * tau) * delta(k);
      mt(k+1) = (b * tau) * delta(k);
    end
  end
end
