#!/usr/bin/env bash
# Builds and installs the package into the repository's own library, .lib/, unless what is
# installed there was built from the sources as they are now (src/, R/, DESCRIPTION,
# NAMESPACE), as the stamp .lib/sources.md5 records.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
mkdir -p .lib
sources="$(find src R DESCRIPTION NAMESPACE -type f ! -name '*.o' ! -name '*.so' | LC_ALL=C sort |
  xargs md5sum | md5sum | cut -d' ' -f1)"
if [ -f .lib/Tesrin/DESCRIPTION ] && [ "$(cat .lib/sources.md5 2>/dev/null)" = "$sources" ]; then
  exit 0
fi
rm -f .lib/sources.md5
echo "building Tesrin into .lib/ (about 45 s; log in .lib/install.log)"
if ! R CMD INSTALL --preclean --no-multiarch --library=.lib . >.lib/install.log 2>&1; then
  cat .lib/install.log
  exit 1
fi
echo "$sources" >.lib/sources.md5
