function [Lik, share] = ref_lik (Lacc, kind, shift)
  % Per-curve likelihood from the accumulated mean weights Lacc, and which
  % curves take part in the sums.  On the log scale the likelihood is
  % exp(shift + log(mean shifted weight)); a likelihood that is not above
  % 0 becomes 2^-52 and the curve takes no part.
  N = numel (Lacc);
  Lik = zeros (N, 1);
  share = false (N, 1);
  for i = 1:N
    L = Lacc(i);
    if (kind(i) == 2 || L <= 0)
      Lik(i) = 2^-52;
      continue;
    end
    share(i) = true;
    if (kind(i) == 1)
      Lik(i) = exp (shift(i) + log (L));
      if (Lik(i) == 0)
        Lik(i) = 2^-52;
      end
    else
      Lik(i) = L;
    end
  end
end
