#!/usr/bin/env bash
# Builds and installs the package into the repository's own library, .lib/, unless what is
# installed there was built from the sources as they are now (src/, R/, DESCRIPTION,
# NAMESPACE), as the stamp .lib/sources.md5 records; then the vignette, unless the one
# installed was built from these sources and vignettes/, as .lib/vignette.md5 records.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
mkdir -p .lib
digest() { LC_ALL=C sort | xargs md5sum | md5sum | cut -d' ' -f1; }
sources="$(find src R DESCRIPTION NAMESPACE -type f ! -name '*.o' ! -name '*.so' | digest)"
vignette="$( (echo "$sources"; find vignettes -type f ! -name '*.R' ! -name '*.html' | LC_ALL=C sort |
  xargs md5sum) | md5sum | cut -d' ' -f1)"
installed() { [ -f .lib/Tesrin/DESCRIPTION ] && [ "$(cat ".lib/$1.md5" 2>/dev/null)" = "$2" ]; }
if installed sources "$sources" && installed vignette "$vignette" &&
  [ -f .lib/Tesrin/doc/Tesrin.html ]; then
  exit 0
fi
if ! installed sources "$sources"; then
  rm -f .lib/sources.md5
  echo "building Tesrin into .lib/ (about 45 s; log in .lib/install.log)"
  if ! R CMD INSTALL --preclean --no-multiarch --library=.lib . >.lib/install.log 2>&1; then
    cat .lib/install.log
    exit 1
  fi
  echo "$sources" >.lib/sources.md5
fi
# The vignette, built with the package just installed into inst/doc (ignored by git), which
# R CMD INSTALL copies into the installed doc/ and indexes, so that vignette("Tesrin") finds
# it; this second install reuses the objects the first one left in src/ (a few seconds).
rm -f .lib/vignette.md5
echo "building the vignette into .lib/ (a few seconds; log in .lib/vignette.log)"
mkdir -p inst/doc
build="$(mktemp -d)"
cp vignettes/* "$build"/
if ! (R_LIBS="$PWD/.lib${R_LIBS:+:$R_LIBS}" Rscript -e \
  'tools::buildVignette(commandArgs(TRUE)[1], dir = commandArgs(TRUE)[2], quiet = TRUE)' \
  "$build/Tesrin.Rmd" "$PWD/inst/doc" &&
  R CMD INSTALL --no-multiarch --library=.lib .) >.lib/vignette.log 2>&1; then
  cat .lib/vignette.log
  rm -rf "$build"
  exit 1
fi
rm -rf "$build"
echo "$vignette" >.lib/vignette.md5
