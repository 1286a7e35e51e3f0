function mcem_flush()
%MCEM_FLUSH  Flush the host's standard output.
%   The modules write their lines straight to the process's standard output;
%   flushing what the host has buffered before each call keeps the two kinds
%   of output in order, a whole line at a time.  Nothing to do in MATLAB.
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end
