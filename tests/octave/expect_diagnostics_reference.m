function expect_diagnostics_reference (module, a, label)
  % Fails unless the diagnostics output of MODULE for the inputs A equals the
  % plain computation of reference/ref_diagnostics (and, for mcsums_full,
  % the joint M-step sums and the identities that use them), and loglik is
  % log(Lik); LABEL names the case in the messages.
  [out, d] = call_with_diagnostics (module, a);
  want = ref_diagnostics (module, a);
  label = [label ', ' module];
  for f = {'counted', 'exact'}
    if (~isequal (d.(f{1}), want.(f{1})))
      error ('%s: %s is %s, expected %s', label, f{1}, mat2str (d.(f{1})'), mat2str (want.(f{1})'));
    end
  end
  for f = {'loglik', 'ess', 'max_weight', 'loglik_se', 'total_loglik', 'total_loglik_se'}
    expect_close (d.(f{1}), want.(f{1}), 1e-12, [label ', ' f{1}]);
  end
  if (strcmp (module, 'mcsums_full'))
    for f = {'SumBBWx', 'SumBBWWx', 'SumBBWy', 'SumBBWWy'}
      expect_close (d.(f{1}), want.(f{1}), 1e-12, [label ', ' f{1}]);
    end
    % the diagonal of the pairs is SumBBZ, bit for bit
    for k = 1:columns (a{15})
      if (~isequaln (d.SumBBWWx(:,:,k,k), out{8}(:,:,k)))
        error ('%s: SumBBWWx(:,:,%d,%d) is not SumBBZx(:,:,%d)', label, k, k, k);
      end
    end
    for k = 1:columns (a{16})
      if (~isequaln (d.SumBBWWy(:,:,k,k), out{13}(:,:,k)))
        error ('%s: SumBBWWy(:,:,%d,%d) is not SumBBZy(:,:,%d)', label, k, k, k);
      end
    end
    % the identities that complete the joint normal equations for [MX, Cx]:
    % E[B'x] = SumBRx + sum_k SumBBWx(:,:,k) Cx(:,k) and E[w(k) B'x] =
    % SumBRZx(:,k) + SumBBWx(:,:,k) MX + sum_{l ~= k} SumBBWWx(:,:,k,l) Cx(:,l)
    identity_sides = {'x', 6, 9, 13, 15, want.EBx, want.EWBx; 'y', 11, 14, 14, 16, want.EBy, want.EWBy};
    for s = 1:2
      [ax, br, brz, mean_in, comp_in, EB, EWB] = identity_sides{s,:};
      C = a{comp_in}; mu = a{mean_in}(:); K = columns (C);
      BBW = d.(['SumBBW' ax]); BBWW = d.(['SumBBWW' ax]);
      got = out{br};
      for k = 1:K
        got = got + BBW(:,:,k) * C(:,k);
      end
      expect_close (got, EB, 1e-11, [label ', E[B''' ax '] from the sums']);
      for k = 1:K
        got = out{brz}(:,k) + BBW(:,:,k) * mu;
        for l = [1:k-1, k+1:K]
          got = got + BBWW(:,:,k,l) * C(:,l);
        end
        expect_close (got, EWB(:,k), 1e-11, sprintf ('%s, E[w(%d) B''%s] from the sums', label, k, ax));
      end
    end
  end
  % loglik is log(Lik) wherever Lik is a normal number above the floor:
  % exactly for a curve on the linear scale, to rounding on the log scale
  lik = [];
  switch (module)
    case 'mcsums_full'
      lik = out{15};
    case 'mcsums_base'
      lik = out{10};
  end
  if (~isempty (lik))
    shown = lik > 2^-52 & lik >= realmin & isfinite (lik);
    if (~isequal (d.loglik(shown & d.exact), log (lik(shown & d.exact))))
      error ('%s: loglik is not log(Lik) on the linear scale', label);
    end
    k = shown & ~d.exact;
    if (any (abs (d.loglik(k) - log (lik(k))) > 1e-13 * max (1, abs (d.loglik(k)))))
      error ('%s: loglik is not log(Lik) on the log scale', label);
    end
  end
  % the relation of the three spreads: loglik_se^2 = (M / ess - 1) / (M - 1)
  M = columns (a{11});
  k = d.counted & isfinite (d.loglik_se);
  if (M > 1 && any (abs (d.loglik_se(k).^2 - (M ./ d.ess(k) - 1) / (M - 1)) > 1e-12 * (1 + d.loglik_se(k).^2)))
    error ('%s: loglik_se, ess and M do not agree', label);
  end
end
