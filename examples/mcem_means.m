function [muw, muv] = mcem_means(design)
%MCEM_MEANS  Means of the random effects: zero scores, reference knots.
%   [MUW, MUV] = MCEM_MEANS(DESIGN): MUW = [zeros(KX,1); Jupp coordinates of
%   TAUX0] and MUV = [zeros(KY,1); Jupp coordinates of TAUY0], columns.
muw = [zeros(design.KX, 1); mcem_jupp(design.TAUX0, design.RNGS, 'direct')];
muv = [zeros(design.KY, 1); mcem_jupp(design.TAUY0, design.RNGT, 'direct')];
end
