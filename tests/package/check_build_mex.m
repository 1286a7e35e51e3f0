% matlab/build_mex.m run in Octave, where it builds with mkoctfile --mex from
% its own lists of sources: the folder it fills has the layout of the build's
% mex folder, and the modules in it give the golden results and their help.
here = fileparts (mfilename ('fullpath'));
root = fileparts (fileparts (here));
addpath (fullfile (root, 'matlab'));
out = tempname ();
confirm_recursive_rmdir (false);
cleanup = onCleanup (@() rmdir (out, 's'));
build_mex (out);
addpath (out);

titles = {'mcsums_full', 'MCSUMS_FULL  Monte Carlo E-step sums';
          'mcsums_base', 'MCSUMS_BASE  Monte Carlo E-step sums';
          'mcpercurve', 'MCPERCURVE  Per-curve weighted second moments'};
for k = 1:rows (titles)
  name = titles{k,1};
  if (~strcmp (which (name), fullfile (out, [name '.m'])))
    error ('%s is "%s", not the entry that build_mex wrote', name, which (name));
  end
  if (~exist (fullfile (out, 'private', [name '.mex']), 'file'))
    error ('%s: no compiled module in %s', name, fullfile (out, 'private'));
  end
  if (isempty (strfind (evalc (['help ' name]), titles{k,2})))
    error ('help %s does not show its documentation', name);
  end
end
for helper = {'mcsums_split', 'warpmc_options'}
  if (~strcmp (which (helper{1}), fullfile (out, [helper{1} '.m'])))
    error ('%s is "%s", not beside the modules', helper{1}, which (helper{1}));
  end
end

for name = warpmc_case ()
  c = warpmc_case (name{1});
  expect_golden (c, name{1});
end
