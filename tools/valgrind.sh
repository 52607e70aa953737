#!/usr/bin/env bash
# The whole test suite under valgrind's memcheck: any memory error, or a definite leak, fails.
# Slow (tens of minutes): not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install.sh
command -v valgrind >/dev/null || apt-get install -y -qq --no-install-recommends valgrind
export R_LIBS="$PWD/.lib" NOT_CRAN=true
R --vanilla --quiet -d "valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite --log-file=.lib/valgrind.log" \
  -f tools/run-tests.R
grep -E "ERROR SUMMARY|definitely lost" .lib/valgrind.log
