function varargout = ref_mcsums_full (S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
                                      Emc0, Wmc0, MX, MY, Cx, Cy, S2X, S2Y, A, Sw, ...
                                      sqSw, invSw, Se, sqSe, TAUX0, TAUY0)
  % Plain computation of the 17 outputs of mcsums_full.  Output 18, when
  % asked for, is the failure flag (then no error is raised); output 19 the
  % lines the module writes on stdout.  Without output 18 a numerical failure
  % raises the module's error.
  N = rows (X); M = columns (Emc0);
  pe = rows (Emc0); pw = rows (Wmc0);
  QX = numel (MX); QT = numel (MY);
  KX = columns (Cx); KY = columns (Cy);
  len = @(x) max (size (x));     % length-only inputs: the larger dimension

  out = {zeros(pe,pe), 0, zeros(pw,1), zeros(pw,pe), zeros(QX,QX), zeros(QX,1), 0, ...
         zeros(QX,QX,KX), zeros(QX,KX), zeros(QT,QT), zeros(QT,1), 0, ...
         zeros(QT,QT,KY), zeros(QT,KY), zeros(N,1), zeros(N,pe), zeros(N,pw)};

  [st, flag, lines] = ref_setup (S, T, X, Y, RNGS, RNGT, len (NKSV), len (NKTV), ...
                                 len (ORSV), len (ORTV), TAUX0, TAUY0, KX, KY, pe, pw);
  if (~flag)
    [Wd, Vd] = ref_std_draws (st, Emc0, Wmc0, sqSw, sqSe, A);
    [draws, flag, l] = ref_draws (st, Wd, Vd, MX, MY, Cx, Cy);
    lines = [lines, l];
  end
  if (~flag)
    [om, kind, shift, rssX, rssY] = ref_weights (st, draws, S2X, S2Y, N);
    out = accumulate (st, draws, om, kind, shift, rssX, rssY, MX, MY, Cx, Cy, ...
                      A, invSw, N, out);
  end
  varargout = ref_finish (out, flag, lines, nargout, 'COMPSUMS is returning an error flag.');
end

function out = accumulate (st, draws, om, kind, shift, rssX, rssY, MX, MY, Cx, Cy, ...
                           A, invSw, N, out)
  M = numel (draws);
  pe = st.pe; pw = st.pw; KX = st.KX; KY = st.KY;
  QX = numel (MX); QT = numel (MY);
  invM = 1 / M;
  P1 = zeros (pe, pe, N); P2 = zeros (N, 1); P3 = zeros (pw, N);
  P4 = zeros (pw, pe, N); P5 = zeros (QX, QX, N); P6 = zeros (QX, N);
  P7 = zeros (N, 1); P8 = zeros (QX, QX, KX, N); P9 = zeros (QX, KX, N);
  P10 = zeros (QT, QT, N); P11 = zeros (QT, N); P12 = zeros (N, 1);
  P13 = zeros (QT, QT, KY, N); P14 = zeros (QT, KY, N);
  Lacc = zeros (N, 1); Ew = zeros (N, pe); Ev = zeros (N, pw);

  for m = 1:M
    dr = draws{m};
    w = dr.w; v = dr.v;
    d = w - st.muw;
    vd = v - st.muv;
    G = ref_gram (dr.Bx);
    H = ref_gram (dr.By);
    s = ref_matvec (invSw, d);
    qf = 0.0;
    for k = 1:pe
      qf = qf + d(k) * s(k);
    end
    t = ref_matvec (A, d);
    for i = 1:N
      if (kind(i) == 2)
        continue;
      end
      omega = om(m,i);
      Lacc(i) = omega * invM + Lacc(i);
      P1(:,:,i) = P1(:,:,i) + (omega * (d .* d')) * invM;
      P2(i) = P2(i) + (omega * qf) * invM;
      for k = 1:pw
        rk = vd(k) - t(k);
        P3(k,i) = P3(k,i) + ((rk * rk) * omega) * invM;
      end
      P4(:,:,i) = P4(:,:,i) + (omega * (d' .* vd)) * invM;
      P5(:,:,i) = P5(:,:,i) + (omega * G) * invM;
      b = ref_brsum (dr.Bx, st.xx(i,:), dr.u);
      P6(:,i) = P6(:,i) + (omega * b) * invM;
      P10(:,:,i) = P10(:,:,i) + (omega * H) * invM;
      b = ref_brsum (dr.By, st.yy(i,:), dr.uy);
      P11(:,i) = P11(:,i) + (omega * b) * invM;
      P7(i) = P7(i) + (omega * rssX(m,i)) * invM;
      P12(i) = P12(i) + (omega * rssY(m,i)) * invM;
      for k = 1:KX
        P8(:,:,k,i) = P8(:,:,k,i) + (((w(k) * w(k)) * G) * omega) * invM;
        hx = (dr.u + MX(:)) - w(k) * Cx(:,k);
        b = ref_brsum (dr.Bx, st.xx(i,:), hx);
        P9(:,k,i) = P9(:,k,i) + ((w(k) * b) * omega) * invM;
      end
      for k = 1:KY
        P13(:,:,k,i) = P13(:,:,k,i) + (((v(k) * v(k)) * H) * omega) * invM;
        hy = (dr.uy + MY(:)) - v(k) * Cy(:,k);
        b = ref_brsum (dr.By, st.yy(i,:), hy);
        P14(:,k,i) = P14(:,k,i) + ((v(k) * b) * omega) * invM;
      end
      Ew(i,:) = Ew(i,:) + (omega * w') * invM;
      Ev(i,:) = Ev(i,:) + (omega * v') * invM;
    end
  end

  % per-curve sums divided by the curve's mean weight, added over curves
  [Lik, share] = ref_lik (Lacc, kind, shift);
  for i = 1:N
    if (~share(i))
      continue;
    end
    L = Lacc(i);
    R = 1 / L;
    out{2} = P2(i) / L + out{2};
    out{1} = R * P1(:,:,i) + out{1};
    out{3} = R * P3(:,i) + out{3};
    out{4} = R * P4(:,:,i) + out{4};
    out{5} = R * P5(:,:,i) + out{5};
    out{7} = P7(i) / L + out{7};
    out{6} = R * P6(:,i) + out{6};
    out{8} = R * P8(:,:,:,i) + out{8};
    out{9} = R * P9(:,:,i) + out{9};
    out{10} = R * P10(:,:,i) + out{10};
    out{12} = P12(i) / L + out{12};
    out{11} = R * P11(:,i) + out{11};
    out{13} = R * P13(:,:,:,i) + out{13};
    out{14} = R * P14(:,:,i) + out{14};
    Ew(i,:) = R * Ew(i,:);
    Ev(i,:) = R * Ev(i,:);
  end
  out{15} = Lik;
  out{16} = Ew;
  out{17} = Ev;
end
