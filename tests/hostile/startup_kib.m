function kib = startup_kib (program)
  % The address space (KiB) that a child octave-cli maps once started, in
  % this environment: what an address-space limit of a child must leave it
  % beyond the room its test means to give.  It differs with the BLAS
  % (multithreaded OpenBLAS maps about 2 GiB at start on 15 cores) and the
  % machine.  PROGRAM is the octave-cli to start (default: octave_program ()).
  if (nargin < 1)
    program = octave_program ();
  end
  probe = ['t = fileread (''/proc/self/status''); ' ...
           'printf (''%d\n'', sscanf (t(strfind (t, ''VmSize:'') + 7:end), ''%d'', 1));'];
  [status, out] = system (sprintf ('"%s" --no-history --norc --quiet --eval "%s"', program, probe));
  kib = str2double (strtrim (out));
  if (status ~= 0 || ~(kib > 0))
    error ('startup_kib: the child did not report its address space (status %d): %s', status, out);
  end
end
