#!/usr/bin/env bash
# Installs what the package needs to build and test, when it is missing: R's headers and
# toolchain, Rcpp, RcppArmadillo, testthat, Rmpfr (the 256-bit references of the accuracy
# tests), Matrix (the sparse inputs' tests and benchmark), knitr, rmarkdown and pandoc (the
# vignette), and future.apply (the test of many calls on worker processes), from Debian.
set -euo pipefail

missing() {
  ! command -v R >/dev/null 2>&1 && return 0
  [ -f "$(R RHOME)/etc/Makeconf" ] || return 0
  [ -f /usr/share/R/include/R.h ] || [ -f "$(R RHOME)/include/R.h" ] || return 0
  command -v pandoc >/dev/null 2>&1 || return 0
  Rscript -e 'for (p in c("Rcpp", "RcppArmadillo", "testthat", "Rmpfr", "Matrix", "knitr", "rmarkdown", "future.apply")) if (!requireNamespace(p, quietly = TRUE)) quit(status = 1)' \
    >/dev/null 2>&1 || return 0
  return 1
}

if missing; then
  echo "installing r-base-dev, r-cran-rcpparmadillo, r-cran-testthat, r-cran-rmpfr, r-cran-matrix, r-cran-knitr, r-cran-rmarkdown, r-cran-future.apply and pandoc from Debian"
  export DEBIAN_FRONTEND=noninteractive
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends \
    r-base-dev r-cran-rcpparmadillo r-cran-testthat r-cran-rmpfr r-cran-matrix r-cran-knitr \
    r-cran-rmarkdown r-cran-future.apply \
    pandoc >/dev/null
fi
