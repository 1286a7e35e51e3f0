function fit = last_fit(what, fit)
%LAST_FIT  The fit of this session that ran last, finished or not.
%   LAST_FIT('set', FIT) keeps FIT; LAST_FIT('get') returns it ([] before
%   any fit). WARPMC_FIT keeps the fit so far at every iteration, so that
%   after Ctrl-C (which no catch can stop) WARPMC_FIT('last') still has it.
%   'clear functions' forgets it.
persistent kept
switch what
    case 'set'
        kept = fit;
    case 'get'
        fit = kept;
end
end
