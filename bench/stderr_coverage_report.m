function stderr_coverage_report(files)
%STDERR_COVERAGE_REPORT  Coverage from the files of STDERR_COVERAGE.
%   STDERR_COVERAGE_REPORT(FILES): FILES is a cell of the files written by
%   runs of STDERR_COVERAGE on one model. Prints the number of
%   replications, the coverage of estimate +- 1.96 se for S2X, S2Y,
%   diag(Sw) and diag(Se), the mean standard error against the standard
%   deviation of the estimates, and the bias in units of that deviation.
%   Example, two runs of 55 replications at once:
%     stderr_coverage('base', 55, 1000, 'b1.mat')   % in one session
%     stderr_coverage('base', 55, 2000, 'b2.mat')   % in another
%     stderr_coverage_report({'b1.mat', 'b2.mat'})
E = [];
S = [];
for k = 1:numel(files)
    x = load(files{k});
    E = [E; x.est(1:x.r, :)];
    S = [S; x.se(1:x.r, :)];
    t = x.t;
end
R = size(E, 1);
fprintf('%d replications (Monte Carlo error of a coverage near 95%%: %.1f points)\n', R, 100 * sqrt(0.95 * 0.05 / R));
fprintf('  coverage    %s\n', mat2str(round(1000 * mean(abs(E - t) <= 1.96 * S, 1)) / 10));
fprintf('  mean se     %s\n', mat2str(mean(S, 1), 3));
fprintf('  sd of est.  %s\n', mat2str(std(E, 0, 1), 3));
fprintf('  bias / sd   %s\n', mat2str((mean(E, 1) - t) ./ std(E, 0, 1), 2));
end
