function stderr_coverage_report(files)
%STDERR_COVERAGE_REPORT  Coverage from the files of STDERR_COVERAGE.
%   STDERR_COVERAGE_REPORT(FILES): FILES is a cell of the files written by
%   runs of STDERR_COVERAGE on one model. Prints the number of
%   replications and, for S2X, S2Y, diag(Sw) and diag(Se): the coverage of
%   the intervals estimate +- 1.96 se (Wald) and estimate exp(+-1.96 se /
%   estimate) (log scale), each with its Monte Carlo standard error; the
%   mean standard error against the standard deviation of the estimates;
%   the bias in units of that deviation with its standard error; and the
%   root mean square of the Newton step to the maximum in units of the
%   standard error (about 0 when the fits end at a maximum).
%   Example, two runs of 55 replications at once:
%     stderr_coverage('base', 55, 1000, 'b1.mat')   % in one session
%     stderr_coverage('base', 55, 2000, 'b2.mat')   % in another
%     stderr_coverage_report({'b1.mat', 'b2.mat'})
E = [];
S = [];
D = [];
for k = 1:numel(files)
    x = load(files{k});
    E = [E; x.est(1:x.r, :)];
    S = [S; x.se(1:x.r, :)];
    if isfield(x, 'step')
        D = [D; x.step(1:x.r, :)];
    end
    t = x.t;
end
R = size(E, 1);
pct = @(c) mat2str(round(1000 * c) / 10);
mcse = @(c) mat2str(round(1000 * sqrt(c .* (1 - c) / R)) / 10);
wald = mean(abs(E - t) <= 1.96 * S, 1);
logs = mean(abs(log(E) - log(t)) <= 1.96 * S ./ E, 1);
fprintf('%d replications\n', R);
fprintf('  coverage, Wald       %s (Monte Carlo s.e. %s)\n', pct(wald), mcse(wald));
fprintf('  coverage, log scale  %s (Monte Carlo s.e. %s)\n', pct(logs), mcse(logs));
fprintf('  mean se     %s\n', mat2str(mean(S, 1), 3));
fprintf('  sd of est.  %s\n', mat2str(std(E, 0, 1), 3));
fprintf('  se / sd     %s\n', mat2str(mean(S, 1) ./ std(E, 0, 1), 3));
fprintf('  bias / sd   %s (s.e. %.2g)\n', mat2str((mean(E, 1) - t) ./ std(E, 0, 1), 2), 1 / sqrt(R));
if ~isempty(D)
    fprintf('  rms Newton step / se  %s\n', mat2str(sqrt(mean((D ./ max(S, realmin)).^2, 1)), 2));
end
end
