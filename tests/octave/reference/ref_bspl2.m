function [bmat, lines] = ref_bspl2 (pts, ord, brk, nder)
  % All B-splines of order ord on the breakpoints brk (both range ends
  % included), or their derivative of order nder, at the points pts.
  % Row i of bmat is point i, column c basis function c.  A point below
  % brk(1), or a NaN point, gets a row of zeros.  lines holds one line per
  % call (nested calls of the derivative path included) with nder.
  pts = pts(:);
  brk = brk(:)';
  npts = numel (pts);
  nbrk = numel (brk);
  lines = {sprintf('%d', nder)};
  nfun = nbrk + ord - 2;
  bmat = zeros (npts, nfun);
  if (nder == 0)
    tt = [repmat(brk(1), 1, ord-1), brk, repmat(brk(nbrk), 1, ord-1)];
    L = numel (tt);
    for i = 1:npts
      x = pts(i);
      l = 0;
      for p = 1:L                % full scan, no early stop
        if (tt(p) <= x)
          l = p;
        end
      end
      if (l == 0)
        continue;                % no interval: zero row
      end
      if (l == L)
        l = L - ord;             % at or past the upper end: last interval
      end
      b = zeros (1, ord);
      dr = zeros (1, max (ord-1, 0));
      dl = dr;
      b(1) = 1;
      for j = 1:ord-1
        dr(j) = tt(l+j) - x;
        dl(j) = x - tt(l+1-j);
        saved = 0;
        for r = 1:j
          term = b(r) / (dr(r) + dl(j+1-r));
          b(r) = saved + dr(r) * term;
          saved = dl(j+1-r) * term;
        end
        b(j+1) = saved;
      end
      for r = 1:ord
        bmat(i, l-ord+r) = b(r);
      end
    end
  else
    tt = [repmat(brk(1), 1, ord-2), brk, repmat(brk(nbrk), 1, ord-2)];
    [yrec, sub] = ref_bspl2 (pts, ord - 1, brk, nder - 1);
    lines = [lines, sub];
    nlow = nbrk + ord - 3;
    msp = zeros (npts, nlow);
    for i = 1:npts
      for c = 1:nlow
        msp(i,c) = ((ord - 1) / (tt(c+ord-1) - tt(c))) * yrec(i,c);
      end
    end
    for i = 1:npts
      bmat(i,1) = -msp(i,1);
      for c = 1:nlow-1
        bmat(i,c+1) = msp(i,c) - msp(i,c+1);
      end
      bmat(i,nfun) = msp(i,nlow);
    end
  end
end
