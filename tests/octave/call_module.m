function out = call_module (module, args, nout)
  % out = call_module (MODULE, ARGS) calls MODULE with the inputs in the cell
  % ARGS and returns all its outputs in a cell row.  With NOUT, asks for that
  % many outputs instead (0 calls it as a statement).
  if (nargin < 3)
    nout = module_outputs (module);
  end
  if (nout == 0)
    feval (module, args{:});
    out = {};
  else
    out = cell (1, nout);
    [out{:}] = feval (module, args{:});
  end
end

function n = module_outputs (module)
  t = module_table ();
  if (~isfield (t, module))
    error ('call_module: unknown module %s', module);
  end
  n = numel (t.(module).outputs);
end
