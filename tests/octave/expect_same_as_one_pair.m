function expect_same_as_one_pair (module, out, d, i, one, di, label)
  % expect_same_as_one_pair (MODULE, OUT, D, I, ONE, DI, LABEL) fails unless
  % pair I's share of a call on many pairs (outputs OUT, diagnostics D) is,
  % bit for bit, what the call on that pair alone gave (ONE, DI): for
  % mcpercurve its slices of ZZmc, WZmc and VVmc, for the other modules Lik(I),
  % Ew(I,:) and Ev(I,:) (the last three outputs), and for all three every
  % per-pair field of the diagnostics.  LABEL names the case.
  nout = numel (out);
  if (strcmp (module, 'mcpercurve'))
    if (~isequaln (out{1}(:,:,i), one{1}) || ~isequaln (out{2}(:,:,i), one{2}) ...
        || ~isequaln (d.VVmc(:,:,i), di.VVmc))
      error ('%s: ZZmc, WZmc or VVmc differs from the one-pair call', label);
    end
  elseif (~isequaln (out{nout-2}(i), one{nout-2}) || ~isequaln (out{nout-1}(i,:), one{nout-1}) ...
          || ~isequaln (out{nout}(i,:), one{nout}))
    error ('%s: Lik, Ew or Ev differs from the one-pair call', label);
  end
  for f = {'loglik', 'ess', 'max_weight', 'loglik_se', 'counted', 'exact', 'pareto_k'}
    if (~isequaln (d.(f{1})(i), di.(f{1})))
      error ('%s: diagnostics field %s differs from the one-pair call', label, f{1});
    end
  end
end
