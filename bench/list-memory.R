# The transient memory and the time of the functions over a dense list: 100 draws and the
# densities of 10 rows at n = 10^4 (the list of an AR(1) covariance with rho = 0.9, built
# directly: about 380 MB). The memory is R's own accounting, gc()'s "max used" of the vector
# heap less what was in use before the call, with a collection forced every `step`
# allocations (gctorture2()), so that it counts what the call holds at once rather than the
# garbage that R's collector, paced by the size of the heap, would leave lying about; it
# over-counts by at most the last `step` allocations. The time is without the forced
# collections, the median of `measurements` calls.
#   R_LIBS=.lib Rscript bench/list-memory.R [n] [measurements] [step]   (after
#   `make install`, from the repository root; 10000, 5 and 5 by default, about 2 minutes)
library(Tesrin)
args <- as.numeric(commandArgs(TRUE))
n <- if (length(args) > 0) args[1] else 1e4
reps <- if (length(args) > 1) args[2] else 5
step <- if (length(args) > 2) args[3] else 5

rho <- 0.9
powers <- rho^seq_len(n - 1)
sd <- c(1, rep(sqrt(1 - rho^2), n - 1))
q <- c(list(matrix(sd)), lapply(seq_len(n - 2), function(i) matrix(-powers[seq_len(n - i)])),
       list(-rho), list(matrix(-2 * rev(cumsum(rev(log(sd)))))))
list_mb <- sum(lengths(q)) * 8 / 2^20
set.seed(1)
rows <- rmvnorm_aux(10, q)
calls <- list("rmvnorm_aux(100, q)" = function() rmvnorm_aux(100, q),
              "dmvnorm_aux(), 10 rows" = function() dmvnorm_aux(rows, q, log = TRUE))

transient_mb <- function(f) {
  invisible(gc(reset = TRUE))
  before <- gc()[2, 2]
  gctorture2(step)
  f()
  gctorture2(0)
  gc()[2, 6] - before
}
table <- do.call(rbind, lapply(names(calls), function(name) {
  f <- calls[[name]]
  seconds <- median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
  memory <- transient_mb(f)
  data.frame(call = name, seconds = seconds, "transient MB" = memory,
             "over the list" = memory / list_mb, check.names = FALSE)
}))
cat(sprintf("Dense list of n = %d coordinates, %.0f MB; %s; %d cores; load %s\n", n, list_mb,
            basename(extSoftVersion()[["BLAS"]]), parallel::detectCores(),
            tryCatch(scan("/proc/loadavg", n = 1, quiet = TRUE), error = function(e) NA)))
table[2:4] <- lapply(table[2:4], signif, 3)
print(table, row.names = FALSE)
