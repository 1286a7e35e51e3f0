function hostile_batch (seed, first, last, progress_file, report_file)
  % hostile_batch (SEED, FIRST, LAST, PROGRESS_FILE, REPORT_FILE) makes the
  % calls FIRST..LAST of the hostile campaign SEED in this process (a child
  % started by hostile_calls).  Before each call it writes the call's index to
  % PROGRESS_FILE, so that the parent can name the call that killed the
  % process.  Every call must return outputs of the shapes the inputs imply or
  % raise an error with one of the modules' messages; each call that does
  % neither is written to REPORT_FILE as "index<TAB>label<TAB>what happened".
  % The last line of REPORT_FILE is "done <calls> <returned> <raised>".
  progress = fopen (progress_file, 'w');
  report = fopen (report_file, 'w');
  returned = 0; raised = 0;
  for index = first:last
    fprintf (progress, '%d\n', index);
    fflush (progress);
    try
      c = hostile_case (seed, index);
    catch err
      fprintf (report, '%d\tcase generator\tthe case could not be built: %s\n', index, ...
               strrep (err.message, "\n", ' | '));
      fflush (report);
      continue;
    end
    out = cell (1, c.nout);
    message = '';
    try
      if (c.nout == 0)
        feval (c.module, c.args{:});
      else
        [out{:}] = feval (c.module, c.args{:});
      end
    catch err
      message = err.message;
    end
    if (isempty (message))
      returned += 1;
      problem = check_outputs (c, out);
    else
      raised += 1;
      problem = check_message (c, message);
    end
    if (~isempty (problem))
      fprintf (report, '%d\t%s\t%s\n', index, c.label, strrep (problem, "\n", ' | '));
      fflush (report);
    end
  end
  fprintf (report, 'done %d %d %d\n', last - first + 1, returned, raised);
  fclose (report);
  fclose (progress);
end

function problem = check_message (c, message)
  % the error must be the module's own, with one of its messages
  problem = '';
  prefix = [c.module ': '];
  if (~strncmp (message, prefix, numel (prefix)))
    problem = sprintf ('error not raised by the module: "%s"', message);
    return;
  end
  text = message(numel (prefix)+1:end);
  flags = struct ('mcsums_full', 'COMPSUMS', 'mcsums_base', 'COMPSUMS0', 'mcpercurve', 'COMPV');
  known = {
    '^\d+ inputs required\.$'
    '^\d+ outputs required\.$'
    '^Too many outputs: \d+ are required and \d+ at most \(the last holds the diagnostics\)\.$'
    '^Input \w+ must be a vector\.$'
    '^#Columns of X must be length\(S\)\.$'
    '^#Columns of Y must be length\(T\)\.$'
    '^#Rows\(Y\) must be equal to #rows\(X\)\.$'
    '^Length\(RNG[ST]\) must be 2\.$'
    '^#Cols\((Emc0|Zmc)\) must be = #cols\((Wmc0|Wmc)\)\.$'
    '^#Rows\(Cx\) must be equal to length\(MX\)\.$'
    '^#Rows\(Cy\) must be equal to length\(MYs\)\.$'
    '^Input S2[XY] must be a scalar\.$'
    '^Wrong dimensions of (A|Sw|sqSw|invSw|Se|sqSe)\.$'
    '^Input QX, NKS and ORS inconsistent\.$'
    '^Input QT, NKT and ORT inconsistent\.$'
    ['^' flags.(c.module) ' is returning an error flag\.$']
    '^Input \w+ must be a real double array \(not sparse, complex, integer, single, logical, char, cell or struct\)\.$'
    '^Input \w+ is too large: sizes must fit in a 32-bit integer\.$'
    '^Input S2[XY] must be a positive, finite number \(a noise variance\)\.$'
    '^#Rows\((Emc0|Zmc|Wmc0|Wmc)\) must be .* \(\d+ is not \d+( \+ \d+)?\)\.$'
    '^Length\(OR[ST]V\) is the spline order and must be at least 1\.$'
    '^Out of memory: the call needs about [0-9.e+]+ GiB, more than this machine''s [0-9.e+]+ GiB\.$'
    '^Out of memory: the call needs about [0-9.e+]+ GiB, more than the [0-9.e+]+ GiB this process may still (map|allocate) under its (address-space|data-size) limit \(ulimit -[vd]\)\.$'
    '^Out of memory: the call needs about [0-9.e+]+ GiB, more than the [0-9.e+]+ GiB that the memory limit of this process''s control group leaves\.$'
    '^Out of memory: the host could not create the outputs \(about [0-9.e+]+ GiB\)\.$'
    '^Out of memory: the call needs more memory than is available\.$'
    '^Out of memory: the call needs more than (this machine''s [0-9.e+]+ GiB|the [0-9.e+]+ GiB this process may still (map|allocate) under its (address-space|data-size) limit \(ulimit -[vd]\)|the [0-9.e+]+ GiB that the memory limit of this process''s control group leaves)\.$'
    '^Input (RNG[ST]|TAU[XY]0) must hold finite numbers: (RNG[ST]|TAU[XY]0)\(\d+\) is (NaN|Inf|-Inf)\.$'
    '^Input TAU[XY]0 must hold strictly increasing knots: TAU[XY]0\(\d+\) and TAU[XY]0\(\d+\) are both \S+, which makes the warping coordinates infinite\.$'
    '^Inputs (Emc0|Zmc) and (Wmc0|Wmc) must both hold draws of each curve pair''s own \(pe x M x N and pw x M x N\) or both hold draws shared by the pairs \(pe x M and pw x M\)\.$'
    '^Input (Emc0|Zmc|Wmc0|Wmc) must have at most three dimensions \(draws x M x N\)\.$'
    '^Inputs (Emc0|Zmc) and (Wmc0|Wmc) hold draws of each curve pair''s own: their third dimension must be #rows\(X\)\.$'
    '^Input LogR must be M x N \(one column per curve pair\) or M x 1 \(one for every pair\), one row per draw\.$'
    '^Input LogR must be M x N: one column of log ratios per curve pair, one row per draw\.$'
    '^Input LogR must hold finite log ratios or -Inf \(a draw left out\): LogR\(\d+, \d+\) is (NaN|\+Inf)\.$'
    '^Input TAU[XY]0 makes a warping coordinate infinite: the spacings on either side of TAU[XY]0\(\d+\) = \S+ \(from \S+ = \S+, to \S+ = \S+\) differ too much in size\.$'
  };
  if (~any (cellfun (@(p) ~isempty (regexp (text, p, 'once')), known)))
    problem = sprintf ('unclear or unknown message: "%s"', text);
  elseif (c.must_succeed)
    problem = sprintf ('a call the module must accept raised "%s"', text);
  end
