function expect_aggregated_same (want, module, args, nout, what)
  % expect_aggregated_same (WANT, MODULE, ARGS, NOUT, WHAT) calls MODULE on
  % ARGS for NOUT outputs in the aggregated summation mode and fails unless
  % it gives WANT, the exact mode's outputs, bit for bit; WHAT names the
  % inputs in the message.  The options are reset afterwards.
  warpmc_options ('sums', 'aggregated');
  got = call_module (module, args, nout);
  warpmc_options ('reset');
  if (~isequaln (got, want))
    error ('%s: %s in the aggregated mode differ from the exact mode', module, what);
  end
end
