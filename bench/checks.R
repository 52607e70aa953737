# What the interrupt checks cost: each blocked routine of src/blocked_*.cpp with its
# updates cut into slices and an interrupt check between them, as the package runs it, against
# the same loop with one call per update and checks by time alone, timed side by side in this
# R process on its BLAS (under tools/openblas.sh, OpenBLAS): medians of the per-measurement
# ratios.
#   Rscript bench/checks.R [n ...]   (from the repository root; default 1000 4000)
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1000, 4000)
source("tools/blocked-lapack-run.R")
run <- load_blocked_run(normalizePath("."))

unpaced <- 1e15 # flops per slice and between checks: one call per update, checks by time alone
time_side_by_side(sizes, c("potrf", "trtri", "getrf"), list(
  paced = function(routine, A, uplo) run(routine, A, uplo, FALSE, NA, NA, NA)[[4]],
  unpaced = function(routine, A, uplo) run(routine, A, uplo, FALSE, unpaced, unpaced, NA)[[4]]
), reps = function(n) if (n <= 1000) 15 else 11)
