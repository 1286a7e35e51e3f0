function varargout = ref_mcpercurve (S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
                                     Zmc, Wmc, MX, MY, Cx, Cy, S2X, S2Y, TAUX0, TAUY0)
  % Plain computation of the 2 outputs of mcpercurve: per curve the weighted
  % mean of (w - muw)(w - muw)' (pe x pe x N) and of (v - muv)(w - muw)'
  % (pw x pe x N), with the draws taken as they stand.  Output 3, when asked
  % for, is the failure flag (then no error is raised); output 4 the stdout
  % lines.
  N = rows (X);
  pe = rows (Zmc); pw = rows (Wmc);
  KX = columns (Cx); KY = columns (Cy);
  len = @(x) max (size (x));

  out = {zeros(pe,pe,N), zeros(pw,pe,N)};

  [st, flag, lines] = ref_setup (S, T, X, Y, RNGS, RNGT, len (NKSV), len (NKTV), ...
                                 len (ORSV), len (ORTV), TAUX0, TAUY0, KX, KY, pe, pw);
  if (~flag)
    [draws, flag, l] = ref_draws (st, Zmc, Wmc, MX, MY, Cx, Cy);
    lines = [lines, l];
  end
  if (~flag)
    [om, kind, shift] = ref_weights (st, draws, S2X, S2Y, N);
    out = accumulate (st, draws, om, kind, shift, N, out);
  end
  varargout = ref_finish (out, flag, lines, nargout, 'COMPV is returning an error flag.');
end

function out = accumulate (st, draws, om, kind, shift, N, out)
  M = numel (draws);
  invM = 1 / M;
  ZZ = out{1};
  WZ = out{2};
  Lacc = zeros (N, 1);
  for m = 1:M
    dr = draws{m};
    d = dr.w - st.muw;
    Dww = d .* d';
    Dvw = d' .* (dr.v - st.muv);
    for i = 1:N
      if (kind(i) == 2)
        continue;
      end
      omega = om(m,i);
      Lacc(i) = omega * invM + Lacc(i);
      ZZ(:,:,i) = ZZ(:,:,i) + (omega * Dww) * invM;
      WZ(:,:,i) = WZ(:,:,i) + (omega * Dvw) * invM;
    end
  end
  [~, share] = ref_lik (Lacc, kind, shift);
  for i = 1:N
    if (share(i))
      r = 1.0 / Lacc(i);
      ZZ(:,:,i) = r * ZZ(:,:,i);
      WZ(:,:,i) = r * WZ(:,:,i);
    else
      ZZ(:,:,i) = 0;
      WZ(:,:,i) = 0;
    end
  end
  out = {ZZ, WZ};
end
