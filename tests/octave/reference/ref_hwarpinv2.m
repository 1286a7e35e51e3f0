function [hinv, ierr, lines] = ref_hwarpinv2 (pts, tauInd, tauRef, rng)
  % Discrete inverse of the monotone Hermite warping that maps tauRef to
  % tauInd on rng = [lo, hi], tabulated on 500 grid points.  For each point
  % x the result is the grid point whose tabulated value is the smallest one
  % not below x (smallest index among ties), or hi when there is none.
  lo = rng(1);
  hi = rng(2);
  pts = pts(:);
  hinv = pts;
  ierr = 0;
  lines = {};
  nk = numel (tauInd);
  tauInd = tauInd(:)';
  tauRef = tauRef(:)';
  if (any (tauInd <= lo) || any (tauInd >= hi) ...
      || any (tauRef <= lo) || any (tauRef >= hi))
    ierr = 1;
    lines{end+1} = ' Knots outside range in HWARPINV';
    return;
  end
  if (any (tauInd(2:end) < tauInd(1:end-1)))
    ierr = 1;
    lines{end+1} = ' Individual knot sequence not monotone increasing in HWARPINV';
    return;
  end
  if (any (tauRef(2:end) < tauRef(1:end-1)))
    ierr = 1;
    lines{end+1} = ' Mean knot sequence not monotone increasing in HWARPINV';
    return;
  end

  % grid: ((i-1)(hi-lo)) c + lo, kept within [lo, hi]
  c = 0.002004008016032064;
  g = zeros (1, 500);
  for i = 1:500
    g(i) = ((i - 1) * (hi - lo)) * c + lo;
    if (g(i) > hi)
      g(i) = hi;
    end
  end

  [H0, H1] = ref_basis (g, tauRef, lo, hi);
  w = [lo, tauInd, hi];
  mt = ref_fctangents (tauRef, w, lo, hi);

  % tabulated warping: value sum, then the slope sum added to it
  vsum = zeros (1, 500);
  ssum = zeros (1, 500);
  for k = 1:nk+2
    vsum = vsum + H0(k,:) * w(k);
  end
  for k = 1:nk+2
    ssum = ssum + H1(k,:) * mt(k);
  end
  hg = vsum + ssum;

  for j = 1:numel (pts)
    x = pts(j);
    best = realmax;
    D = 0;
    for i = 500:-1:1
      if (hg(i) >= x && hg(i) <= best)
        best = hg(i);
        D = i;
      end
    end
    if (D == 0)
      hinv(j) = hi;              % above every tabulated value, or NaN
    else
      hinv(j) = g(D);
    end
  end
end
