function skip_or_fail (what)
  % A part of a test that cannot run on this machine: a note on standard
  % error, kept for report_skipped to end the test as skipped once the
  % other parts have run; or, with WARPMC_NO_SKIP=1 in the environment (CI
  % sets it), a failure, so that nothing is left out quietly where
  % everything must run.
  if (strcmp (getenv ('WARPMC_NO_SKIP'), '1'))
    error ('%s, and WARPMC_NO_SKIP=1 allows no skipped part', what);
  end
  fprintf (stderr, 'SKIPPED: %s\n', what);
  skipped = {};
  if (isappdata (0, 'warpmc_skipped'))
    skipped = getappdata (0, 'warpmc_skipped');
  end
  setappdata (0, 'warpmc_skipped', [skipped, {what}]);
end
