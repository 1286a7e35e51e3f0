function stderr_bootstrap(which, B, seed)
%STDERR_BOOTSTRAP  warpmc_stderr's standard errors against warpmc_bootstrap's.
%   STDERR_BOOTSTRAP(WHICH, B, SEED) simulates one data set from the model
%   WHICH of STDERR_COVERAGE ('base' or 'full'), fits it, and prints the
%   standard errors of S2X, S2Y, diag(Sw), diag(Se) and A from the
%   information (warpmc_stderr, 4000 draws per pair) and from B bootstrap
%   refits, with their ratio (not part of the tests: minutes).
warpmc_options('quiet', true);
warning('off', 'warpmc_stderr:information');
[truth, M] = stderr_models(which);
form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
randn('state', seed); rand('state', seed);
data = warpmc_simulate(truth, struct('S', linspace(0, 1, 15), 'T', linspace(0, 1, 15), 'N', 100));
fit = warpmc_fit(data, form, 'quiet', true, 'M0', 500, 'Mmax', 4000, 'maxiter', 40, 'stderr', false);
tic; fit = warpmc_stderr(fit, data, 'M', 4 * M); t1 = toc;
boot = warpmc_bootstrap(fit, data, B, 'seed', seed);
pick = @(s) [s.S2X, s.S2Y, diag(s.Sw)', diag(s.Se)', s.A(:)'];
a = pick(fit.se); b = pick(boot.se);
printf('%s: information (%.0f s) against %d bootstrap refits (%.0f s)\n', which, t1, B, boot.seconds);
printf('  information %s\n  bootstrap   %s\n  ratio       %s\n', mat2str(a, 3), mat2str(b, 3), mat2str(a ./ b, 3));
printf('  MX, MY: median ratio %.3g (range %.3g to %.3g)\n', median(fit.se.MX ./ boot.se.MX), ...
    min([fit.se.MX ./ boot.se.MX; fit.se.MY ./ boot.se.MY]), max([fit.se.MX ./ boot.se.MX; fit.se.MY ./ boot.se.MY]));
end
