#!/usr/bin/env bash
# The package compiled with AddressSanitizer and UndefinedBehaviorSanitizer (gcc), installed
# into .lib-asan/, and the test suite run with the sanitizer runtime preloaded into R.
# Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
lib="$PWD/.lib-asan"
mkdir -p "$lib"
makevars="$lib/Makevars"
cat >"$makevars" <<'MK'
CXXFLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
LDFLAGS = -fsanitize=address,undefined
MK
R_MAKEVARS_USER="$makevars" R CMD INSTALL --preclean --no-multiarch --no-test-load --library="$lib" . \
  >"$lib/install.log" 2>&1 || { cat "$lib/install.log"; exit 1; }
runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
export R_LIBS="$lib" NOT_CRAN=true
# R itself is not built with the sanitizers: its own allocations at exit are not the package's.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$lib/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$lib/ubsan"
rm -f "$lib"/asan.* "$lib"/ubsan.*
LD_PRELOAD="$runtime" Rscript tools/run-tests.R
if ls "$lib"/asan.* "$lib"/ubsan.* >/dev/null 2>&1; then
  cat "$lib"/asan.* "$lib"/ubsan.* 2>/dev/null
  exit 1
fi
echo "no sanitizer reports"
