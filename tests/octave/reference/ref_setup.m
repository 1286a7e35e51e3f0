function [st, flag, lines] = ref_setup (S, T, X, Y, RNGS, RNGT, NKS, NKT, ORS, ORT, ...
                                        TAUX0, TAUY0, KX, KY, pe, pw)
  % Draw-independent stage shared by the three modules: mean warping
  % coordinates, equally spaced spline knots and the grid points kept inside
  % the ranges with their curve values.
  st = struct ();
  lines = {};
  st.RNGS = RNGS(:)';
  st.RNGT = RNGT(:)';
  st.TAUX0 = TAUX0(:)';
  st.TAUY0 = TAUY0(:)';
  st.KX = KX; st.KY = KY; st.pe = pe; st.pw = pw;
  st.JX = numel (TAUX0); st.JY = numel (TAUY0);
  st.ORS = ORS; st.ORT = ORT;

  [st.phiX0, flag, l] = ref_jupp2 (st.TAUX0, RNGS(1), RNGS(2), 'direct');
  lines = [lines, l];
  if (flag)
    return;
  end
  [st.phiY0, flag, l] = ref_jupp2 (st.TAUY0, RNGT(1), RNGT(2), 'direct');
  lines = [lines, l];
  if (flag)
    return;
  end

  st.muw = zeros (pe, 1);
  for j = 1:pe-KX
    st.muw(KX+j) = st.phiX0(j);
  end
  st.muv = zeros (pw, 1);
  for j = 1:pw-KY
    st.muv(KY+j) = st.phiY0(j);
  end

  st.knotS = equal_knots (RNGS(1), RNGS(2), NKS);
  st.knotT = equal_knots (RNGT(1), RNGT(2), NKT);

  [st.ss, st.xx] = kept_grid (S, X, RNGS);
  [st.tt, st.yy] = kept_grid (T, Y, RNGT);
  st.nSr = numel (st.ss);
  st.nTr = numel (st.tt);
end

function knot = equal_knots (a, b, nk)
  % ((k-1)(b-a)) r + a with r = 1/(nk+1) and k-1 counted as a double
  r = 1 / (nk + 1);
  knot = zeros (1, nk+2);
  km1 = 0.0;
  for k = 1:nk+2
    knot(k) = (km1 * (b - a)) * r + a;
    km1 = km1 + 1.0;
  end
end

function [g, v] = kept_grid (G, V, rng)
  % grid points with rng(1) <= G(k) <= rng(2) (NaN is outside), in order
  keep = [];
  for k = 1:numel (G)
    if (rng(1) <= G(k) && G(k) <= rng(2))
      keep(end+1) = k;
    end
  end
  g = G(keep);
  g = g(:);
  v = V(:, keep);
end
