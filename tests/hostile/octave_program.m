function p = octave_program ()
  % The octave-cli of the running Octave, for the campaign's child processes.
  p = fullfile (OCTAVE_HOME (), 'bin', 'octave-cli');
  if (~exist (p, 'file'))
    p = 'octave-cli';
  end
end
