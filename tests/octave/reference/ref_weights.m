function [om, kind, shift, rssX, rssY] = ref_weights (st, draws, S2X, S2Y, N)
  % Importance weights of every draw (rows) for every curve (columns).
  %
  % A curve keeps the plain linear-scale weights
  %   omega = (exp(-(rssY*0.5*(1/S2Y))) * (1/cY)) * (exp(-(rssX*0.5*(1/S2X))) * (1/cX))
  % when that arithmetic stays in range: cX, cY, 1/cX, 1/cY normal; in every
  % draw both exponentials, both factors and omega zero or normal; and the
  % mean weight a positive normal number.  A curve with NaN residual sums
  % (NaN data) also keeps them, so the NaN reaches its results.
  % Any other curve gets the weights exp(lw - max(lw)) from the log-weights
  %   lw = -(rssX*0.5/S2X) - nSr*log(sqrt(S2X*2pi)) - (the same for Y),
  % and shift(i) = max(lw); a curve whose log-weights are all -Inf is left
  % out (zero weights).  Where S2X*2pi overflows, log(sqrt(S2X*2pi)) is
  % (log(S2X) + log(2pi))/2.
  %
  % kind(i): 0 linear scale, 1 log scale, 2 left out.
  M = numel (draws);
  nSr = st.nSr;
  nTr = st.nTr;
  rssX = zeros (M, N);
  rssY = zeros (M, N);
  for m = 1:M
    dr = draws{m};
    for i = 1:N
      a = 0.0;
      for j = 1:nSr
        r = st.xx(i,j) - dr.mux(j);
        a = a + r * r;
      end
      rssX(m,i) = a;
      a = 0.0;
      for j = 1:nTr
        r = st.yy(i,j) - dr.muy(j);
        a = a + r * r;
      end
      rssY(m,i) = a;
    end
  end

  tp = 6.283185308;
  cX = (sqrt (S2X * tp))^nSr;
  cY = (sqrt (S2Y * tp))^nTr;
  iS2X = 1 / S2X; iS2Y = 1 / S2Y;
  icX = 1 / cX;   icY = 1 / cY;
  invM = 1 / M;
  consts_ok = isnormal (cX) && isnormal (cY) && isnormal (icX) && isnormal (icY);

  om = zeros (M, N);
  kind = zeros (1, N);
  shift = zeros (1, N);
  for i = 1:N
    ok = consts_ok;
    L = 0;
    for m = 1:M
      eX = exp (-(rssX(m,i) * 0.5 * iS2X));
      eY = exp (-(rssY(m,i) * 0.5 * iS2Y));
      lX = eX * icX;
      lY = eY * icY;
      omega = lY * lX;
      om(m,i) = omega;
      L = omega * invM + L;
      ok = ok && zero_or_normal (eX) && zero_or_normal (eY) ...
              && zero_or_normal (lX) && zero_or_normal (lY) ...
              && zero_or_normal (omega);
    end
    ok = ok && L > 0 && isnormal (L);
    if (ok || any (isnan (rssX(:,i))) || any (isnan (rssY(:,i))))
      continue;                  % linear scale
    end
    lw = zeros (M, 1);
    for m = 1:M
      lw(m) = -(rssX(m,i) * 0.5 / S2X) - nSr * log_root (S2X, tp) ...
              - (rssY(m,i) * 0.5 / S2Y) - nTr * log_root (S2Y, tp);
    end
    c = -Inf;
    for m = 1:M
      if (lw(m) > c)
        c = lw(m);
      end
    end
    if (c == -Inf)
      kind(i) = 2;
      om(:,i) = 0;
    else
      kind(i) = 1;
      shift(i) = c;
      om(:,i) = exp (lw - c);
    end
  end
end

function t = isnormal (x)
  t = isfinite (x) && abs (x) >= realmin;
end

function t = zero_or_normal (x)
  t = (x == 0) || isnormal (x);
end

function r = log_root (s2, tp)
  % log(sqrt(s2*tp)), from the logs where the product overflows
  r = sqrt (s2 * tp);
  if (isfinite (r))
    r = log (r);
  else
    r = 0.5 * (log (s2) + log (tp));
  end
end
