% The per-pair posterior covariances of warpmc_estep (covW, covV, covVW)
% against weighted covariances formed directly: each draw's weight for each
% pair is its likelihood, the Lik of a one-draw E-step on that draw, and
%   cov(a, b) = sum_m p(m) (a_m - sum p a)(b_m - sum p b)',  p = weight / sum,
% with w_m = muw + chol(Sw)' Emc0(:,m), v_m = muv + A (w_m - muw) + chol(Se)' Wmc0(:,m).
% With pe different from pw (covVW is pw x pe, v against w) and equal to it.
warpmc_options ('quiet', true);
model = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 2, 'ORS', 4, 'ORT', 3, ...
                'TAUX0', 0.5, 'TAUY0', [0.3 0.6], 'KX', 1, 'KY', 1);
model.MX = [0 1 2 1 0 0 1]'; model.MY = [1 0 1 0 1]';
model.Cx = ones (7, 1); model.Cy = [0 1 1 0 0]';
model.S2X = 0.3; model.S2Y = 0.3;
model.Sw = [1 0.1; 0.1 0.1]; model.A = [0.5 0.2; 0.1 0.5; 0.2 0.3]; model.Se = diag ([0.75 0.05 0.05]);
square = model;                       % pe = pw = 2
square.TAUY0 = 0.45; square.A = [0.5 0.2; -0.3 0.4]; square.Se = [0.6 0.1; 0.1 0.08];
design = struct ('S', linspace (0, 1, 12), 'T', linspace (0, 1, 9), 'N', 6);
M = 150;
for c = {{'pe 2, pw 2', square}, {'pe 2, pw 3', model}}
  [label, m] = c{1}{:};
  randn ('state', 21); rand ('state', 21);
  data = warpmc_simulate (m, design);
  E = warpmc_estep (m, data, M, 'percurve', true);
  pe = rows (E.Emc0); pw = rows (E.Wmc0);
  muw = [zeros(m.KX, 1); warpmc_jupp(m.TAUX0, m.RNGS, 'direct')(:)];
  muv = [zeros(m.KY, 1); warpmc_jupp(m.TAUY0, m.RNGT, 'direct')(:)];
  W = muw + chol (m.Sw)' * E.Emc0;
  V = muv + m.A * (W - muw) + chol (m.Se)' * E.Wmc0;
  om = zeros (M, design.N);
  for k = 1:M
    one = warpmc_estep (m, data, struct ('Emc0', E.Emc0(:,k), 'Wmc0', E.Wmc0(:,k)));
    om(k,:) = one.Lik';
  end
  if (any (om(:) == 2^-52))
    error ('%s: a draw without weight (min %g); the case must keep every weight positive', label, min (om(:)));
  end
  for i = 1:design.N
    p = om(:,i)' / sum (om(:,i));
    ew = W * p'; ev = V * p';
    dW = W - ew; dV = V - ev;
    expect_close (E.Ew(i,:)', ew, 1e-11, sprintf ('%s, pair %d, Ew', label, i));
    expect_close (E.covW(:,:,i), (dW .* p) * dW', 1e-9, sprintf ('%s, pair %d, covW', label, i));
    expect_close (E.covV(:,:,i), (dV .* p) * dV', 1e-9, sprintf ('%s, pair %d, covV', label, i));
    expect_close (E.covVW(:,:,i), (dV .* p) * dW', 1e-9, sprintf ('%s, pair %d, covVW (v against w)', label, i));
  end
  if (~isequal (size (E.covVW), [pw pe design.N]))
    error ('%s: covVW is %s, expected pw x pe x N', label, mat2str (size (E.covVW)));
  end
end
