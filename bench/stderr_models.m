function [truth, M] = stderr_models(which)
%STDERR_MODELS  The two models of the standard-error measurements.
%   [TRUTH, M] = STDERR_MODELS(WHICH): 'base', one warping knot per axis and
%   no amplitude components; 'full', one component and one warping knot
%   per axis. M is the number of draws per pair for warpmc_stderr.
switch which
    case 'base'
        truth = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 1, 'NKT', 1, 'ORS', 3, 'ORT', 3, ...
            'TAUX0', 0.45, 'TAUY0', 0.55, 'KX', 0, 'KY', 0);
        truth.MX = [0; 1.5; -1; 0.5]; truth.MY = [1; -0.5; 1.2; 0];
        truth.Cx = zeros(4, 0); truth.Cy = zeros(4, 0);
        truth.S2X = 0.04; truth.S2Y = 0.03; truth.Sw = 0.05; truth.A = 0.6; truth.Se = 0.02;
        M = 500;
    case 'full'
        truth = struct('RNGS', [0 1], 'RNGT', [0 1], 'NKS', 3, 'NKT', 3, 'ORS', 4, 'ORT', 4, ...
            'TAUX0', 0.5, 'TAUY0', 0.5, 'KX', 1, 'KY', 1);
        truth.MX = [0 1 2 -1 0 1 0]'; truth.MY = [1 0 1.5 0 1 0 1]';
        truth.Cx = [0 0.5 0.5 0 0 0 0]'; truth.Cy = [0 0 0 0.4 0.4 0 0]';
        truth.S2X = 0.02; truth.S2Y = 0.02;
        truth.Sw = [1 0; 0 0.1]; truth.A = [0.5 0; 0 0.7]; truth.Se = diag([0.75 0.05]);
        M = 1000;
    otherwise
        error('stderr_models: ''base'' or ''full''');
end
end
