#!/usr/bin/env bash
# The line coverage of src/ and R/ under the test suite (tools/coverage.R does the work).
# Installs what the package needs and covr from Debian when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
if ! Rscript -e 'if (!requireNamespace("covr", quietly = TRUE)) quit(status = 1)' >/dev/null 2>&1; then
  echo "installing r-cran-covr from Debian"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends r-cran-covr >/dev/null
fi
Rscript tools/coverage.R
