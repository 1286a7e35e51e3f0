% The fit with adaptive draws (its default):
% - options outside their ranges are refused, naming the range;
% - the stop reasons: converged by the rule; held back while pairs have
%   fewer effective draws than 'ess_floor'; a failed step returns the fit so
%   far with the reason and what to change; draws whose knots the modules
%   would refuse do not end a fit;
% - on data simulated from the model, the posterior intervals Ew +- 2 sd
%   cover the true effects about as often as they should, and the noise
%   variances come close to the complete-data estimates.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples'));
warpmc_options ('quiet', true);
form = struct ('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
               'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 0);
truth = form;
truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
truth.Cx = [0 0.5 0.5 0 0 0 0]'; truth.Cy = zeros (7, 0);
truth.S2X = 0.02; truth.S2Y = 0.02;
truth.Sw = [1 0; 0 0.1]; truth.A = [0 0.7]; truth.Se = 0.05;
randn ('state', 2); rand ('state', 2);
data = warpmc_simulate (truth, struct ('S', linspace (0, 1, 15), 'T', linspace (0, 1, 15), 'N', 40));

% Options outside their ranges.
bad = {'alpha', 2, 'alpha.*in \(0, 0.5\)'; 'growth', 0, 'growth.*> 0'; 'growth', -1, 'growth.*> 0';
       'warp_sd', -1, 'warp_sd.*> 0'; 'defensive', 1, 'defensive.*\[0, 1\)'; 'M0', 0.5, 'M0.*whole number';
       'Mmax', 50, 'Mmax.*at least M0 = 100'; 'draws', 'mcmc', 'draws.*''adaptive'' or ''prior'''};
for k = 1:rows (bad)
  try
    warpmc_fit (data, form, bad{k, 1}, bad{k, 2});
    error ('option %s = %s was accepted', bad{k, 1}, num2str (bad{k, 2}));
  catch err
    assert (~isempty (regexp (err.message, ['warpmc_fit: option ''' bad{k, 3}], 'once')), ...
            'option %s: message "%s"', bad{k, 1}, err.message);
  end
end

% Converged by the rule, with weights that support it.
fit = warpmc_fit (data, form, 'quiet', true, 'stderr', false);
assert (fit.converged && any (strcmp (fit.reason, {'stable', 'Mmax'})), fit.stop);
assert (strcmp (fit.draws, 'adaptive'));
assert (median (fit.ess_ratio) > 0.3 && all (fit.ess >= 10));
assert (fit.loglik_se <= 0.5 + 1e-12, 'last E-step s.e. %g', fit.loglik_se);
assert (fit.M_last >= fit.trace.M(end) && numel (fit.loglik_pair) == 40);
assert (sum (strcmp (fit.trace.stage, 'full')) == fit.iterations);
assert (size (fit.proposal.mean), [3 40]);

% Held back: with a floor of effective draws no pair reaches, the fit runs
% to maxiter and says why (a tolerance that the log likelihood's change
% meets at once, so that it settles whatever the speed of the EM).
held = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'ess_floor', 1e9, 'maxiter', 25, 'tol', 5);
assert (~held.converged && held.iterations == 25, held.stop);
assert (~isempty (strfind (held.stop, 'have fewer than 1e+09 effective draws (ess_floor)')), held.stop);

% A warping prior so wide that every draw puts a knot on a range end: the
% fit ends in its first M-step, returns what it has and names warp_sd.
lost = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'warp_sd', 1e6);
assert (~lost.converged && strncmp (lost.stop, 'failed in the M-step of base iteration 1', 40), lost.stop);
assert (~isempty (strfind (lost.stop, 'lower ''warp_sd''')) && isfield (lost, 'error'));
assert (isequal (lost.model.Sw, 1e12 * eye (1)) && lost.trace.refused(end) > 0);
% A wide one with some refused draws (a coordinate of -37 puts a knot on 1,
% some 0.7% of the first draws) fits to the end.
wide = warpmc_fit (data, form, 'quiet', true, 'stderr', false, 'warp_sd', 15);
assert (sum (wide.trace.refused) > 0 && isfinite (wide.loglik) && ~isfield (wide, 'error'), wide.stop);

% Coverage and noise variances on data simulated from the demo's model:
% 150 pairs of 20 points.
randn ('state', 5); rand ('state', 5);
[truth, design] = mcem_truth (20, 20, 150);
data = warpmc_simulate (truth, design);
form = rmfield (truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
fit = warpmc_fit (data, form, 'quiet', true, 'stderr', false);
assert (fit.converged, fit.stop);
psd = @(C) sqrt (max (0, reshape (C(repmat (logical (eye (rows (C))), [1 1 size(C, 3)])), rows (C), [])'));
inside = abs ([data.W - fit.Ew, data.V - fit.Ev]) <= 2 * [psd(fit.covW), psd(fit.covV)];
% 900 effects at a nominal 95.4%: the binomial error alone is 0.7%.
assert (mean (inside(:)) > 0.9 && mean (inside(:)) < 0.985, 'coverage %s', mat2str (mean (inside), 3));
q = mcem_complete_fit (data, form);
for f = {'S2X', 'S2Y'}
  assert (abs (fit.model.(f{1}) / q.(f{1}) - 1) < 0.05, '%s %.5f, complete data %.5f', f{1}, fit.model.(f{1}), q.(f{1}));
end
