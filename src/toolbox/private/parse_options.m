function opts = parse_options(opts, args, who)
%PARSE_OPTIONS  NAME, VALUE pairs (or one structure) over the defaults OPTS.
%   OPTS = PARSE_OPTIONS(OPTS, ARGS, WHO): ARGS is a cell of NAME, VALUE
%   pairs or holds one structure; names match the fields of OPTS without
%   regard to case. An unknown name is an error that lists the known ones.
if numel(args) == 1 && isstruct(args{1})
    given = args{1};
    f = fieldnames(given);
    args = reshape([f'; struct2cell(given)'], 1, []);
end
if mod(numel(args), 2) ~= 0
    error('%s: options come as NAME, VALUE pairs', who);
end
known = fieldnames(opts);
for k = 1:2:numel(args)
    name = known(strcmpi(known, args{k}));
    if ~ischar(args{k}) || isempty(name)
        error('%s: unknown option ''%s'' (known: %s)', who, num2str(args{k}), strjoin(known', ', '));
    end
    opts.(name{1}) = args{k + 1};
end
end
