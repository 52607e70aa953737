# The blocked factorisations of src/blocked_*.cpp, with their slices and interrupt checks
# as the package runs them, against the LAPACK routines they follow, timed side by side in
# this R process on its BLAS (under tools/openblas.sh, OpenBLAS's own routines): medians of
# the per-measurement ratios. On the reference BLAS the ratio is the cost of the slicing and
# of the checks; on OpenBLAS, that of the reference algorithm over its BLAS against its own.
#   Rscript bench/blocked.R [n ...]   (from the repository root; default 1000 2000 4000)
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1000, 2000, 4000)
source("tools/blocked-lapack-run.R")
run <- load_blocked_run(normalizePath("."))

time_side_by_side(sizes, c("potrf", "trtri", "potri", "getrf"), list(
  blocked = function(routine, A, uplo) run(routine, A, uplo, FALSE, NA, NA, NA)[[4]],
  lapack = function(routine, A, uplo) run(routine, A, uplo, TRUE, NA, NA, NA)[[4]]
), reps = function(n) if (n <= 1000) 15 else if (n <= 2000) 7 else 3)
