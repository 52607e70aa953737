#!/usr/bin/env bash
# Installs the current Rcpp and RcppArmadillo from the package repositories R is configured with
# (getOption("repos")) into .lib-cran/ (leaving Debian's alone), builds the package against them
# into the same library and runs the test suite there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
lib="$PWD/.lib-cran"
mkdir -p "$lib"
Rscript -e 'lib <- commandArgs(TRUE)[1]
  have <- rownames(installed.packages(lib.loc = lib))
  need <- setdiff(c("Rcpp", "RcppArmadillo"), have)
  repos <- getOption("repos")
  if (length(need) && (!length(repos) || all(repos %in% c("", "@CRAN@"))))
    stop("no package repository is set: set options(repos = ...) in R'"'"'s profile, then run this again", call. = FALSE)
  if (length(need)) install.packages(need, lib = lib, repos = repos, quiet = TRUE)
  for (p in c("Rcpp", "RcppArmadillo")) cat(p, format(packageVersion(p, lib.loc = lib)), "\n")' "$lib"
R_LIBS="$lib" R CMD INSTALL --preclean --no-multiarch --library="$lib" . >"$lib/install.log" 2>&1 ||
  { cat "$lib/install.log"; exit 1; }
R_LIBS="$lib" Rscript tools/run-tests.R
