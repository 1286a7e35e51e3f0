function varargout = mcpercurve(varargin)
%MCPERCURVE placeholder
[varargout{1:nargout}] = mcpercurve(varargin{:});
end
