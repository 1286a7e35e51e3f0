function stderr_bootstrap(which, B, seed, workers)
%STDERR_BOOTSTRAP  warpmc_stderr's standard errors against warpmc_bootstrap's.
%   STDERR_BOOTSTRAP(WHICH, B, SEED) simulates one data set from the model
%   WHICH of STDERR_COVERAGE ('base' or 'full'), fits it, and prints the
%   standard errors of S2X, S2Y, diag(Sw), diag(Se) and A from the
%   information (warpmc_stderr, 4 times the draws of STDERR_MODELS per
%   pair) and from B bootstrap refits, with their ratio (not part of the
%   tests: minutes). STDERR_BOOTSTRAP(..., WORKERS) runs the refits in
%   that many worker processes (warpmc_bootstrap's 'workers') [1].
if nargin < 4
    workers = 1;
end
warpmc_options('quiet', true);
warning('off', 'warpmc_stderr:information');
warning('off', 'warpmc_fit:Mmax');
[truth, M] = stderr_models(which);
form = rmfield(truth, {'MX', 'MY', 'Cx', 'Cy', 'S2X', 'S2Y', 'Sw', 'A', 'Se'});
randn('state', seed); rand('state', seed);
data = warpmc_simulate(truth, struct('S', linspace(0, 1, 15), 'T', linspace(0, 1, 15), 'N', 100));
fit = warpmc_fit(data, form, 'quiet', true, 'M0', 500, 'Mmax', 4000, 'maxiter', 40, 'stderr', false);
tic; fit = warpmc_stderr(fit, data, 'M', 4 * M); t1 = toc;
boot = warpmc_bootstrap(fit, data, B, 'seed', seed, 'workers', workers);
pick = @(s) [s.S2X, s.S2Y, diag(s.Sw)', diag(s.Se)', s.A(:)'];
a = pick(fit.se); b = pick(boot.se);
printf('%s: information (%.0f s) against %d bootstrap refits (%.0f s)\n', which, t1, B, boot.seconds);
printf('  estimate    %s\n', mat2str(pick(fit.model), 3));
printf('  information %s\n  bootstrap   %s\n  ratio       %s\n', mat2str(a, 3), mat2str(b, 3), mat2str(a ./ b, 3));
% The spread of the refits without those far off (a refit more than 5
% interquartile ranges from the median of an entry).
q = quantile(boot.theta, [0.25 0.5 0.75]);
far = any(abs(boot.theta - q(2, :)) > 5 * max(q(3, :) - q(1, :), eps), 2);
printf('  refits far off: %d of %d\n', sum(far), B);
if any(far)
    bs = unpack_se(std(boot.theta(~far, :), 0, 1)', fit);
    printf('  without them %s\n  ratio       %s\n', mat2str(pick(bs), 3), mat2str(a ./ pick(bs), 3));
end
printf('  MX, MY: median ratio %.3g (range %.3g to %.3g)\n', median(fit.se.MX ./ boot.se.MX), ...
    min([fit.se.MX ./ boot.se.MX; fit.se.MY ./ boot.se.MY]), max([fit.se.MX ./ boot.se.MX; fit.se.MY ./ boot.se.MY]));
save('-binary', sprintf('stderr_bootstrap_%s_%d.mat', which, seed), 'boot', 'a', 'b');
end

function s = unpack_se(v, fit)
% Standard deviations over the parameter vector in the shapes of fit.se.
at = @(n) v(strcmp(fit.names, n));
m = fit.model;
s.S2X = at('S2X'); s.S2Y = at('S2Y');
pe = size(m.Sw, 1); pw = size(m.Se, 1);
s.Sw = zeros(pe); s.A = zeros(pw, pe); s.Se = zeros(pw);
for j = 1:pe
    for k = 1:j
        s.Sw(j, k) = at(sprintf('Sw(%d,%d)', j, k)); s.Sw(k, j) = s.Sw(j, k);
    end
end
for r = 1:pw
    for c = 1:pe
        s.A(r, c) = at(sprintf('A(%d,%d)', r, c));
    end
    s.Se(r, r) = at(sprintf('Se(%d,%d)', r, r));
end
end
