#!/usr/bin/env bash
# The Octave package as a user gets it: pkg install of the tarball into a
# scratch prefix, with package lists of its own (the packages of this account
# and of the system are neither read nor touched), then, in a fresh session,
# pkg load and check_package.m (the three modules on a golden case, their help,
# mcsums_split), and pkg uninstall.
#   tests/package/test_package.sh build/warpmc-VERSION.tar.gz
set -euo pipefail
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
tests=$(dirname "$here")
octave=(octave-cli --no-history --norc --quiet)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/warpmc-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "== the licence: COPYING is the GPL version 3, and DESCRIPTION says GPLv3+"
tar -xzf "$tarball" -C "$scratch" warpmc/COPYING warpmc/DESCRIPTION
grep -q 'GNU GENERAL PUBLIC LICENSE' "$scratch/warpmc/COPYING"
grep -q 'Version 3, 29 June 2007' "$scratch/warpmc/COPYING"
grep -qx 'License: GPLv3+' "$scratch/warpmc/DESCRIPTION"
cmp -s "$scratch/warpmc/COPYING" "$tests/../COPYING"
rm -rf "$scratch/warpmc"

echo "== INDEX: every function of the package once, and nothing else"
tar -xzf "$tarball" -C "$scratch" warpmc/INDEX warpmc/inst
head -1 "$scratch/warpmc/INDEX" | grep -q '^warpmc >> '
listed=$(sed -n 's/^ \+//p' "$scratch/warpmc/INDEX" | tr ' ' '\n' | sed '/^$/d' | sort)
shipped=$(cd "$scratch/warpmc/inst" && ls -- *.m | sed 's/\.m$//' | sort)
if [[ $listed != "$shipped" ]] || [[ -n $(uniq -d <<<"$listed") ]]; then
  echo "INDEX lists other functions than the package holds:" >&2
  diff <(echo "$listed") <(echo "$shipped") >&2 || true
  exit 1
fi
rm -rf "$scratch/warpmc"
# Every session here starts with these lines: the scratch prefix and lists.
setup="pkg ('prefix', '$scratch/packages', '$scratch/packages');
       pkg ('local_list', '$scratch/local_packages');
       pkg ('global_list', '$scratch/global_packages');"

echo "== pkg install -local $tarball (prefix $scratch/packages)"
"${octave[@]}" --eval "$setup pkg ('install', '-local', '-verbose', '$tarball');"

echo "== pkg load warpmc, in a new session"
cd "$scratch"
WARPMC_TEST_DATA=${WARPMC_TEST_DATA:-$tests/data} WARPMC_PACKAGE_PREFIX="$scratch/packages" \
  "${octave[@]}" --eval "$setup addpath ('$tests/octave'); addpath ('$here'); check_package"

echo "== pkg uninstall -local warpmc"
"${octave[@]}" --eval "$setup pkg ('uninstall', '-local', 'warpmc');
  if (~isempty (pkg ('list', 'warpmc')) || ~isempty (glob ('$scratch/packages/warpmc-*')))
    error ('warpmc is still installed');
  end"
echo "package test passed"
