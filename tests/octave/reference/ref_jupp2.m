function [yout, ierr, lines] = ref_jupp2 (xin, lo, hi, F)
  % Jupp knot transform, one knot sequence per row of xin.
  %   F = "direct":  knots -> log ratios of successive spacings
  %   F = "inverse": coordinates -> knots that fill [lo, hi]
  % ierr is 1 on failure; lines holds what the routine writes on stdout.
  ierr = 0;
  lines = {};
  [nrow, ncol] = size (xin);
  yout = zeros (nrow, ncol);
  F = deblank (F);               % trailing blanks do not count
  if (strcmp (F, 'direct'))
    for i = 1:nrow
      vv = [lo, xin(i,:), hi];
      bad = false;
      for j = 1:ncol+1
        if (vv(j) > vv(j+1))
          bad = true;
        end
      end
      if (bad)
        ierr = 1;
        lines{end+1} = ' Knot sequence is not nondecreasing in JUPP';
      end
      for j = 1:ncol
        a = vv(j); b = vv(j+1); c = vv(j+2);
        % the cases compare the knots themselves, not their differences;
        % a comparison with NaN matches no case and gives 0
        if (c > b && b > a)
          yout(i,j) = log ((c - b) / (b - a));
        elseif (c > b && b == a)
          yout(i,j) = realmax;
        elseif (c == b && b > a)
          yout(i,j) = -realmax;
        else
          yout(i,j) = 0;
        end
      end
    end
  elseif (strcmp (F, 'inverse'))
    e = exp (xin);
    z = ones (nrow, 1);
    for c = ncol:-1:1            % Horner: 1 + e1 + e1 e2 + ...
      z = z .* e(:,c) + 1.0;
    end
    d = zeros (nrow, ncol);
    span = hi - lo;
    if (ncol > 0)
      d(:,1) = span ./ z;
    end
    for r = 1:ncol-1
      d(:,r+1) = e(:,r) .* d(:,r);
    end
    for r = 1:ncol
      s = d(:,1);
      for j = 2:r
        s = s + d(:,j);
      end
      yout(:,r) = lo + s;
    end
  else
    ierr = 1;
    lines{end+1} = ' Wrong input F in Jupp function';
    yout = [];
  end
end
