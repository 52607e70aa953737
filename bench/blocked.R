# The blocked factorisations of src/blocked_lapack.cpp, with their slices and interrupt checks
# as the package runs them, against the LAPACK routines they follow, timed side by side in
# this R process on its BLAS (under tools/openblas.sh, OpenBLAS's own routines): medians of
# the per-measurement ratios. On the reference BLAS the ratio is the cost of the slicing and
# of the checks; on OpenBLAS, that of the reference algorithm over its BLAS against its own.
#   Rscript bench/blocked.R [n ...]   (from the repository root; default 1000 2000 4000)
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1000, 2000, 4000)
source("tools/blocked-lapack-run.R")
run <- load_blocked_run(normalizePath("."))

rows <- list()
for (n in sizes) {
  set.seed(n)
  H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n)
  R <- chol(H)
  inputs <- list(potrf = list(H, "U"), trtri = list(R, "U"), potri = list(t(R), "L"),
                 getrf = list(H, "U"))
  reps <- if (n <= 1000) 15 else if (n <= 2000) 7 else 3
  for (routine in names(inputs)) {
    A <- inputs[[routine]][[1]]
    uplo <- inputs[[routine]][[2]]
    times <- t(vapply(seq_len(reps), function(i) {
      c(blocked = run(routine, A, uplo, FALSE, NA, NA, NA)[[4]],
        lapack = run(routine, A, uplo, TRUE, NA, NA, NA)[[4]])
    }, numeric(2)))
    rows[[length(rows) + 1]] <- data.frame(
      blas = basename(La_library()), n = n, routine = routine, blocked = median(times[, 1]),
      lapack = median(times[, 2]), ratio = median(times[, 1] / times[, 2]))
  }
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
