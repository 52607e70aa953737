# Each cubic route against its floor, timed in this R process on its BLAS: the LAPACK work it
# cannot avoid (bench/floor.cpp) plus the passes over memory that no route avoids (memory_floor()
# of bench/floor.R: a copy of H and a list of the same shapes allocated and written). The
# module starts no threads of its own, so on a multi-threaded BLAS those passes run on one
# thread, in the call as in the floor.
#   symmetric route:  dpotrf + dtrtri + the memory floor
#   stored entries:   dgetrf + dpotrf + 2 dtrtri + the memory floor (the lower triangle's
#                     factor and its inverse, which the guaranteed bounds need, and U's
#                     inverse, which the list needs)
# A shared machine's load changes from second to second, so each measurement times the call,
# the floor and chol(H) side by side (the call first in odd measurements, last in even ones),
# and the ratios are the medians of their ratios within a measurement.
#   Rscript bench/floors.R [n ...] [--label=NAME] [--csv=FILE]
# after `make install`, from the repository root (default n: 100 1000 2000); under
# `bash tools/openblas.sh` for OpenBLAS on every core. bench/benchmark.R drives it with a label
# and a CSV file, and prints its table.
options(width = 160) # the table in one piece
library(Tesrin)
source("tests/testthat/helper-aux-quant.R") # the families of inputs
source("bench/floor.R")
floor <- load_floor(".")
args <- commandArgs(TRUE)
option <- function(name) sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
sizes <- as.numeric(grep("^[0-9]+$", args, value = TRUE))
if (!length(sizes)) sizes <- c(100, 1000, 2000)
label <- c(option("label"), basename(La_library()))[1]
load_average <- function() scan("/proc/loadavg", n = 1, quiet = TRUE)
load_before <- load_average()

# Seconds per call of f(), repeated `calls` times; with `seconds`, each call's time is read off
# its result (the floor's own timers, which leave out the copies of H).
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
    timers <- list(
      call = function(calls) per_call(function() aux_quant(H), calls),
      lapack = function(calls) per_call(function() routes[[route]]$floor(H), calls, sum),
      memory = function(calls) per_call(function() memory_floor(H), calls),
      chol = function(calls) per_call(function() chol(H), calls))
    for (timer in timers) timer(1) # warm up
    calls <- max(1, ceiling(0.1 / max(system.time(aux_quant(H))[["elapsed"]], 1e-4)))
    times <- t(vapply(seq_len(reps), function(i) {
      order <- if (i %% 2 == 1) names(timers) else rev(names(timers))
      vapply(timers[order], function(timer) timer(calls), 0)[names(timers)]
    }, numeric(length(timers))))
    floors <- times[, "lapack"] + times[, "memory"]
    rows[[length(rows) + 1]] <- data.frame(
      library = label, n = n, route = route, call = median(times[, "call"]),
      floor = median(floors), lapack = median(times[, "lapack"]),
      memory = median(times[, "memory"]), chol = median(times[, "chol"]),
      call_floor = median(times[, "call"] / floors),
      call_chol = median(times[, "call"] / times[, "chol"]))
  }
}
table <- do.call(rbind, rows)
if (length(option("csv"))) write.csv(table, option("csv"), row.names = FALSE)
cat(sprintf("LAPACK: %s; %d cores, load average %.1f before and %.1f after\n",
            La_library(), parallel::detectCores(), load_before, load_average()))
cat("seconds are medians; floor = lapack + memory; call/floor and call/chol are medians of the\n",
    "ratios within each measurement\n\n", sep = "")
print(format(table[, -1], digits = 3), row.names = FALSE)
