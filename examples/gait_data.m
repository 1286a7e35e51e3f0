function data = gait_data(folder)
%GAIT_DATA  The gait cycles of 39 boys: hip angle as X, knee angle as Y.
%   DATA = GAIT_DATA() reads examples/data/gait_hip.csv and gait_knee.csv
%   (GAIT_DATA(FOLDER) from another folder): DATA.S = DATA.T are the 20
%   times of the cycle (0.025 to 0.975, the cycle scaled to [0, 1] from heel
%   strike), DATA.X (39 x 20) the hip and DATA.Y (39 x 20) the knee angles
%   in degrees, one boy per row. examples/data/README.md gives the source.
if nargin < 1
    folder = fullfile(fileparts(mfilename('fullpath')), 'data');
end
hip = dlmread(fullfile(folder, 'gait_hip.csv'), ',', 1, 0);
knee = dlmread(fullfile(folder, 'gait_knee.csv'), ',', 1, 0);
if ~isequal(hip(:, 1), knee(:, 1)) || size(hip, 2) ~= size(knee, 2)
    error('gait_data: the hip and knee files must have the same times and boys');
end
data.S = hip(:, 1)';
data.T = knee(:, 1)';
data.X = hip(:, 2:end)';
data.Y = knee(:, 2:end)';
end
