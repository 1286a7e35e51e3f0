% The cluster backend of mcsums_split on the servers that test_cluster.sh
% started (their addresses in WARPMC_TEST_SERVERS): every module, split over
% both servers and over each one alone, agrees with one call here (sums up to
% rounding, per-curve outputs bit for bit); a chunk that fails on a server
% ends the call with the module's message; the servers are still usable after.
1;

pkg load parallel
hosts = strsplit (getenv ('WARPMC_TEST_SERVERS'), ',');
conns = pconnect (hosts, struct ('use_tls', false));
closer = onCleanup (@() sclose (conns));
info = network_get_info (conns);
if (sum (~[info.local_machine]) ~= 2)
  error ('expected two servers, got %d', sum (~[info.local_machine]));
end

c = warpmc_case ('typical');
subsets = {conns, 'both servers'; conns(2), hosts{1}; conns(3), hosts{2}};
for t = {'mcsums_full', 'in_full'; 'mcsums_base', 'in_base'; 'mcpercurve', 'in_percurve'}'
  [module, field] = t{:};
  a = c.(field);
  want = call_module (module, a);
  for s = 1:rows (subsets)
    got = cell (1, numel (want));
    [got{:}] = mcsums_split (module, a, 'Connections', subsets{s,1}, 'Chunks', 3);
    expect_split (module, got, want, sprintf ('%s on %s', module, subsets{s,2}));
  end
end

b = c.in_full;
b{17} = -1;
direct = '';
try
  call_module ('mcsums_full', b);
catch err
  direct = err.message;
end
msg = '';
try
  mcsums_split ('mcsums_full', b, 'Connections', conns, 'Chunks', 2);
catch err
  msg = err.message;
end
if (isempty (direct) || ~strcmp (msg, direct))
  error ('failing chunk on the cluster: "%s", expected "%s"', msg, direct);
end

got = cell (1, 17);
[got{:}] = mcsums_split ('mcsums_full', c.in_full, 'Connections', conns, 'Threads', 2);
expect_split ('mcsums_full', got, call_module ('mcsums_full', c.in_full), 'after a failure, 2 threads');
