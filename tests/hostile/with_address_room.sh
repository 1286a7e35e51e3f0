#!/bin/sh
# with_address_room.sh ROOM_KIB OCTAVE ARGS...: runs OCTAVE ARGS... under an
# address-space limit (ulimit -v) of ROOM_KIB beyond what OCTAVE maps once
# started here, which depends on the BLAS and the machine (multithreaded
# OpenBLAS maps about 2 GiB at start on 15 cores).
room=$1
shift
start=$("$1" --no-history --norc --quiet --eval \
  "t = fileread ('/proc/self/status'); printf ('%d\n', sscanf (t(strfind (t, 'VmSize:') + 7:end), '%d', 1));")
case "$start" in
  ''|*[!0-9]*) echo "with_address_room.sh: $1 did not report its address space: $start" >&2; exit 1 ;;
esac
ulimit -v $((start + room)) || exit 1
exec "$@"
