% After pkg install (test_package.sh): pkg load warpmc makes the package's
% own files answer, the three modules give the golden results, help shows
% their documentation, mcsums_split works from the package, and pkg unload
% takes it all away again.
pkg load warpmc
prefix = getenv ('WARPMC_PACKAGE_PREFIX');
titles = {'mcsums_full', 'MCSUMS_FULL  Monte Carlo E-step sums for warped curve pairs with amplitude';
          'mcsums_base', 'MCSUMS_BASE  Monte Carlo E-step sums for warped curve pairs, no amplitude';
          'mcpercurve', 'MCPERCURVE  Per-curve weighted second moments';
          'mcsums_split', 'MCSUMS_SPLIT  Run MCSUMS_FULL, MCSUMS_BASE or MCPERCURVE on chunks';
          'warpmc_options', 'WARPMC_OPTIONS  Settings of the modules'};
for k = 1:rows (titles)
  name = titles{k,1};
  file = which (name);
  if (~strncmp (file, prefix, numel (prefix)))
    error ('%s is "%s", not a file of the package in %s', name, file, prefix);
  end
  text = evalc (['help ' name]);
  if (isempty (strfind (text, titles{k,2})))
    error ('help %s does not show its documentation:\n%s', name, text);
  end
end
for name = {'mcsums_full', 'mcsums_base', 'mcpercurve'}
  if (~exist (fullfile (fileparts (which (name{1})), 'private', [name{1} '.mex']), 'file'))
    error ('%s: no compiled module in the private folder beside it', name{1});
  end
end

c = warpmc_case ('typical');
expect_golden (c, 'package');

want = call_module ('mcsums_full', c.in_full);
got = cell (1, 17);
[got{:}] = mcsums_split ('mcsums_full', c.in_full, 'Backend', 'sequential', 'Chunks', 3);
expect_close (got(1:14), want(1:14), 1e-12, 'package, mcsums_split');
if (~isequal (got(15:17), want(15:17)))
  error ('package, mcsums_split: per-curve outputs differ from one call');
end

% The fit's functions, with what their help points at (doc/model.md and
% examples/mcem_demo.m in the package's folder), and their own test blocks
% (pkg test warpmc: every block must pass).
folder = fileparts (which ('warpmc_fit'));
if (~strncmp (folder, prefix, numel (prefix)))
  error ('warpmc_fit is in "%s", not in the package in %s', folder, prefix);
end
for f = {fullfile('doc', 'model.md'), fullfile('examples', 'mcem_demo.m')}
  if (~exist (fullfile (folder, f{1}), 'file'))
    error ('the package has no %s in %s', f{1}, folder);
  end
end
warning ('off', 'Octave:gnuplot-graphics');
graphics_toolkit ('gnuplot');
summary = evalc ('pkg test warpmc');
if (isempty (regexp (summary, 'PASS\s+\d+', 'once')) || ~isempty (regexp (summary, 'FAIL\s+[1-9]', 'once')))
  error ('pkg test warpmc:\n%s', summary);
end
% Among them those of mcsums_split and warpmc_options.
for name = {'mcsums_split', 'warpmc_options', 'warpmc_fit'}
  if (isempty (regexpi (summary, [name{1} '\.m[ .]+pass\s+[1-9]'], 'once')))
    error ('pkg test warpmc ran no blocks of %s:\n%s', name{1}, summary);
  end
end

% The INDEX: pkg describe shows the functions by category.
d = pkg ('describe', '-verbose', 'warpmc');
cats = cellfun (@(c) c.category, d{1}.provides, 'UniformOutput', false);
if (~any (strcmp (cats, 'Fitting')) || ~any (cellfun (@(c) any (strcmp (c.functions, 'mcsums_split')), d{1}.provides)))
  error ('pkg describe warpmc does not show the INDEX''s categories: %s', strjoin (cats, ', '));
end

pkg unload warpmc
if (~isempty (which ('mcsums_full')))
  error ('after pkg unload, mcsums_full is still %s', which ('mcsums_full'));
end
