function c = small_random_case (seed, N, M, splines)
  % A small random case of the curve-pair model with N curves and M draws:
  % amplitude components on both axes (KX = 2, KY = 1), two warping knots on
  % each, grid points outside both ranges (their curve values are NaN, so a
  % module that reads them shows it), S sorted and T not.  Returns the inputs
  % of the three modules in c.in_full, c.in_base (the warping block of the
  % same prior) and c.in_percurve (the draws of w and v that the full model
  % forms from Emc0 and Wmc0).  SPLINES = [NKS ORS NKT ORT] sets the interior
  % knots and orders of the two spline bases (default [2 4 1 3]).
  randn ('state', seed);
  rand ('state', seed);
  KX = 2; JX = 2; KY = 1; JY = 2;
  pe = KX + JX; pw = KY + JY;
  if (nargin < 4)
    splines = [2 4 1 3];
  end
  NKS = splines(1); ORS = splines(2); NKT = splines(3); ORT = splines(4);
  RNGS = [0 1];
  RNGT = [-1; 2];
  S = [-0.2, sort(rand (1, 12)), 1, 1.15];
  T = [3 * rand(9, 1) - 1; -1.5; 2.4; -1];
  TAUX0 = [0.35 0.6];
  TAUY0 = [-0.1; 0.9];
  MX = randn (NKS + ORS, 1);
  MY = randn (1, NKT + ORT);
  Cx = 0.5 * randn (NKS + ORS, KX);
  Cy = 0.5 * randn (NKT + ORT, KY);
  sqSw = tril (0.15 * randn (pe)) + diag (0.3 + 0.1 * rand (pe, 1));
  sqSe = tril (0.1 * randn (pw)) + 0.2 * eye (pw);
  Sw = sqSw * sqSw';
  Se = sqSe * sqSe';
  invSw = inv (Sw);
  A = 0.3 * randn (pw, pe);
  Emc0 = randn (pe, M);
  Wmc0 = randn (pw, M);
  X = 0.3 + 0.6 * randn (N, numel (S));
  Y = -0.2 + 0.6 * randn (N, numel (T));
  X(:, S < RNGS(1) | S > RNGS(2)) = NaN;
  Y(:, T < RNGT(1) | T > RNGT(2)) = NaN;
  S2X = 1.5;
  S2Y = 2;
  NKSV = NaN (1, NKS); NKTV = NaN (NKT, 1); ORSV = NaN (1, ORS); ORTV = NaN (ORT, 1);

  c.in_full = {S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, Emc0, Wmc0, MX, MY, ...
               Cx, Cy, S2X, S2Y, A, Sw, sqSw, invSw, Se, sqSe, TAUX0, TAUY0};
  wx = KX + (1:JX); wy = KY + (1:JY);
  c.in_base = {S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, Emc0(wx,:), Wmc0(wy,:), ...
               MX, MY, S2X, S2Y, A(wy,wx), Sw(wx,wx), sqSw(wx,wx), invSw(wx,wx), ...
               Se(wy,wy), sqSe(wy,wy), TAUX0, TAUY0};
  muw = [zeros(KX, 1); jupp_coords(TAUX0, RNGS)];
  muv = [zeros(KY, 1); jupp_coords(TAUY0, RNGT)];
  Zmc = muw + sqSw * Emc0;
  Wmc = muv + A * (Zmc - muw) + sqSe * Wmc0;
  c.in_percurve = {S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, Zmc, Wmc, MX, MY, ...
                   Cx, Cy, S2X, S2Y, TAUX0, TAUY0};
end
