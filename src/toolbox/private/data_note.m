function t = data_note(d)
%DATA_NOTE  The fit's report line on missing points and grids per curve.
%   T = DATA_NOTE(D), D from CHECK_DATA: '' for curves on shared grids with
%   every point there; otherwise a line with the points missing per axis
%   and, under warpmc_options('sums', 'aggregated'), one saying that these
%   sums are added exactly where the curves' grids are not one grid with
%   points left out (the modules aggregate only on one grid).
t = '';
if d.shared && d.missing_x == 0 && d.missing_y == 0
    return;
end
t = sprintf('  data: %d pairs; X: %s; Y: %s\n', d.N, axis_text(d.nx, d.points_x, d.missing_x), ...
            axis_text(d.ny, d.points_y, d.missing_y));
o = warpmc_options();
if strcmp(o.sums, 'aggregated') && ~d.one_grid
    t = [t, sprintf(['  sums: exact, not aggregated: the aggregated mode needs one grid shared by ' ...
                     'the curves (points may be missing)\n'])];
end
end

function t = axis_text(n, points, missing)
share = 0;
if points > 0
    share = 100 * missing / points;
end
t = sprintf('%d of %d points missing (%.1f%%)', missing, points, share);
if ~isscalar(n)
    t = [t, sprintf(', %d to %d per curve', min(n), max(n))];
end
end
