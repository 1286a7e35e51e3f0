function [p, S, M, trace, done] = resume_from(start, S, M, trace, opts)
%RESUME_FROM  Where the EM starts from the option 'start'.
%   A model starts a fresh EM at it. A fit of WARPMC_FIT (a structure with
%   the field model) starts at its model; a fit with the same draws and
%   pairs resumes its own EM: the next E-step's number of draws and the
%   proposals of its last E-step (START.resume), and its trace goes on (DONE,
%   the EM iterations it had done). The stop rule's counts start afresh.
done = 0;
if ~(isstruct(start) && isfield(start, 'model'))
    p = start;
    return;
end
p = start.model;
if ~isfield(start, 'resume') || isempty(start.resume) || ~isfield(start, 'draws') || ...
        ~strcmp(start.draws, opts.draws) || start.resume.sampler.N ~= S.N
    return;
end
S = start.resume.sampler;
M = min(max(start.resume.M, opts.M0), 10 * opts.Mmax);
if isfield(start, 'trace') && isequal(sort(fieldnames(start.trace)), sort(fieldnames(trace)))
    trace = start.trace;
    done = start.iterations;
end
end
