function expect_error (fn, expected, label)
  % Calls FN () and fails unless it raises an error whose message is EXPECTED,
  % possibly after the calling function's name and ': ' (Octave's prefix for
  % errors raised by a compiled module).
  raised = false;
  try
    fn ();
  catch err
    raised = true;
    msg = regexprep (err.message, '^[A-Za-z]\w*: ', '', 'once');
  end
  if (~raised)
    error ('%s: no error raised, expected "%s"', label, expected);
  end
  if (~strcmp (msg, expected))
    error ('%s: message "%s", expected "%s"', label, msg, expected);
  end
end
