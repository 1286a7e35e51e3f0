function varargout = ref_mcsums_base (S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
                                      Emc0, Wmc0, MX, MY, S2X, S2Y, A, Sw, sqSw, ...
                                      invSw, Se, sqSe, TAUX0, TAUY0)
  % Plain computation of the 12 outputs of mcsums_base (no amplitude
  % components: w and v are warping coordinates only).  Output 13, when asked
  % for, is the failure flag (then no error is raised); output 14 the stdout
  % lines.  Sw, invSw and Se are not read.
  N = rows (X);
  pe = rows (Emc0); pw = rows (Wmc0);
  QX = numel (MX); QT = numel (MY);
  len = @(x) max (size (x));

  out = {zeros(pe,pe), zeros(pw,1), zeros(pw,pe), zeros(QX,QX), zeros(QX,1), 0, ...
         zeros(QT,QT), zeros(QT,1), 0, zeros(N,1), zeros(N,pe), zeros(N,pw)};

  [st, flag, lines] = ref_setup (S, T, X, Y, RNGS, RNGT, len (NKSV), len (NKTV), ...
                                 len (ORSV), len (ORTV), TAUX0, TAUY0, 0, 0, pe, pw);
  if (~flag)
    [Wd, Vd] = ref_std_draws (st, Emc0, Wmc0, sqSw, sqSe, A);
    [draws, flag, l] = ref_draws (st, Wd, Vd, MX, MY, zeros (QX, 0), zeros (QT, 0));
    lines = [lines, l];
  end
  if (~flag)
    [om, kind, shift, rssX, rssY] = ref_weights (st, draws, S2X, S2Y, N);
    out = accumulate (st, draws, om, kind, shift, rssX, rssY, A, N, QX, QT, out);
  end
  varargout = ref_finish (out, flag, lines, nargout, 'COMPSUMS0 is returning an error flag.');
end

function out = accumulate (st, draws, om, kind, shift, rssX, rssY, A, N, QX, QT, out)
  M = numel (draws);
  pe = st.pe; pw = st.pw;
  invM = 1 / M;
  P1 = zeros (pe, pe, N); P3 = zeros (pw, N); P4 = zeros (pw, pe, N);
  P5 = zeros (QX, QX, N); P6 = zeros (QX, N); P7 = zeros (N, 1);
  P10 = zeros (QT, QT, N); P11 = zeros (QT, N); P12 = zeros (N, 1);
  Lacc = zeros (N, 1); Ew = zeros (N, pe); Ev = zeros (N, pw);

  for m = 1:M
    dr = draws{m};
    w = dr.w; v = dr.v;
    d = w - st.muw;
    vd = v - st.muv;
    G = ref_gram (dr.Bx);
    H = ref_gram (dr.By);
    t = ref_matvec (A, d);
    for i = 1:N
      if (kind(i) == 2)
        continue;
      end
      omega = om(m,i);
      Lacc(i) = omega * invM + Lacc(i);
      P1(:,:,i) = P1(:,:,i) + (omega * (d .* d')) * invM;
      for k = 1:pw
        rk = vd(k) - t(k);
        P3(k,i) = P3(k,i) + ((rk * rk) * omega) * invM;
      end
      P4(:,:,i) = P4(:,:,i) + (omega * (d' .* vd)) * invM;
      P5(:,:,i) = P5(:,:,i) + (omega * G) * invM;
      b = ref_matvec (dr.Bx', st.xx(i,:)');
      P6(:,i) = P6(:,i) + (omega * b) * invM;
      P10(:,:,i) = P10(:,:,i) + (omega * H) * invM;
      b = ref_matvec (dr.By', st.yy(i,:)');
      P11(:,i) = P11(:,i) + (omega * b) * invM;
      P7(i) = P7(i) + (omega * rssX(m,i)) * invM;
      P12(i) = P12(i) + (omega * rssY(m,i)) * invM;
      Ew(i,:) = Ew(i,:) + (omega * w') * invM;
      Ev(i,:) = Ev(i,:) + (omega * v') * invM;
    end
  end

  [Lik, share] = ref_lik (Lacc, kind, shift);
  for i = 1:N
    if (~share(i))
      continue;
    end
    L = Lacc(i);
    R = 1 / L;
    out{1} = R * P1(:,:,i) + out{1};
    out{2} = R * P3(:,i) + out{2};
    out{3} = R * P4(:,:,i) + out{3};
    out{4} = R * P5(:,:,i) + out{4};
    out{6} = P7(i) / L + out{6};
    out{5} = R * P6(:,i) + out{5};
    out{7} = R * P10(:,:,i) + out{7};
    out{9} = P12(i) / L + out{9};
    out{8} = R * P11(:,i) + out{8};
    Ew(i,:) = R * Ew(i,:);
    Ev(i,:) = R * Ev(i,:);
  end
  out{10} = Lik;
  out{11} = Ew;
  out{12} = Ev;
end
