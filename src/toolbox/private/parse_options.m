function [opts, given] = parse_options(opts, args, who)
%PARSE_OPTIONS  NAME, VALUE pairs (or one structure) over the defaults OPTS.
%   OPTS = PARSE_OPTIONS(OPTS, ARGS, WHO): ARGS is a cell of NAME, VALUE
%   pairs or holds one scalar structure; names match the fields of OPTS
%   without regard to case, and a later pair overrides an earlier one. An
%   unknown name is an error that lists the known ones; WHO begins every
%   message.
%   [OPTS, GIVEN] = PARSE_OPTIONS(...) also returns the names given, spelt
%   as the fields of OPTS, in the order given (repeats kept).
if numel(args) == 1 && isstruct(args{1}) && isscalar(args{1})
    s = args{1};
    args = reshape([fieldnames(s)'; struct2cell(s)'], 1, []);
end
if mod(numel(args), 2) ~= 0
    error('%s: options come as NAME, VALUE pairs', who);
end
known = fieldnames(opts);
given = cell(1, numel(args) / 2);
for k = 1:2:numel(args)
    name = {};
    if ischar(args{k}) && isrow(args{k})
        name = known(strcmpi(known, args{k}));
    end
    if isempty(name)
        error('%s: unknown option %s (known: %s)', who, shown_name(args{k}), strjoin(known', ', '));
    end
    opts.(name{1}) = args{k + 1};
    given{(k + 1) / 2} = name{1};
end
end

function s = shown_name(v)
% A would-be option name as the message shows it: quoted text, a number as
% written, anything else by its class and size.
if ischar(v) && (isrow(v) || isempty(v))
    s = ['''' v ''''];
elseif (isnumeric(v) || islogical(v)) && isscalar(v)
    s = num2str(v);
else
    s = sprintf('(a %s of size %s)', class(v), mat2str(size(v)));
end
end
