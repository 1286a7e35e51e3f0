function d = ref_diagnostics (module, a)
  % Plain computation of the diagnostics output of MODULE ('mcsums_full',
  % 'mcsums_base' or 'mcpercurve') for its inputs A (a cell), from the
  % weights of every draw for every curve held at once.  For mcsums_full also
  % the joint M-step sums, and for the identities that use them
  %   d.EBx  = sum over counted curves of Ei[Bx' x_i] (QX x 1),
  %   d.EWBx = sum over counted curves of Ei[w(k) Bx' x_i] (QX x KX),
  % and the same for Y (EBy, EWBy).
  len = @(x) max (size (x));
  N = rows (a{3});
  switch (module)
    case 'mcsums_full'
      [MX, MY, Cx, Cy, S2X, S2Y, TAUX0, TAUY0] = a{[13:18, 25, 26]};
      [sqSw, sqSe, A] = a{[21, 24, 19]};
    case 'mcsums_base'
      [MX, MY, S2X, S2Y, TAUX0, TAUY0] = a{[13:16, 23, 24]};
      Cx = zeros (numel (MX), 0); Cy = zeros (numel (MY), 0);
      [sqSw, sqSe, A] = a{[19, 22, 17]};
    case 'mcpercurve'
      [MX, MY, Cx, Cy, S2X, S2Y, TAUX0, TAUY0] = a{[13:18, 19, 20]};
  end
  KX = columns (Cx); KY = columns (Cy);
  pe = rows (a{11}); pw = rows (a{12});
  st = ref_setup (a{1:6}, len (a{7}), len (a{8}), len (a{9}), len (a{10}), ...
                  TAUX0, TAUY0, KX, KY, pe, pw);
  if (strcmp (module, 'mcpercurve'))
    W = a{11}; V = a{12};
  else
    [W, V] = ref_std_draws (st, a{11}, a{12}, sqSw, sqSe, A);
  end
  draws = ref_draws (st, W, V, MX, MY, Cx, Cy);
  [om, kind, shift, rssX, rssY] = ref_weights (st, draws, S2X, S2Y, N);
  M = numel (draws);
  tp = 6.283185308;
  lw = -(rssX * 0.5 / S2X) - st.nSr * log (sqrt (S2X * tp)) ...
       - (rssY * 0.5 / S2Y) - st.nTr * log (sqrt (S2Y * tp));
  consts_ok = all (arrayfun (@(c) isfinite (c) && abs (c) >= realmin, ...
                             [(sqrt (S2X * tp))^st.nSr, (sqrt (S2Y * tp))^st.nTr]));
  consts_ok = consts_ok && all (isfinite (1 ./ [(sqrt (S2X * tp))^st.nSr, (sqrt (S2Y * tp))^st.nTr]));

  d = struct ('loglik', zeros (N, 1), 'ess', zeros (N, 1), 'max_weight', zeros (N, 1), ...
              'loglik_se', zeros (N, 1), 'counted', false (N, 1), 'exact', false (N, 1), ...
              'total_loglik', 0, 'total_loglik_se', 0);
  u = zeros (M, N);                  % weights relative to the largest
  for i = 1:N
    L = 0;
    for m = 1:M
      L = om(m,i) * (1 / M) + L;
    end
    d.counted(i) = kind(i) ~= 2 && ~(L <= 0);
    d.exact(i) = kind(i) == 0 || (kind(i) == 2 && consts_ok);
    if (kind(i) == 2)
      d.loglik(i) = -Inf; d.ess(i) = 0; d.max_weight(i) = NaN; d.loglik_se(i) = NaN;
      continue;
    end
    top = max (lw(:,i));             % NaN-free maximum
    u(:,i) = exp (lw(:,i) - top);
    ubar = mean (u(:,i));
    if (kind(i) == 0)
      d.loglik(i) = log (L);
    else
      d.loglik(i) = top + log (ubar);
    end
    d.ess(i) = sum (u(:,i))^2 / sum (u(:,i).^2);
    d.max_weight(i) = max (u(:,i)) / sum (u(:,i));
    if (any (isnan (u(:,i))))
      d.max_weight(i) = NaN;
    end
    if (M < 2)
      d.loglik_se(i) = Inf;
    else
      d.loglik_se(i) = sqrt (sum ((u(:,i) - ubar).^2) / (M * (M - 1))) / ubar;
    end
    if (isnan (ubar))
      d.loglik_se(i) = NaN;
    end
  end
  c = find (d.counted);
  d.total_loglik = sum (d.loglik(c));
  % the sum of the logs by the delta method, z(m) = sum_i u(m,i) / ubar(i),
  % its variance from batch means of z (each draw its own batch for M <= 100)
  z = zeros (M, 1);
  for i = c(:)'
    z = z + u(:,i) / mean (u(:,i));
  end
  B = min (M, 100);
  if (M < 2)
    d.total_loglik_se = (numel (c) > 0) * Inf;
    if (numel (c) > 0 && any (isnan (z))), d.total_loglik_se = NaN; end
  else
    batch = floor ((0:M-1)' * B / M) + 1;
    n = accumarray (batch, 1);
    zb = accumarray (batch, z) ./ n;
    zbar = sum (n .* zb) / M;
    d.total_loglik_se = sqrt (B / (B - 1) * sum ((n / M).^2 .* (zb - zbar).^2));
  end
  if (~strcmp (module, 'mcsums_full'))
    return;
  end

  % the joint M-step sums, from the weighted means of every curve
  QX = numel (MX); QT = numel (MY);
  d.SumBBWx = zeros (QX, QX, KX); d.SumBBWWx = zeros (QX, QX, KX, KX);
  d.SumBBWy = zeros (QT, QT, KY); d.SumBBWWy = zeros (QT, QT, KY, KY);
  d.EBx = zeros (QX, 1); d.EWBx = zeros (QX, KX); d.EBy = zeros (QT, 1); d.EWBy = zeros (QT, KY);
  for i = c(:)'
    s = sum (om(:,i));
    for m = 1:M
      dr = draws{m};
      p = om(m,i) / s;
      G = dr.Bx' * dr.Bx; H = dr.By' * dr.By;
      bx = dr.Bx' * st.xx(i,:)'; by = dr.By' * st.yy(i,:)';
      d.EBx = d.EBx + p * bx; d.EBy = d.EBy + p * by;
      for k = 1:KX
        d.SumBBWx(:,:,k) = d.SumBBWx(:,:,k) + p * dr.w(k) * G;
        d.EWBx(:,k) = d.EWBx(:,k) + p * dr.w(k) * bx;
        for l = 1:KX
          d.SumBBWWx(:,:,k,l) = d.SumBBWWx(:,:,k,l) + p * dr.w(k) * dr.w(l) * G;
        end
      end
      for k = 1:KY
        d.SumBBWy(:,:,k) = d.SumBBWy(:,:,k) + p * dr.v(k) * H;
        d.EWBy(:,k) = d.EWBy(:,k) + p * dr.v(k) * by;
        for l = 1:KY
          d.SumBBWWy(:,:,k,l) = d.SumBBWWy(:,:,k,l) + p * dr.v(k) * dr.v(l) * H;
        end
      end
    end
  end
end
