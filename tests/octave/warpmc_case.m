function c = warpmc_case (name)
  % c = warpmc_case (NAME) loads the golden case NAME (in_full, out_full,
  % in_base, out_base, in_percurve, out_percurve, stdout_full).
  % names = warpmc_case () lists the golden cases.
  % The folder is WARPMC_TEST_DATA, or tests/data beside this file.
  folder = getenv ('WARPMC_TEST_DATA');
  if (isempty (folder))
    folder = fullfile (fileparts (mfilename ('fullpath')), '..', 'data');
  end
  if (nargin == 0)
    files = dir (fullfile (folder, '*.mat'));
    if (isempty (files))
      error ('no golden cases in %s', folder);
    end
    c = cellfun (@(f) f(1:end-4), {files.name}, 'UniformOutput', false);
  else
    c = load (fullfile (folder, [name '.mat']));
  end
end
