#!/usr/bin/env bash
# Installs the Debian packages a make target needs, when they are missing.
# As root it uses apt-get; otherwise it names what to install and fails.
#   tools/ensure-packages.sh build|demo|test|ci
set -euo pipefail

build="cmake make g++ pkg-config libgtest-dev octave liboctave-dev"
demo="$build gnuplot-nox fonts-freefont-otf"
# make test: the demo's plotting (the toolbox's figures are tested) and the
# parallel package (the split's parcellfun backend and the cluster test).
test="$demo octave-parallel"
# libopenblas0-pthread: the multithreaded BLAS most Octave users have, which
# maps about 2 GiB at start; the tests that limit the address space must hold
# with it (CI runs them on it).
ci="$test clang libclang-rt-14-dev valgrind libopenblas0-pthread"

case "${1:-build}" in
  build) wanted=$build ;;
  demo)  wanted=$demo ;;
  test)  wanted=$test ;;
  ci)    wanted=$ci ;;
  *) echo "usage: $0 build|demo|test|ci" >&2; exit 2 ;;
esac

missing=()
for p in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