end

function problem = check_outputs (c, out)
  % the outputs' classes and shapes, as the gateway derives the sizes
  problem = '';
  if (c.nout == 0)
    return;
  end
  a = c.args;
  len = @(v) (numel (v) > 0) * max (rows (v), prod (size (v)(2:end)));
  cols = @(v) prod (size (v)(2:end));
  N = rows (a{3}); pe = rows (a{11}); pw = rows (a{12}); QX = len (a{13}); QT = len (a{14});
  switch (c.module)
    case 'mcsums_full'
      KX = cols (a{15}); KY = cols (a{16});
      want = {[pe pe], [1 1], [pw 1], [pw pe], [QX QX], [QX 1], [1 1], [QX QX KX], [QX KX], ...
              [QT QT], [QT 1], [1 1], [QT QT KY], [QT KY], [N 1], [N pe], [N pw]};
      lik = 15;
    case 'mcsums_base'
      want = {[pe pe], [pw 1], [pw pe], [QX QX], [QX 1], [1 1], [QT QT], [QT 1], [1 1], ...
              [N 1], [N pe], [N pw]};
      lik = 10;
    case 'mcpercurve'
      want = {[pe pe N], [pw pe N]};
      lik = 0;
  end
  % the optional last output, the diagnostics: a struct with a column per curve
  if (numel (out) > numel (want))
    d = out{end};
    if (~isstruct (d) || ~isscalar (d) || ~isfield (d, 'loglik') || ~isequal (size (d.loglik), [N 1]) ...
        || ~islogical (d.counted))
      problem = 'the diagnostics output is not a struct of N x 1 fields';
      return;
    end
  end
  for k = 1:numel (want)
    o = out{k};
    w = [want{k}, 1];
    if (~isa (o, 'double') || ~isreal (o) || issparse (o) || ndims (o) > 3 ...
        || size (o, 1) ~= w(1) || size (o, 2) ~= w(2) || size (o, 3) ~= w(3))
      problem = sprintf ('output %d is %s %s, expected %s double', k, mat2str (size (o)), class (o), ...
                         mat2str (want{k}));
      return;
    end
  end
  % a likelihood is positive (2^-52 at least, +Inf on overflow) unless NaN data made it NaN
  if (lik && ~all (out{lik} > 0 | isnan (out{lik})))
    problem = sprintf ('Lik holds a value not above 0: %s', mat2str (out{lik}(~(out{lik} > 0)).'));
  end
end
