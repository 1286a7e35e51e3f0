#!/usr/bin/env bash
# The cluster backend of mcsums_split for real: two servers of Octave's
# parallel package on this machine, started here and stopped on every way out
# (success, failure, interruption; a detached watchdog stops them should this
# script be killed outright), with check_cluster.m as their client.
#   tests/package/test_cluster.sh MEXDIR PRELOAD
# MEXDIR is the build's folder of the modules, PRELOAD the loopback_bind
# library built beside the tests. Exits 77 (skipped) without octave-parallel,
# or fails then with WARPMC_NO_SKIP=1 in the environment (as in CI).
#
# The server listens on fixed ports of every address and allows one server per
# machine name, so each server here gets its own loopback address (127.0.0.2,
# 127.0.0.3) and name through PRELOAD: both are reachable from this machine
# only, which matters as they run without authentication (the Debian build of
# the package has no TLS). The server refuses root: as root, it runs as nobody.
set -euo pipefail

mexdir=$(cd "$1" && pwd)
preload=$2
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")
octave=(octave-cli --no-history --norc --quiet)
addresses=(127.0.0.2 127.0.0.3)
tag="warpmc-split-$$"

# 0: installed; 3: not installed; anything else: Octave itself failed.
status=0
"${octave[@]}" --eval "exit (3 * isempty (pkg ('list', 'parallel')))" >/dev/null 2>&1 || status=$?
if [[ $status -eq 3 ]]; then
  echo "SKIPPED: octave-parallel is not installed (Debian: apt-get install octave-parallel);"
  echo "the cluster test needs its servers."
  [[ ${WARPMC_NO_SKIP:-0} == 1 ]] && { echo "WARPMC_NO_SKIP=1 allows no skipped test" >&2; exit 1; }
  exit 77
elif [[ $status -ne 0 ]]; then
  echo "octave-cli failed (exit status $status) while looking for the parallel package" >&2
  exit 1
fi

# The server program, found as pserver () finds it. pserver (OPTIONS) of
# parallel 4.0.1 rejects every OPTIONS (it only accepts "kill"), so the
# program is started directly, as pserver would start it.
read -r server octave_binary < <("${octave[@]}" --eval "pkg load parallel;
  p = fullfile (fileparts (which ('pserver')), 'bin', 'octave-pserver');
  if (~exist (p, 'file')) p = '/usr/libexec/octave-pserver'; end
  if (~exist (p, 'file')) p = 'octave-pserver'; end
  printf ('%s %s\n', p, fullfile (OCTAVE_HOME (), 'bin', 'octave-cli'));")

work=$(mktemp -d "${TMPDIR:-/tmp}/warpmc-cluster.XXXXXX")
groups=()      # process groups of the servers, each in a session of its own
watchdog=""
failed=1

stop_servers() {
  local g n
  for g in "${groups[@]}"; do kill -TERM -- "-$g" 2>/dev/null || true; done
  for n in $(seq 50); do
    local alive=0
    for g in "${groups[@]}"; do kill -0 -- "-$g" 2>/dev/null && alive=1; done
    [[ $alive -eq 0 ]] && break
    sleep 0.1
  done
  for g in "${groups[@]}"; do kill -KILL -- "-$g" 2>/dev/null || true; done
}

cleanup() {
  local status=$?
  stop_servers
  [[ -n $watchdog ]] && kill -- "-$watchdog" 2>/dev/null || true
  if [[ $failed -ne 0 ]]; then
    for f in "$work"/server*.log /tmp/octave_error-"$tag"-*; do
      [[ -s $f ]] && { echo "--- $f"; cat "$f"; }
    done
  fi
  rm -f /tmp/.octave-"$tag"-*.pid /tmp/octave_error-"$tag"-*
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# What the servers read must be readable by their account.
mkdir "$work/home"
cp -r "$mexdir" "$work/mex"
cp "$preload" "$work/loopback_bind.so"
chmod -R a+rX "$work"
as_server=()
if [[ $(id -u) -eq 0 ]]; then
  chown "$(id -u nobody):$(id -g nobody)" "$work/home"
  as_server=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi

# Whether ADDRESS listens on port PORT (/proc/net/tcp: hex address, state 0A).
listening() {
  local IFS=. hex
  set -- $1 "$2"
  hex=$(printf '%02X%02X%02X%02X:%04X' "$4" "$3" "$2" "$1" "$5")
  awk -v a="$hex" '$2 == a && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

for i in 0 1; do
  address=${addresses[$i]}
  if listening "$address" 12502 || listening 0.0.0.0 12502; then
    echo "port 12502 is taken on $address: is a server of the parallel package running here?" >&2
    exit 1
  fi
  # setsid: the server and the sessions it forks stay in this new process group.
  env HOME="$work/home" LD_PRELOAD="${LD_PRELOAD:+$LD_PRELOAD:}$work/loopback_bind.so" \
      WARPMC_BIND_ADDRESS="$address" WARPMC_NODENAME="$tag-$i" \
      setsid --wait "${as_server[@]}" "$server" --octave-binary="$octave_binary" --no-auth \
      </dev/null >"$work/server$i.log" 2>&1 &
  groups+=("$!")
  wait "$!"
  pidfile="/tmp/.octave-$tag-$i.pid"
  for n in $(seq 300); do
    [[ -s $pidfile ]] && listening "$address" 12502 && listening "$address" 12501 && break
    sleep 0.1
  done
  if ! listening "$address" 12502; then
    echo "the server on $address did not start" >&2
    exit 1
  fi
  pid=$(cat "$pidfile")
  pgid=$(awk '{ print $5 }' "/proc/$pid/stat")
  if [[ $pgid != "${groups[$i]}" ]]; then
    groups+=("$pgid")
    echo "the server on $address runs in process group $pgid, not ${groups[$i]}" >&2
    exit 1
  fi
done

# Should this script die without its trap, the servers still go after 15 minutes.
watchdog=$(setsid bash -c 'sleep 900; for g; do kill -KILL -- "-$g"; done' watchdog "${groups[@]}" \
             </dev/null >/dev/null 2>&1 & echo $!)

cd "$work"
WARPMC_TEST_SERVERS=$(IFS=,; echo "${addresses[*]}") \
WARPMC_TEST_DATA=${WARPMC_TEST_DATA:-$tests/data} \
  "${octave[@]}" --eval "addpath ('$work/mex'); addpath ('$tests/octave'); addpath ('$here'); check_cluster"
failed=0
