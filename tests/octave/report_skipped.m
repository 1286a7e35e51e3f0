function report_skipped ()
  % Run after a test script that passed: when a part of it was skipped
  % (skip_or_fail), exits with status 77, which the test runner counts as a
  % skipped test rather than a passed one.
  if (isappdata (0, 'warpmc_skipped'))
    skipped = getappdata (0, 'warpmc_skipped');
    fprintf (stderr, 'the test passed, but %d part(s) were skipped:\n', numel (skipped));
    fprintf (stderr, '  %s\n', skipped{:});
    fflush (stderr);
    exit (77);
  end
end
