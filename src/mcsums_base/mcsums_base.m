function varargout = mcsums_base(varargin)
%MCSUMS_BASE placeholder
[varargout{1:nargout}] = mcsums_base(varargin{:});
end
