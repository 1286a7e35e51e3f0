function phi = jupp_coords (tau, rng)
  % Jupp coordinates of the strictly increasing knots TAU inside the range
  % RNG = [lo hi]: phi(j) = log(spacing right of knot j / spacing left of it),
  % with the range ends as outer knots.  A column of numel(TAU) entries.
  d = diff ([rng(1); tau(:); rng(2)]);
  phi = log (d(2:end) ./ d(1:end-1));
end
