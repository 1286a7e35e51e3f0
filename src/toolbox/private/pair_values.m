function [x, y, nx, ny] = pair_values(data, d, i)
%PAIR_VALUES  One pair's values at its kept points and their numbers.
%   [X, Y, NX, NY] = PAIR_VALUES(DATA, D, I): DATA and D as CHECK_DATA
%   returns them (a shared grid or a grid per pair); X (1 x NX) and Y
%   (1 x NY) hold pair I's values at its kept points, in the order of
%   DRAW_DESIGNS' rows.
x = data.X(i, d.inx(min(i, size(d.inx, 1)), :));
y = data.Y(i, d.iny(min(i, size(d.iny, 1)), :));
nx = numel(x);
ny = numel(y);
end
