% A first look at the modules: one Monte Carlo E-step on a small stored case.
here = fileparts (mfilename ('fullpath'));
s = load (fullfile (here, '..', 'tests', 'data', 'typical.mat'));
out = cell (1, 17);
[out{:}] = mcsums_full (s.in_full{:});
printf ('\nMonte Carlo likelihood of each curve pair:\n');
printf ('  %.6g\n', out{15});
printf ('Posterior means of the X random effect (one row per curve):\n');
disp (out{16});
