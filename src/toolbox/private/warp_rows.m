function H = warp_rows(u, tau, ref, rng)
%WARP_ROWS  The warping functions of many curves at the same points.
%   H = WARP_ROWS(U, TAU, REF, RNG): TAU holds one curve's knots per row, REF
%   the reference knots, RNG the range; H(j, c) = h_c(U(j)) for all curves
%   at once, with the modules' arithmetic (node values times their Hermite
%   weights summed node by node, then the slopes' terms summed and added).
%   The arguments are trusted: WARPMC_WARP checks them and calls this.
lo = rng(1);
hi = rng(2);
ref = reshape(ref, 1, []);
[H0, H1] = hermite_weights(reshape(u, 1, []), ref, lo, hi);
C = size(tau, 1);
s = [lo, ref, hi];
y = [repmat(lo, C, 1), tau, repmat(hi, C, 1)];
mt = slopes(s, y);
values = zeros(C, size(H0, 2));
slope_sum = zeros(C, size(H0, 2));
for k = 1:numel(s)
    values = values + H0(k, :) .* y(:, k);
    slope_sum = slope_sum + H1(k, :) .* mt(:, k);
end
H = (values + slope_sum)';
end

function [H0, H1] = hermite_weights(x, ref, lo, hi)
% Weights of the node values (H0) and slopes (H1) at the points, one column
% per point, for the nodes (lo, ref, hi).
s = [lo, ref, hi];
n = numel(s);
D = diff(s);
H0 = zeros(n, numel(x));
H1 = zeros(n, numel(x));
rt = zeros(n - 1, numel(x));
lf = zeros(n - 1, numel(x));
for k = 1:n - 1
    R = 1.0 / D(k);
    rt(k, :) = (x - s(k)) * R;
    lf(k, :) = (s(k + 1) - x) * R;
end
H0(1, :) = h00(rt(1, :));
H1(1, :) = D(1) * h10(rt(1, :));
for k = 2:n - 1
    on_node = double(x == s(k));
    H0(k, :) = (h00(lf(k - 1, :)) + h00(rt(k, :))) - on_node;
    H1(k, :) = h10(rt(k, :)) * D(k) - h10(lf(k - 1, :)) * D(k - 1);
end
H0(n, :) = h00(lf(n - 1, :));
H1(n, :) = -(D(n - 1) * h10(lf(n - 1, :)));
end

function h = h00(u)
h = zeros(size(u));
in = u >= 0 & u <= 1;
v = u(in);
h(in) = (v + v + 1) .* ((1 - v) .* (1 - v));
end

function h = h10(u)
h = zeros(size(u));
in = u >= 0 & u <= 1;
v = u(in);
h(in) = v .* ((1 - v) .* (1 - v));
end

function mt = slopes(s, y)
% Fritsch-Carlson slopes of every row of Y (Fritsch and Carlson, SIAM J.
% Numer. Anal. 1980): averaged secants, then each interval's pair of slopes
% pulled into the circle of radius 3 in units of its secant, interval by
% interval from the left.
delta = (y(:, 2:end) - y(:, 1:end-1)) ./ (s(2:end) - s(1:end-1));
mt = [delta(:, 1), (delta(:, 2:end) + delta(:, 1:end-1)) * 0.5, delta(:, end)];
for k = 1:size(delta, 2)
    dk = delta(:, k);
    flat = dk == 0 | isnan(dk);
    a = mt(:, k) ./ dk;
    b = mt(:, k + 1) ./ dk;
    q = a .* a + b .* b;
    t = ones(size(q));
    big = q > 9;
    t(big) = 3 ./ sqrt(q(big));
    mk = (a .* t) .* dk;
    mk1 = (b .* t) .* dk;
    mk(flat) = 0;
    mk1(flat) = 0;
    mt(:, k) = mk;
    mt(:, k + 1) = mk1;
end
end
