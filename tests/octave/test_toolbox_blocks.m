% The %!test and %!error blocks of every public toolbox function (the
% warpmc functions and mcsums_split in the build's mex folder), as
% `pkg test warpmc` runs them in the package. Each of them has blocks.
folder = fileparts (which ('warpmc_fit'));
assert (~isempty (folder), 'warpmc_fit is not on the path');
files = [dir(fullfile (folder, 'warpmc_*.m')); dir(fullfile (folder, 'mcsums_split.m'))];
assert (numel (files) >= 8, 'only %d warpmc functions in %s', numel (files), folder);
warning ('off', 'Octave:gnuplot-graphics');
graphics_toolkit ('gnuplot');
failed = {};
for k = 1:numel (files)
  name = files(k).name(1:end-2);
  [n, total] = test (name, 'quiet', stdout);
  printf ('%-20s %d of %d passed\n', name, n, total);
  if (n < total || total == 0)
    failed{end+1} = name;
  end
end
assert (isempty (failed), 'failing or missing blocks in %s', strjoin (failed, ', '));
