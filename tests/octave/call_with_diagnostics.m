function [out, d] = call_with_diagnostics (module, a)
  % [OUT, D] = call_with_diagnostics (MODULE, A): the specified outputs of
  % MODULE for the inputs A (a cell row OUT) and the diagnostics D, its
  % optional last output.  Fails unless OUT is the same, bit for bit, as
  % without the diagnostics and D is a struct with the module's fields.
  out = call_module (module, a);
  all = call_module (module, a, numel (out) + 1);
  if (~isequaln (all(1:end-1), out))
    error ('%s: the outputs differ when the diagnostics are asked for', module);
  end
  d = all{end};
  if (~isstruct (d) || ~isequal (fieldnames (d)', diagnostic_fields (module)))
    error ('%s: the diagnostics are not a struct with the fields %s', module, ...
           strjoin (diagnostic_fields (module), ', '));
  end
  if (~islogical (d.counted) || ~islogical (d.exact))
    error ('%s: counted and exact must be logical', module);
  end
end

function names = diagnostic_fields (module)
  names = {'loglik', 'ess', 'max_weight', 'loglik_se', 'counted', 'exact', 'total_loglik', 'total_loglik_se', ...
           'pareto_k'};
  if (strcmp (module, 'mcsums_full'))
    names = [names, {'SumBBWx', 'SumBBWWx', 'SumBBWy', 'SumBBWWy'}];
  elseif (strcmp (module, 'mcpercurve'))
    names = [names, {'VVmc'}];
  end
end
