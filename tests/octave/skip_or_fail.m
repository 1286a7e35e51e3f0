function skip_or_fail (what)
  % A part of a test that cannot run on this machine: a note on standard
  % error, or, with WARPMC_NO_SKIP=1 in the environment (CI sets it), a
  % failure, so that nothing is left out quietly where everything must run.
  if (strcmp (getenv ('WARPMC_NO_SKIP'), '1'))
    error ('%s, and WARPMC_NO_SKIP=1 allows no skipped part', what);
  end
  fprintf (stderr, 'SKIPPED: %s\n', what);
end
