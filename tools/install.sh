#!/usr/bin/env bash
# Builds and installs the package into the repository's own library, .lib/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
mkdir -p .lib
if ! R CMD INSTALL --preclean --no-multiarch --library=.lib . >.lib/install.log 2>&1; then
  cat .lib/install.log
  exit 1
fi
