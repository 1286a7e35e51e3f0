function flush_stdout()
%FLUSH_STDOUT  Writes out what the host has buffered for standard output.
%   The modules write to the process's standard output directly; flushing
%   the host's buffer before and after a module call keeps the two in order.
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end
