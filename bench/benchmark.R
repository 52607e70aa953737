# Times aux_quant() against chol() of the same matrix, in one R process, on one core with R's
# BLAS, and prints a table; draws the times against n on log-log axes into bench/timings.png.
#   Rscript bench/benchmark.R            (after `make install`; run from the repository root)
library(Tesrin)
source("tools/block-route.R")
by_blocks <- load_block_route(".")

# median seconds per call, each measurement repeating the call until it lasts 0.2 s
time_of <- function(f, reps) {
  f() # warm up
  calls <- max(1, ceiling(0.2 / max(system.time(f())[["elapsed"]], 1e-4)))
  median(vapply(seq_len(reps), function(i) {
    system.time(for (j in seq_len(calls)) f())[["elapsed"]] / calls
  }, numeric(1)))
}
precision <- function(n) {
  set.seed(n)
  X <- matrix(rnorm(2 * n * n), 2 * n, n)
  solve(solve(crossprod(X) / n + diag(n))) # symmetric only to rounding, as users' matrices are
}

sizes <- c(100, 200, 300, 400, 600, 800, 1000, 1500, 2000)
rows <- lapply(sizes, function(n) {
  H <- precision(n)
  reps <- if (n <= 400) 7 else if (n <= 1000) 5 else 3
  chol_time <- time_of(function() chol(H), reps)
  fast <- time_of(function() aux_quant(H), reps)
  half <- time_of(function() aux_quant(H, n / 2), reps)
  blocks <- if (n <= 400) time_of(function() by_blocks(H), 1) else NA
  data.frame(n = n, chol = chol_time, aux_quant = fast, ratio = fast / chol_time,
             k_half = half, ratio_k_half = half / chol_time,
             block_route = blocks, block_ratio = blocks / chol_time)
})
table <- do.call(rbind, rows)
print(format(table, digits = 3), row.names = FALSE)

growth <- with(table, aux_quant[n == 800] / aux_quant[n == 400])
cat(sprintf("\ntime growth from n = 400 to n = 800: %.1f (cubic: 8)\n", growth))

# Peak resident memory of one call at n = k = 2000 above what the session held before it,
# measured in a fresh R process that reads H from a file (so nothing else has peaked there).
n <- 2000
matrix_file <- tempfile(fileext = ".rds")
saveRDS(precision(n), matrix_file, compress = FALSE)
child <- sprintf('
  status <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
  library(Tesrin)
  H <- readRDS("%s")
  invisible(gc())
  before <- status("^VmRSS")
  writeLines("5", "/proc/self/clear_refs") # the peak starts again from the current size
  q <- aux_quant(H)
  cat((status("^VmHWM") - before) * 1024 / 8 / nrow(H)^2)', matrix_file)
extra <- as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)), stdout = TRUE))
cat(sprintf("peak memory of one call at n = k = %d: %.2f n^2 doubles above the session's (list: 0.5)\n",
            n, extra))

png("bench/timings.png", width = 800, height = 560, res = 110)
with(table, {
  plot(n, aux_quant, log = "xy", type = "b", pch = 19, col = "black",
       ylim = range(c(chol, aux_quant, block_route), na.rm = TRUE),
       xlab = "order n of H", ylab = "seconds per call", main = "aux_quant() against chol(H)")
  lines(n, k_half, type = "b", pch = 1, col = "grey40", lty = 2)
  lines(n, chol, type = "b", pch = 17, col = "steelblue")
  lines(n, block_route, type = "b", pch = 15, col = "firebrick")
  legend("bottomright", bty = "n",
         legend = c("aux_quant(H)", "aux_quant(H, n/2)", "chol(H)", "block route (k^4)"),
         col = c("black", "grey40", "steelblue", "firebrick"), pch = c(19, 1, 17, 15), lty = c(1, 2, 1, 1))
})
invisible(dev.off())
