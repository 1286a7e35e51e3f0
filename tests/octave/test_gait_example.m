% The gait example (examples/gait_demo.m) runs from the project's own copy
% of the data, and its numbers agree loosely with what the classic analyses
% of these data report: the knee's mean curve has two peaks (loading
% response early in stance, the large one in swing), the hip's one trough
% near the end of stance; registration lowers the pointwise variance on the
% swing phase; the amplitude components are worth their parameters. The
% margins are wide (the fit is a Monte Carlo EM): they catch a swapped axis,
% a wrong file, a broken registration or a lost component, not drift.
examples = fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'examples');
addpath (examples);
figdir = tempname ();
gait_demo;
check = @(ok, varargin) assert (ok, varargin{:});
check (isequal (size (data.X), [39 20]) && isequal (size (data.Y), [39 20]), 'data size');
check (abs (mean (data.Y(:)) - 31) < 5 && abs (mean (data.X(:)) - 28) < 5, ...
       'mean angles %.1f (hip) and %.1f (knee)', mean (data.X(:)), mean (data.Y(:)));
check (numel (peaks) == 2, 'knee mean curve with %d peaks', numel (peaks));
check (b.t(peaks(1)) > 0.05 && b.t(peaks(1)) < 0.3 && b.t(peaks(2)) > 0.6 && b.t(peaks(2)) < 0.85, ...
       'knee peaks at %s', mat2str (b.t(peaks)', 2));
check (knee(peaks(2)) > 60 && knee(peaks(1)) < 40, 'knee peak heights %s', mat2str (knee(peaks)', 3));
hip = b.MX.value;
inner = find (hip(2:end-1) < hip(1:end-2) & hip(2:end-1) <= hip(3:end)) + 1;
check (numel (inner) == 1 && b.s(inner) > 0.4 && b.s(inner) < 0.65, 'hip troughs at %s', mat2str (b.s(inner)', 2));
check (all (v_reg < 0.8 * v_raw), 'swing variance %s raw, %s registered', mat2str (v_raw, 3), mat2str (v_reg, 3));
check (fit1.aic < fit0.aic - 100 && fit1.bic < fit0.bic - 100, 'AIC %g, %g', fit0.aic, fit1.aic);
check (fit0.nparams == 31 && fit1.nparams == 58, 'parameters %d, %d', fit0.nparams, fit1.nparams);
check (fit1.model.S2X > 4 && fit1.model.S2X < 15 && fit1.model.S2Y > 8 && fit1.model.S2Y < 25, ...
       'noise variances %g, %g', fit1.model.S2X, fit1.model.S2Y);
check (fit1.se.S2X > 0.05 * fit1.model.S2X && fit1.se.S2X < 0.3 * fit1.model.S2X, 'se of S2X %g', fit1.se.S2X);
for f = files
  d = dir (f{1});
  check (numel (d) == 1 && d.bytes > 10000, 'figure %s', f{1});
end
confirm_recursive_rmdir (false);
rmdir (figdir, 's');
