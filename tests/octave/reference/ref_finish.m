function res = ref_finish (out, flag, lines, nout, message)
  % Hands back the outputs, plus the flag and the stdout lines when they are
  % asked for; without the flag output a failure raises the module's error.
  if (flag && nout <= numel (out))
    error (message);
  end
  res = [out, {flag, lines}];
  res = res(1:max (nout, 1));
end
