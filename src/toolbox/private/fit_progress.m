function fit_progress(session, text)
%FIT_PROGRESS  The fit's one progress line on standard error, rewritten in
%   place: TEXT with the seconds since the fit began; TEXT [] ends the line.
if ~session.progress
    return;
end
if isempty(text)
    fprintf(2, '\n');
else
    line = sprintf('warpmc_fit: %s, %.0f s', text, toc(session.t0));
    fprintf(2, '\r%-79s', line);
end
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stderr);
end
end
