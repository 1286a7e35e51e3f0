function [H0, H1, ok, lines] = ref_basis (pts, knots, lo, hi)
  % Cubic Hermite weights at the points pts for the extended nodes
  % s = (lo, knots, hi): the interpolant is H0' * values + H1' * slopes.
  % H0 and H1 are (nk+2) x npts.  Nodes outside [lo, hi]: ok = false.
  pts = pts(:)';
  npts = numel (pts);
  nk = numel (knots);
  lines = {};
  H0 = zeros (nk+2, npts);
  H1 = zeros (nk+2, npts);
  ok = ~(any (knots > hi) || any (knots < lo));
  if (~ok)
    lines{end+1} = ' Knots outside range in HWARPINV/BASIS';
    return;
  end
  s = [lo, knots(:)', hi];
  D = zeros (1, nk+1);
  rt = zeros (nk+1, npts);       % coordinate from the left node of interval k
  lf = zeros (nk+1, npts);       % coordinate from the right node of interval k
  for k = 1:nk+1
    D(k) = s(k+1) - s(k);
    R = 1.0 / D(k);
    rt(k,:) = (pts - s(k)) * R;
    lf(k,:) = (s(k+1) - pts) * R;
  end
  H0(1,:) = h00 (rt(1,:));
  H1(1,:) = D(1) * h10 (rt(1,:));
  for k = 2:nk+1
    e = double (pts == s(k));
    H0(k,:) = (h00 (lf(k-1,:)) + h00 (rt(k,:))) - e;
    H1(k,:) = h10 (rt(k,:)) * D(k) - h10 (lf(k-1,:)) * D(k-1);
  end
  H0(nk+2,:) = h00 (lf(nk+1,:));
  H1(nk+2,:) = -(D(nk+1) * h10 (lf(nk+1,:)));
end

function h = h00 (u)
  % (2u + 1)(1 - u)^2 on [0, 1], 0 elsewhere and for NaN
  h = zeros (size (u));
  in = (u >= 0) & (u <= 1);
  v = u(in);
  h(in) = (v + v + 1) .* ((1 - v) .* (1 - v));
end

function h = h10 (u)
  % u (1 - u)^2 on [0, 1], 0 elsewhere and for NaN
  h = zeros (size (u));
  in = (u >= 0) & (u <= 1);
  v = u(in);
  h(in) = v .* ((1 - v) .* (1 - v));
end
