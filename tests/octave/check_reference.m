% Checks the plain Octave reference computation of the three modules against
% the golden cases in tests/data, and its failure reporting on a few broken
% inputs.  Prints one PASS/FAIL line per case; exits with status 1 on any
% failure.
%
%   octave-cli --no-history tests/octave/check_reference.m
%
% The per-curve outputs are compared curve by curve (expect_close).

1;

function [ok, why] = close_to (got, want, tol, label, module)
  % expect_close with the module's layout (the per-curve outputs curve by
  % curve), as a result instead of an error
  ok = true; why = '';
  try
    expect_close (got, want, tol, label, module);
  catch e
    ok = false; why = e.message;
  end
end

function ok = report (name, ok, why)
  if (ok)
    printf ('PASS  %-34s\n', name);
  else
    printf ('FAIL  %-34s %s\n', name, why);
  end
end

function lines = trimmed (lines)
  lines = cellfun (@strtrim, lines, 'UniformOutput', false);
end

here = fileparts (mfilename ('fullpath'));
addpath (here, fullfile (here, 'reference'));
tol = 1e-12;
allok = true;

% golden cases: every output of the three modules, and the stdout lines
files = dir (fullfile (here, '..', 'data', '*.mat'));
if (isempty (files))
  printf ('FAIL  no golden cases found\n');
  exit (1);
end
for f = files'
  c = load (fullfile (f.folder, f.name));
  [~, name] = fileparts (f.name);

  o = cell (1, 19);
  [o{:}] = ref_mcsums_full (c.in_full{:});
  [ok, why] = close_to (o(1:17), c.out_full, tol, name, 'mcsums_full');
  if (ok && o{18} ~= 0)
    ok = false; why = 'failure flag set';
  end
  if (ok && isfield (c, 'stdout_full') && ~isequal (trimmed (o{19}), trimmed (c.stdout_full)))
    ok = false; why = 'stdout lines differ';
  end
  allok = report ([name ' mcsums_full'], ok, why) && allok;

  o = cell (1, 13);
  [o{:}] = ref_mcsums_base (c.in_base{:});
  [ok, why] = close_to (o(1:12), c.out_base, tol, name, 'mcsums_base');
  if (ok && o{13} ~= 0)
    ok = false; why = 'failure flag set';
  end
  allok = report ([name ' mcsums_base'], ok, why) && allok;

  o = cell (1, 3);
  [o{:}] = ref_mcpercurve (c.in_percurve{:});
  [ok, why] = close_to (o(1:2), c.out_percurve, tol, name, 'mcpercurve');
  if (ok && o{3} ~= 0)
    ok = false; why = 'failure flag set';
  end
  allok = report ([name ' mcpercurve'], ok, why) && allok;
end

% failures: the routine's line is the last one written, and without the flag
% output the module's error is raised
c = load (fullfile (here, '..', 'data', 'typical.mat'));
fails = {
  % case name, input to break, how, expected last line
  'decreasing reference knots', 25, @(x) x(end:-1:1), ' Knot sequence is not nondecreasing in JUPP'
  'draw knots past the range',  11, @(x) [x(:,1:2), 1e3 * ones(rows (x), 1), x(:,4:end)], ' Knots outside range in HWARPINV'
};
mods = {
  'mcsums_full', @ref_mcsums_full, 17, c.in_full,     [25 11], 'COMPSUMS is returning an error flag.'
  'mcsums_base', @ref_mcsums_base, 12, c.in_base,     [23 11], 'COMPSUMS0 is returning an error flag.'
  'mcpercurve',  @ref_mcpercurve,   2, c.in_percurve, [19 11], 'COMPV is returning an error flag.'
};
for r = 1:rows (fails)
  for q = 1:rows (mods)
    args = mods{q,4};
    idx = mods{q,5}(r);
    args{idx} = fails{r,3}(args{idx});
    nout = mods{q,3};
    o = cell (1, nout + 2);
    [o{:}] = mods{q,2}(args{:});
    ok = o{nout+1} == 1 && ~isempty (o{nout+2}) && strcmp (o{nout+2}{end}, fails{r,4});
    why = 'no flag or wrong last line';
    if (ok)
      try
        o = cell (1, nout);
        [o{:}] = mods{q,2}(args{:});
        ok = false; why = 'no error raised';
      catch err
        ok = strcmp (err.message, mods{q,6});
        why = ['wrong message: ' err.message];
      end
    end
    allok = report ([fails{r,1} ' ' mods{q,1}], ok, why) && allok;
  end
