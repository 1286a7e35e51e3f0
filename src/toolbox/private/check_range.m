function [lo, hi] = check_range(range, who, name)
%CHECK_RANGE  The ends of a time axis, refused unless both are finite.
%   [LO, HI] = CHECK_RANGE(RANGE, WHO, NAME): RANGE = [lo hi] is the input
%   NAME of the function WHO. A NaN or infinite end would make every
%   comparison with it false, so that points and knots would be dropped or
%   accepted silently; it is an error that names the input.
if ~isnumeric(range) || ~isreal(range) || numel(range) < 2 || ~all(isfinite(double(range(1:2))))
    shown = sprintf('a %s of size %s', class(range), mat2str(size(range)));
    if (isnumeric(range) || islogical(range)) && numel(range) <= 4
        shown = mat2str(range, 4);
    end
    error('%s: %s must hold the two finite ends [lo hi] of the time axis, not %s', who, name, shown);
end
lo = double(range(1));
hi = double(range(2));
end
