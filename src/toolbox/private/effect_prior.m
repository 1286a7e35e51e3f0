function q = effect_prior(model, z)
%EFFECT_PRIOR  The prior of a pair's random effects (w, v) at a model's parameters.
%   Q = EFFECT_PRIOR(MODEL, Z), Z the sizes of CHECK_MODEL. Q holds the means
%   muw, muv, the lower Cholesky factors sqSw of Sw and sqSe of Se, and A:
%   w = muw + sqSw e1, v = muv + A (w - muw) + sqSe e2 with standard normal
%   e1, e2, the form in which the modules turn innovations into effects.
q.muw = z.muw;
q.muv = z.muv;
q.sqSw = chol(model.Sw)';
q.sqSe = chol(model.Se)';
q.A = model.A;
q.pe = z.pe;
q.pw = z.pw;
end
