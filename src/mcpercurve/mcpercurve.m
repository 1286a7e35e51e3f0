function varargout = mcpercurve(varargin)
%MCPERCURVE  Per-curve weighted second moments of warped-curve random effects.
%
%  [ZZmc, WZmc] = mcpercurve(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
%                            Zmc, Wmc, MX, MY, Cx, Cy, S2X, S2Y, TAUX0, TAUY0)
%
%  The model is that of MCSUMS_FULL, but the draws are the random effects
%  themselves: column m of Zmc is a draw of w (pe = KX + JX entries: amplitude
%  scores, then warping coordinates) and column m of Wmc a draw of v
%  (pw = KY + JY). Each draw is weighted for curve i by the likelihood of curve
%  pair i, and each curve gets its own weighted moments:
%    ZZmc(:,:,i) = Ei[(w - muw)(w - muw)'],   WZmc(:,:,i) = Ei[(v - muv)(w - muw)'],
%  muw = [zeros(KX,1); Jupp coordinates of TAUX0], muv likewise. Slices of
%  ZZmc are symmetric; WZmc is pw x pe x N (rows follow v, columns w). Use
%  them for per-curve posterior covariances, standard errors or diagnostics.
%
%  Inputs (real double arrays; "vector" means a row or a column):
%    S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, MX, MY, Cx, Cy, S2X, S2Y,
%    TAUX0, TAUY0  as for MCSUMS_FULL.
%    Zmc       pe x M draws of w;   Wmc  pw x M draws of v.
%
%  Outputs:
%    ZZmc      pe x pe x N
%    WZmc      pw x pe x N
%  A curve with no weight at all gets zero slices; weights that underflow or
%  overflow on the linear scale are taken on the log scale (see MCSUMS_FULL).
%
%  Standard output: two lines holding 0 per draw; one line for a failed knot
%  check, which ends the call with "COMPV is returning an error flag.".
%
%  Errors: "20 inputs required.", "2 outputs required.", the shape checks of
%  MCSUMS_FULL for the inputs this module takes, with "#Cols(Zmc) must be =
%  #cols(Wmc)."; then a non-double input, a spline order of 0, rows(Zmc) ~=
%  KX + JX or rows(Wmc) ~= KY + JY, a variance that is not a positive finite
%  number.
%
%  Threads: every hardware thread, or WARPMC_NUM_THREADS; results do not
%  depend on the number.
%
%  Example: posterior covariances of w from draws of an importance proposal:
%    [ZZ, WZ] = mcpercurve(S, T, X, Y, RNGS, RNGT, NKSV, NKTV, ORSV, ORTV, ...
%                          Zmc, Wmc, MX, MY, Cx, Cy, S2X, S2Y, TAUX0, TAUY0);
%    sd1 = sqrt(squeeze(ZZ(1,1,:)));   % per-curve spread of the first score
%
%  See also MCSUMS_FULL, MCSUMS_BASE.

% The compiled module lives in private/, where this name resolves to it.
[varargout{1:nargout}] = mcpercurve(varargin{:});
end
