#!/usr/bin/env bash
# Runs a command with R on OpenBLAS (Debian's libopenblas0-pthread) as its BLAS and LAPACK,
# without changing the machine's: the package is unpacked into .openblas/ and its directory
# put in front of R's own library path.
#   bash tools/openblas.sh Rscript tools/run-tests.R
set -euo pipefail
cd "$(dirname "$0")/.."
dir="$PWD/.openblas"
libs="$dir/usr/lib/x86_64-linux-gnu/openblas-pthread"
if [ ! -f "$libs/libblas.so.3" ]; then
  mkdir -p "$dir"
  (
    cd "$dir"
    rm -f ./*.deb
    apt-get download libopenblas0-pthread >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 || sudo apt-get update -qq; apt-get download libopenblas0-pthread >/dev/null; }
    dpkg -x libopenblas0-pthread_*.deb "$dir"
  )
fi
# R prepends R_LD_LIBRARY_PATH (its own library directories) to LD_LIBRARY_PATH, so the
# OpenBLAS directory goes in front of it.
own="$(Rscript -e 'cat(Sys.getenv("R_LD_LIBRARY_PATH"))')"
export R_LD_LIBRARY_PATH="$libs${own:+:$own}"
loaded="$(Rscript -e 'cat(La_library())')"
case "$loaded" in
  "$libs"/*) echo "R's BLAS and LAPACK: $loaded" ;;
  *) echo "OpenBLAS was not loaded (R uses $loaded)" >&2; exit 1 ;;
esac
exec "$@"
