function [W, V] = ref_std_draws (st, Emc0, Wmc0, sqSw, sqSe, A)
  % Random effects of the summing modules from standard normal draws:
  %   w = muw + sqSw * Emc0(:,m)
  %   v = (A * (w - muw) + muv) + sqSe * Wmc0(:,m)
  M = columns (Emc0);
  W = zeros (st.pe, M);
  V = zeros (st.pw, M);
  for m = 1:M
    w = st.muw + ref_matvec (sqSw, Emc0(:,m));
    e = ref_matvec (sqSe, Wmc0(:,m));
    d = w - st.muw;
    t = ref_matvec (A, d);
    V(:,m) = (t + st.muv) + e;
    W(:,m) = w;
  end
end
