function [dr, flag, lines] = ref_draw (st, w, v, MX, MY, Cx, Cy)
  % Per-draw stage shared by the three modules: from the random effects w
  % and v to the warping knots, the warped kept grids, the spline designs
  % and the two mean curves.
  dr = struct ('w', w(:), 'v', v(:));
  lines = {};
  KX = st.KX; KY = st.KY;
  phiX = w(KX+1:KX+st.JX);
  phiY = v(KY+1:KY+st.JY);

  [tauX, flag, l] = ref_jupp2 (phiX(:)', st.RNGS(1), st.RNGS(2), 'inverse');
  lines = [lines, l];
  if (flag), return; end
  [tauY, flag, l] = ref_jupp2 (phiY(:)', st.RNGT(1), st.RNGT(2), 'inverse');
  lines = [lines, l];
  if (flag), return; end

  [dr.si_star, flag, l] = ref_hwarpinv2 (st.ss, tauX, st.TAUX0, st.RNGS);
  lines = [lines, l];
  if (flag), return; end
  [dr.ti_star, flag, l] = ref_hwarpinv2 (st.tt, tauY, st.TAUY0, st.RNGT);
  lines = [lines, l];
  if (flag), return; end

  [dr.Bx, l] = ref_bspl2 (dr.si_star, st.ORS, st.knotS, 0);
  lines = [lines, l];
  [dr.By, l] = ref_bspl2 (dr.ti_star, st.ORT, st.knotT, 0);
  lines = [lines, l];

  % amplitude part of the coefficients, then the mean curves
  dr.u = ref_matvec (Cx, w(1:KX));
  dr.uy = ref_matvec (Cy, v(1:KY));
  gx = dr.u + MX(:);
  gy = dr.uy + MY(:);
  dr.mux = ref_matvec (dr.Bx, gx);
  dr.muy = ref_matvec (dr.By, gy);
end
