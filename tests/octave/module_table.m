function t = module_table ()
  % The modules' table as the build writes it from the modules' own
  % (private/warpmc_module_table.m beside the compiled modules): for each
  % module .inputs, .outputs (names in order), .summed and .curvedim.
  here = pwd ();
  cd (fullfile (fileparts (which ('mcsums_full')), 'private'));
  unwind_protect
    t = warpmc_module_table ();
  unwind_protect_cleanup
    cd (here);
  end_unwind_protect
end
