# What the interrupt checks cost: each blocked routine of src/blocked_lapack.cpp with its
# updates cut into slices and an interrupt check between them, as the package runs it, against
# the same loop with one call per update and no check, timed side by side in this R process on
# its BLAS (under tools/openblas.sh, OpenBLAS): medians of the per-measurement ratios.
#   Rscript bench/checks.R [n ...]   (from the repository root; default 1000 4000)
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1000, 4000)
source("tools/blocked-lapack-run.R")
run <- load_blocked_run(normalizePath("."))

unpaced <- 1e15 # flops per slice and between checks: one call per update, no check
rows <- list()
for (n in sizes) {
  set.seed(n)
  H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n)
  R <- chol(H)
  inputs <- list(potrf = list(H, "U"), trtri = list(R, "U"), getrf = list(H, "U"))
  reps <- if (n <= 1000) 15 else 5
  for (routine in names(inputs)) {
    A <- inputs[[routine]][[1]]
    uplo <- inputs[[routine]][[2]]
    times <- t(vapply(seq_len(reps), function(i) {
      c(paced = run(routine, A, uplo, FALSE, NA, NA, NA)[[4]],
        unpaced = run(routine, A, uplo, FALSE, unpaced, unpaced, NA)[[4]])
    }, numeric(2)))
    rows[[length(rows) + 1]] <- data.frame(
      blas = basename(La_library()), n = n, routine = routine, paced = median(times[, 1]),
      unpaced = median(times[, 2]), ratio = median(times[, 1] / times[, 2]))
  }
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
