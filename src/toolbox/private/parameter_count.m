function n = parameter_count(z)
%PARAMETER_COUNT  Free parameters of a model with the sizes Z of CHECK_MODEL.
%   N = PARAMETER_COUNT(Z): the spline coefficients of the mean curves and
%   components, QX (1 + KX) + QT (1 + KY), the two noise variances, the
%   pe (pe + 1) / 2 entries of Sw, the pw x pe of A and the pw of the
%   diagonal Se, less what the likelihood cannot tell apart: the X scores
%   with their components are determined up to an invertible KX x KX
%   transform (KX^2), the Y scores up to the KY (KY + 1) / 2 transforms that
%   keep Se diagonal.
n = z.QX * (1 + z.KX) + z.QT * (1 + z.KY) + 2 + z.pe * (z.pe + 1) / 2 + z.pw * z.pe + z.pw ...
    - z.KX^2 - z.KY * (z.KY + 1) / 2;
end
