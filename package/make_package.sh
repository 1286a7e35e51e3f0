#!/usr/bin/env bash
# Builds the Octave package of warpmc from the sources:
#   package/make_package.sh [OUTDIR]      (default OUTDIR: build)
# writes OUTDIR/warpmc-VERSION.tar.gz, VERSION being the project's version in
# CMakeLists.txt. The tarball holds DESCRIPTION, INDEX (the functions by
# category, as pkg describe and the help browser show them), COPYING, inst/ (the documented
# entries of the modules, mcsums_split and the warpmc functions of the fit,
# with their private helpers, and examples/), doc/ (installed beside them) and
# src/ (the C++ sources and the Makefile that pkg install runs); nothing is
# compiled here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^project(warpmc VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "no version in $root/CMakeLists.txt" >&2; exit 1; }
date=$(git -C "$root" log -1 --format=%cs 2>/dev/null || date +%Y-%m-%d)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/warpmc"
mkdir -p "$pkg/inst" "$pkg/src"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$root/package/DESCRIPTION.in" > "$pkg/DESCRIPTION"
cp "$root/COPYING" "$pkg/COPYING"
cp "$root/package/INDEX" "$pkg/INDEX"
cp "$root/package/Makefile" "$pkg/src/Makefile"
cp "$root/src/build.txt" "$pkg/src/build.txt"
# The folders and modules of src/build.txt.
build_list() { sed -n "s/^$1 *= *//p" "$root/src/build.txt"; }
for m in $(build_list WARPMC_MODULES); do
  cp "$root/src/gateways/$m.m" "$pkg/inst/"
done
cp "$root"/src/toolbox/*.m "$pkg/inst/"
mkdir -p "$pkg/inst/private" "$pkg/inst/examples" "$pkg/doc"
cp "$root"/src/toolbox/private/*.m "$pkg/inst/private/"
cp "$root"/examples/*.m "$pkg/inst/examples/"
mkdir -p "$pkg/inst/examples/data"
cp "$root"/examples/data/* "$pkg/inst/examples/data/"
cp "$root"/doc/* "$pkg/doc/"
for d in $(build_list WARPMC_LIBRARY_DIRS) $(build_list WARPMC_HOST_DIRS) gateways; do
  mkdir -p "$pkg/src/$d"
  cp "$root/src/$d"/*.cpp "$root/src/$d"/*.h "$pkg/src/$d/" 2>/dev/null || cp "$root/src/$d"/*.cpp "$pkg/src/$d/"
done

tarball="$out/warpmc-$version.tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name --mtime="$date" -czf "$tarball" warpmc
echo "$tarball"
