#!/usr/bin/env bash
# R CMD build, then R CMD check --no-manual on the tarball; fails on any ERROR or WARNING.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
out="$(mktemp -d)"
root="$PWD"
(cd "$out" && R CMD build --no-manual "$root" >build.log 2>&1) || { cat "$out/build.log"; exit 1; }
tarball="$(ls "$out"/Tesrin_*.tar.gz)"
status=0
(cd "$out" && R CMD check --no-manual "$tarball" >check.log 2>&1) || status=$?
grep -E "^\* checking .*(NOTE|WARNING|ERROR)|^Status" "$out/check.log" || true
if [ "$status" -ne 0 ] || grep -qE "^Status: .*(ERROR|WARNING)" "$out/check.log"; then
  cat "$out/check.log"
  exit 1
fi
