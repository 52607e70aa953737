# Times aux_quant() against chol() of the same matrix, in this R process, for each family of
# precision matrices and each order n, and writes one row per (n, input) to a CSV file.
#   Rscript bench/timings.R <library label> <output.csv> [largest n]
# (after `make install`; run from the repository root; bench/benchmark.R drives it)
library(Tesrin)
source("tests/testthat/helper-aux-quant.R") # the families of inputs
source("tools/block-route.R")
by_blocks <- load_block_route(".")
args <- commandArgs(TRUE)
label <- args[1]
largest <- if (length(args) >= 3) as.numeric(args[3]) else 2000

# median seconds per call over `reps` measurements, each repeating the call until it lasts
# 0.2 s
time_of <- function(f, reps) {
  f() # warm up
  calls <- max(1, ceiling(0.2 / max(system.time(f())[["elapsed"]], 1e-4)))
  median(vapply(seq_len(reps), function(i) {
    system.time(for (j in seq_len(calls)) f())[["elapsed"]] / calls
  }, numeric(1)))
}

inputs <- list(
  "symmetric" = function(n) solve(solve(random_precision(n))), # symmetric to rounding
  "Matern 3/2" = function(n) solve(grid_covariance(n, "matern")),
  "Gaussian + 1e-6" = function(n) solve(grid_covariance(n, "gaussian")),
  "exponential" = function(n) solve(grid_covariance(n, "exponential")),
  "perturbed upper" = function(n) perturbed_upper(n, 1e-6)
)

# One row of the table: `what`, timed as f(), for the `input` of order `n` whose chol(H) took
# `chol_time`.
rows <- list()
add <- function(what, f, r = reps) {
  rows[[length(rows) + 1]] <<- data.frame(
    library = label, n = n, input = input, call = what, reps = r,
    seconds = time_of(f, r), chol = chol_time)
}

sizes <- c(100, 200, 400, 800, 1000, 1500, 2000, 3000, 4000)
# the reference BLAS is timed on one core, as it runs; OpenBLAS on every core
sizes <- sizes[sizes <= largest]
for (n in sizes) {
  reps <- if (n <= 400) 7 else if (n <= 1000) 5 else 3
  for (input in names(inputs)) {
    H <- inputs[[input]](n)
    # solve(S) of a kernel this ill-conditioned is no longer positive definite in double
    # precision at large n: neither chol() nor aux_quant() takes it
    if (inherits(try(chol(H), silent = TRUE), "try-error")) next
    chol_time <- time_of(function() chol(H), reps)
    add("aux_quant(H)", function() aux_quant(H))
    if (input == "symmetric") {
      add("aux_quant(H, n / 2)", function() aux_quant(H, n / 2))
      if (n <= 400) add("block route", function() by_blocks(H), 1)
    }
  }
  cat(sprintf("%s: n = %d done\n", label, n))
}

# The banded family, up to n = 4000 whatever the largest n above: the precisions of AR(p)
# processes, bandwidth p, each call against the memory floor of the same shapes, timed beside
# it, and against chol(H), which does not see the band (timed once per n).

# crossprod(L) for L unit lower triangular with -phi[j] on its j-th subdiagonal, the precision
# of x_t = sum_j phi[j] x_(t-j) + e_t, built diagonal by diagonal (crossprod(L) itself would
# take longer than the calls it is for).
ar_precision <- function(n, phi) {
  p <- length(phi)
  coefficient <- c(1, -phi) # L[t + j, t] = coefficient[j + 1]
  H <- matrix(0, n, n)
  for (d in 0:p) { # H[t, t + d] = sum of L[t + j, t] L[t + j, t + d] over d <= j <= p, t + j <= n
    t <- seq_len(n - d)
    value <- vapply(t, function(s) {
      j <- d:min(p, n - s)
      sum(coefficient[j + 1] * coefficient[j - d + 1])
    }, 0)
    H[cbind(t, t + d)] <- value
    H[cbind(t + d, t)] <- value
  }
  H
}

source("bench/floor.R") # memory_floor(): what every call must do at least

for (n in c(500, 1000, 2000, 4000)) {
  reps <- if (n <= 1000) 5 else 3
  chol_time <- NULL
  for (p in c(1, 2, 5, 10, 40)) {
    input <- sprintf("AR(%d)", p)
    H <- ar_precision(n, rep(0.5 / p, p)) # stationary
    if (is.null(chol_time)) chol_time <- time_of(function() chol(H), reps)
    add("aux_quant(H)", function() aux_quant(H))
    add("memory floor", function() memory_floor(H))
  }
  cat(sprintf("%s: banded, n = %d done\n", label, n))
}
write.csv(do.call(rbind, rows), args[2], row.names = FALSE)
