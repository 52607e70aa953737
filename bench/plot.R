# Draws bench/timings.png from the figures of the last benchmark run, bench/timings.csv.
#   Rscript bench/plot.R     (run from the repository root; bench/benchmark.R runs it)
results <- read.csv("bench/timings.csv", check.names = FALSE)

# Two panels against n: seconds per call, and the ratio to chol(H). Reference BLAS solid,
# OpenBLAS dashed.
colours <- c("symmetric" = "black", "Matern 3/2" = "darkorange", "Gaussian + 1e-6" = "forestgreen",
             "exponential" = "purple", "perturbed upper" = "goldenrod3")
libraries <- unique(results$library)
line_type <- setNames(c(1, 2), libraries)
png("bench/timings.png", width = 1400, height = 640, res = 110)
par(mfrow = c(1, 2), mar = c(4.5, 6, 3, 1))
fast <- results[results$call == "aux_quant(H)", ]
block <- results[results$call == "block route", ]
seconds <- c(fast$seconds, fast$chol, block$seconds)
ticks <- 10^seq(floor(log10(min(seconds))), ceiling(log10(max(seconds))))
ticks <- ticks[ticks >= min(seconds) / 10]
plot(NA, xlim = range(results$n), ylim = range(ticks), log = "xy", yaxt = "n",
     xlab = "order n of H (k = n)", ylab = "", main = "time per call")
title(ylab = "seconds per call", line = 4.5)
axis(2, at = ticks, labels = formatC(ticks, format = "g"), las = 1)
abline(h = ticks, col = "grey90")
for (lib in libraries) {
  chol_line <- fast[fast$library == lib & fast$input == "symmetric", ]
  lines(chol_line$n, chol_line$chol, type = "b", pch = 17, col = "steelblue", lty = line_type[[lib]])
  for (input in names(colours)) {
    part <- fast[fast$library == lib & fast$input == input, ]
    lines(part$n, part$seconds, type = "b", pch = 19, cex = 0.7, col = colours[[input]], lty = line_type[[lib]])
  }
  part <- block[block$library == lib, ]
  lines(part$n, part$seconds, type = "b", pch = 15, col = "firebrick", lty = line_type[[lib]])
}
legend("topleft", bty = "n", cex = 0.75,
       legend = c("chol(H), symmetric H", paste("aux_quant(H),", names(colours)),
                  "block route (non-finite or unstable H)", libraries),
       col = c("steelblue", colours, "firebrick", "grey30", "grey30"),
       pch = c(17, rep(19, length(colours)), 15, NA, NA), lty = c(rep(NA, length(colours) + 2), 1, 2))
plot(NA, xlim = range(results$n), ylim = c(0, max(5, ceiling(max(fast$ratio)))), log = "x", las = 1,
     xlab = "order n of H (k = n)", ylab = "", main = "time as a multiple of chol(H)")
title(ylab = "aux_quant(H) / chol(H), same H", line = 3)
abline(h = 0:10, col = "grey90")
for (lib in libraries) for (input in names(colours)) {
  part <- fast[fast$library == lib & fast$input == input, ]
  lines(part$n, part$ratio, type = "b", pch = 19, cex = 0.7, col = colours[[input]], lty = line_type[[lib]])
}
legend("bottomleft", bty = "n", cex = 0.75, ncol = 2, legend = c(names(colours), libraries),
       col = c(colours, "grey30", "grey30"), pch = c(rep(19, length(colours)), NA, NA),
       lty = c(rep(1, length(colours)), 1, 2))
invisible(dev.off())
