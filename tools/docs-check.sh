#!/usr/bin/env bash
# The documentation round-trips: roxygen2::roxygenise() on a copy of the sources rewrites man/
# and NAMESPACE exactly as they are committed. Installs roxygen2 and pkgbuild from Debian
# when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
if ! Rscript -e 'for (p in c("roxygen2", "pkgbuild")) if (!requireNamespace(p, quietly = TRUE)) quit(status = 1)' \
  >/dev/null 2>&1; then
  echo "installing r-cran-roxygen2 and r-cran-pkgbuild from Debian"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    r-cran-roxygen2 r-cran-pkgbuild >/dev/null
fi
copy="$(mktemp -d)/Tesrin"
mkdir -p "$copy"
tar --exclude='./.lib*' --exclude=./.openblas --exclude=./.git --exclude='*.o' --exclude='*.so' \
  -cf - . | tar -xf - -C "$copy"
(cd "$copy" && Rscript -e 'roxygen2::roxygenise()' >roxygen.log 2>&1) || { cat "$copy/roxygen.log"; exit 1; }
diff -r man "$copy/man" && diff NAMESPACE "$copy/NAMESPACE" ||
  { echo "roxygen2::roxygenise() changes man/ or NAMESPACE: run it and commit the result" >&2; exit 1; }
echo "man/ and NAMESPACE are what roxygen2 writes"
