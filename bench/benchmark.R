# The benchmark: aux_quant() against chol() of the same matrix, each timed in one R process,
# for each family of inputs; prints the tables and draws bench/timings.png.
#   Rscript bench/benchmark.R     (after `make install`; run from the repository root)
cores <- parallel::detectCores()
results_file <- tempfile(fileext = ".csv")
status <- system2(file.path(R.home("bin"), "Rscript"),
                  c("bench/timings.R", shQuote("reference BLAS"), results_file))
if (status != 0) stop("timing failed")
results <- read.csv(results_file, check.names = FALSE)
results$ratio <- results$seconds / results$chol

cat(sprintf("\nmachine: %d cores; reference BLAS on one core\n", cores))
cat("seconds per call (median of `reps` measurements, each at least 0.2 s of calls),",
    "three significant digits:\n\n")
show <- function(x) formatC(x, digits = 3, format = "g")
for (lib in unique(results$library)) {
  part <- results[results$library == lib, ]
  part$column <- ifelse(part$call == "aux_quant(H)", part$input,
                        paste0(part$input, ", ", part$call))
  ratios <- reshape(part[c("n", "column", "ratio")], idvar = "n", timevar = "column",
                    direction = "wide")
  names(ratios) <- sub("^ratio[.]", "", names(ratios))
  chol_times <- unique(part[part$input == "symmetric", c("n", "chol")])
  table <- merge(chol_times, ratios, by = "n")
  cat(lib, ": chol(H) in seconds, then each call's time as a multiple of chol(H)\n", sep = "")
  print(data.frame(lapply(table, show), check.names = FALSE), row.names = FALSE)
  symmetric <- part[part$column == "symmetric", ]
  growth <- symmetric$seconds[symmetric$n == 800] / symmetric$seconds[symmetric$n == 400]
  if (length(growth)) cat(sprintf("time growth from n = 400 to n = 800: %s (cubic: 8)\n", show(growth)))
  cat("\n")
}

# Peak resident memory of one call at n = k = 2000 above what the session held before it,
# measured in a fresh R process that reads H from a file (so nothing else has peaked there).
n <- 2000
matrix_file <- tempfile(fileext = ".rds")
source("tests/testthat/helper-aux-quant.R")
saveRDS(solve(solve(random_precision(n))), matrix_file, compress = FALSE)
child <- sprintf('
  status <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
  library(Tesrin)
  H <- readRDS("%s")
  invisible(gc())
  before <- status("^VmRSS")
  writeLines("5", "/proc/self/clear_refs") # the peak starts again from the current size
  q <- aux_quant(H)
  cat((status("^VmHWM") - before) * 1024)', matrix_file)
extra <- as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)), stdout = TRUE))
list_bytes <- 8 * (n * (n + 1) / 2 + 2 * n)
cat(sprintf(paste("peak memory of one call at n = k = %d: %.0f MB above the session's, %.2f n^2",
                  "doubles, of which the returned list is %.0f MB\n"),
            n, extra / 2^20, extra / 8 / n^2, list_bytes / 2^20))

# two panels: seconds per call, and the ratio to chol(H), against n
colours <- c("symmetric" = "black", "Matern 3/2" = "darkorange", "Gaussian + 1e-6" = "forestgreen",
             "exponential" = "purple", "perturbed upper" = "goldenrod3")
png("bench/timings.png", width = 1200, height = 560, res = 110)
par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3, 1))
decades <- function(range) 10^seq(floor(log10(range[1])), ceiling(log10(range[2])))
main_lib <- results[results$library == results$library[1], ]
seconds_range <- range(c(main_lib$seconds, main_lib$chol))
plot(NA, xlim = range(main_lib$n), ylim = range(decades(seconds_range)), log = "xy",
     xlab = "order n of H (k = n)", ylab = "seconds per call", main = "time per call", yaxt = "n")
ticks <- decades(seconds_range)
axis(2, at = ticks, labels = formatC(ticks, format = "g"), las = 1)
abline(h = ticks, col = "grey90")
chol_line <- unique(main_lib[main_lib$input == "symmetric", c("n", "chol")])
lines(chol_line$n, chol_line$chol, type = "b", pch = 17, col = "steelblue", lwd = 2)
for (input in names(colours)) {
  part <- main_lib[main_lib$input == input & main_lib$call == "aux_quant(H)", ]
  lines(part$n, part$seconds, type = "b", pch = 19, col = colours[[input]])
}
block <- main_lib[main_lib$call == "block route", ]
lines(block$n, block$seconds, type = "b", pch = 15, col = "firebrick", lty = 2)
legend("topleft", bty = "n", cex = 0.8,
       legend = c("chol(H)", paste("aux_quant(H),", names(colours)),
                  "block route (non-finite or unstable H), k^4"),
       col = c("steelblue", colours, "firebrick"), pch = c(17, rep(19, length(colours)), 15),
       lty = c(1, rep(1, length(colours)), 2))
fast <- main_lib[main_lib$call == "aux_quant(H)", ]
plot(NA, xlim = range(main_lib$n), ylim = c(0, max(4, ceiling(max(fast$ratio)))), log = "x",
     xlab = "order n of H (k = n)", ylab = "time / time of chol(H)",
     main = "aux_quant(H) as a multiple of chol(H)", las = 1)
abline(h = 0:10, col = "grey90")
for (input in names(colours)) {
  part <- fast[fast$input == input, ]
  lines(part$n, part$ratio, type = "b", pch = 19, col = colours[[input]])
}
legend("topright", bty = "n", cex = 0.8, legend = names(colours), col = colours, pch = 19, lty = 1)
invisible(dev.off())
