function G = ref_gram (B)
  % G = B' * B, each entry summed over the rows of B in ascending order
  G = zeros (columns (B));
  for j = 1:rows (B)
    G = G + B(j,:)' .* B(j,:);
  end
end
