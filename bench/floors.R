# Each cubic route against its floor, the LAPACK work it cannot avoid (bench/floor.cpp: dpotrf
# and dtrtri for the symmetric route, dgetrf, dpotrf and dtrtri for the stored entries), and
# against chol(H), all timed in this R process on its BLAS. A shared machine's load changes from
# second to second, so each measurement times the three side by side, and the ratios are
# medians of their ratios within a measurement.
#   Rscript bench/floors.R <library label> <output.csv> [n ...]   (after `make install`, from
#   the repository root; bench/benchmark.R drives it, and prints its table)
library(Tesrin)
source("tests/testthat/helper-aux-quant.R") # the families of inputs
source("bench/floor.R")
floor <- load_floor(".")
args <- commandArgs(TRUE)
sizes <- if (length(args) > 2) as.numeric(args[-(1:2)]) else c(100, 200, 1000)

# Seconds per call of f(), repeated `calls` times; with `seconds`, each call's time is read off
# its result (the floor's own timers, which leave out the copy of H).
per_call <- function(f, calls, seconds = NULL) {
  if (!is.null(seconds)) return(mean(vapply(seq_len(calls), function(j) seconds(f()), 0)))
  system.time(for (j in seq_len(calls)) f())[["elapsed"]] / calls
}

routes <- list(
  symmetric = list(input = function(n) solve(solve(random_precision(n))), floor = floor$cholesky),
  "stored entries" = list(input = function(n) perturbed_upper(n, 1e-6), floor = floor$lu)
)
rows <- list()
for (n in sizes) {
  reps <- if (n <= 400) 15 else if (n <= 1000) 9 else 7
  for (route in names(routes)) {
    H <- routes[[route]]$input(n)
    call <- function() aux_quant(H)
    floor_of <- function() routes[[route]]$floor(H)
    cholesky <- function() chol(H)
    call(); floor_of(); cholesky() # warm up
    calls <- max(1, ceiling(0.1 / max(system.time(call())[["elapsed"]], 1e-4)))
    times <- t(vapply(seq_len(reps), function(i) {
      c(call = per_call(call, calls), floor = per_call(floor_of, calls, sum),
        chol = per_call(cholesky, calls))
    }, numeric(3)))
    rows[[length(rows) + 1]] <- data.frame(
      library = args[1], n = n, route = route, call = median(times[, "call"]),
      floor = median(times[, "floor"]), chol = median(times[, "chol"]),
      call_floor = median(times[, "call"] / times[, "floor"]),
      call_chol = median(times[, "call"] / times[, "chol"]))
  }
}
table <- do.call(rbind, rows)
if (length(args) > 1) write.csv(table, args[2], row.names = FALSE)
print(format(table, digits = 3), row.names = FALSE)