end

% weight rule, on typical's curves plus one added curve (a copy of curve 1
% changed as the table says); the first curves' results never change:
% - an Inf at a kept grid point: log-weights all -Inf, the curve is left out
%   (Lik 2^-52, zero rows and slices, no share: the sums are unchanged);
% - values 10 above curve 1: every linear-scale weight underflows, so the
%   curve is weighted on the log scale (Lik 2^-52, finite nonzero rows);
% - a NaN at a kept grid point: NaN data, spreading into its results and sums.
k = find (c.in_full{1} >= c.in_full{5}(1) & c.in_full{1} <= c.in_full{5}(2), 1);
added = {
  'curve left out (Inf data)', @(x) [x(1:k-1), Inf, x(k+1:end)], 'out'
  'far curve on the log scale', @(x) x + 10,                      'log'
  'NaN data spreads',           @(x) [x(1:k-1), NaN, x(k+1:end)], 'nan'
};
lik = {15, 10, []};              % index of Lik among each module's outputs
rowsout = {[16 17], [11 12], []};
for a = 1:rows (added)
  for q = 1:rows (mods)
    args = mods{q,4};
    args{11} = args{11}(:,1:5);  % a few draws are enough here
    args{12} = args{12}(:,1:5);
    nout = mods{q,3};
    base = cell (1, nout);
    [base{:}] = mods{q,2}(args{:});
    args{3}(end+1,:) = added{a,2}(args{3}(1,:));
    args{4}(end+1,:) = args{4}(1,:);
    n = rows (args{3});
    o = cell (1, nout);
    [o{:}] = mods{q,2}(args{:});
    if (nout == 2)
      ok = isequal (o{1}(:,:,1:n-1), base{1}) && isequal (o{2}(:,:,1:n-1), base{2});
      new = [o{1}(:,:,n)(:); o{2}(:,:,n)(:)];
      newlik = [];               % mcpercurve does not return Lik
    else
      ok = isequal (o{lik{q}}(1:n-1), base{lik{q}});
      for r = rowsout{q}
        ok = ok && isequal (o{r}(1:n-1,:), base{r});
      end
      new = [o{rowsout{q}(1)}(n,:), o{rowsout{q}(2)}(n,:)]';
      newlik = o{lik{q}}(n);
      sums = setdiff (1:nout, [lik{q}, rowsout{q}]);
    end
    switch (added{a,3})
      case 'out'
        ok = ok && all (newlik == 2^-52) && all (new == 0);
        if (nout > 2)
          ok = ok && isequal (o(sums), base(sums));
        end
      case 'log'
        ok = ok && all (newlik == 2^-52) && all (isfinite (new)) && any (new ~= 0);
        if (nout > 2)
          ok = ok && all (isfinite (o{1}(:))) && ~isequal (o{1}, base{1});
        end
      case 'nan'
        ok = ok && all (isnan (newlik)) && all (isnan (new));
        if (nout > 2)
          ok = ok && all (isnan (o{1}(:)));
        end
    end
    allok = report ([added{a,1} ' ' mods{q,1}], ok, 'weight rule not followed') && allok;
  end
end

if (allok)
  printf ('all reference checks passed\n');
else
  printf ('reference checks FAILED\n');
  exit (1);
end
