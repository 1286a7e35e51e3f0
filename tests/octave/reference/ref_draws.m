function [draws, flag, lines] = ref_draws (st, W, V, MX, MY, Cx, Cy)
  % Runs the per-draw stage for every column of W and V in draw order and
  % stops at the first numerical failure.
  M = columns (W);
  draws = cell (1, M);
  lines = {};
  flag = 0;
  for m = 1:M
    [draws{m}, flag, l] = ref_draw (st, W(:,m), V(:,m), MX, MY, Cx, Cy);
    lines = [lines, l];
    if (flag)
      return;
    end
  end
end
