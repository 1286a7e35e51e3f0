function [guard, session] = fit_session(opts)
%FIT_SESSION  What a fit sets up for its own length: quiet modules, its
%   progress line and the seed of its draws.
%   [GUARD, SESSION] = FIT_SESSION(OPTS). Unless OPTS.module_lines, the
%   modules are quiet (WARPMC_QUIET = 1) and their own progress lines off
%   (WARPMC_PROGRESS = off) while GUARD lives; GUARD is an onCleanup object
%   that restores both variables, and the warping inverse (WARPMC_INVERSE),
%   which the fit may change, as they were (unset when they were unset)
%   when the fit returns, fails or is interrupted. SESSION holds:
%    seed      the seed of the fit's draws: OPTS.seed when given (randn's
%              state is set from it), otherwise randn's state as the fit
%              found it, so that 'seed', SESSION.seed reproduces the draws
%    progress  whether the fit writes its own progress line: OPTS.progress,
%              or when that is empty, whether the modules' progress
%              setting was on
%    t0        the fit's clock (tic)
names = {'WARPMC_QUIET', 'WARPMC_PROGRESS', 'WARPMC_INVERSE'};
before = cellfun(@getenv, names, 'UniformOutput', false);
progress_setting = before{2};
if isempty(opts.progress)
    session.progress = ~isempty(progress_setting) && ~strcmpi(strtrim(progress_setting), 'off');
else
    session.progress = logical(opts.progress);
end
if ~opts.module_lines
    setenv('WARPMC_QUIET', '1');
    setenv('WARPMC_PROGRESS', 'off');
end
guard = onCleanup(@() restore(names, before));
if isempty(opts.seed)
    session.seed = randn('state');
else
    randn('state', opts.seed);
    session.seed = opts.seed;
end
session.t0 = tic;
end

function restore(names, values)
for k = 1:numel(names)
    if isempty(values{k}) && exist('unsetenv', 'builtin')
        unsetenv(names{k});
    else
        setenv(names{k}, values{k});
    end
end
end
