# Draws bench/timings.png from the figures of the last benchmark run, bench/timings.csv.
#   Rscript bench/plot.R     (run from the repository root; bench/benchmark.R runs it)
results <- read.csv("bench/timings.csv", check.names = FALSE)

# Three panels against n: seconds per call for the symmetric input (reference BLAS solid,
# OpenBLAS dashed), then the ratio to chol(H) of the same matrix, one panel per library.
libraries <- unique(results$library)
line_type <- setNames(c(1, 2), libraries)
symmetric <- results[results$input == "symmetric", ]
calls <- list( # what is drawn for the symmetric input: the call, its colour and symbol
  "chol(H)" = list(column = "chol", call = "aux_quant(H)", col = "steelblue", pch = 17),
  "aux_quant(H)" = list(column = "seconds", call = "aux_quant(H)", col = "black", pch = 19),
  "aux_quant(H, n / 2)" = list(column = "seconds", call = "aux_quant(H, n / 2)", col = "grey55",
                               pch = 19),
  "block route (non-finite or unstable H)" = list(column = "seconds", call = "block route",
                                                  col = "firebrick", pch = 15))
# the inputs that are not symmetric to rounding, served from the LU factorisation
asymmetric <- c("Matern 3/2" = 0, "Gaussian + 1e-6" = 2, "exponential" = 5, "perturbed upper" = 6)
band <- adjustcolor("darkorange", 0.25)

png("bench/timings.png", width = 1800, height = 700, res = 130)
par(mfrow = c(1, 3), mar = c(4.5, 5.5, 3, 0.5))

seconds <- c(symmetric$seconds, symmetric$chol)
ticks <- 10^seq(floor(log10(min(seconds))), ceiling(log10(max(seconds))))
plot(NA, xlim = range(results$n), ylim = range(ticks), log = "xy", yaxt = "n",
     xlab = "order n of H", ylab = "", main = "time per call, symmetric H")
title(ylab = "seconds per call", line = 4.5)
axis(2, at = ticks, labels = formatC(ticks, format = "g"), las = 1)
abline(h = ticks, col = "grey90")
for (lib in libraries) for (what in calls) {
  part <- symmetric[symmetric$library == lib & symmetric$call == what$call, ]
  lines(part$n, part[[what$column]], type = "b", pch = what$pch, cex = 0.8, col = what$col,
        lty = line_type[[lib]])
}
legend("bottomright", bty = "n", cex = 0.8,
       legend = c(names(calls), paste(libraries, c("(solid)", "(dashed)"))),
       col = c(vapply(calls, `[[`, "", "col"), "grey30", "grey30"),
       pch = c(vapply(calls, `[[`, 0, "pch"), NA, NA), lty = c(rep(NA, length(calls)), 1, 2))

ratios <- results[results$call != "block route", ]
for (lib in libraries) {
  plot(NA, xlim = range(results$n), ylim = c(0, max(6, ceiling(max(ratios$ratio)))), log = "x",
       las = 1, xlab = "order n of H", ylab = "", main = paste0(lib, ": time as a multiple of chol(H)"))
  title(ylab = "seconds per call / seconds per chol(H), same H", line = 3)
  abline(h = 0:10, col = "grey90")
  part <- ratios[ratios$library == lib & ratios$input %in% names(asymmetric), ]
  low <- tapply(part$ratio, part$n, min)
  high <- tapply(part$ratio, part$n, max)
  at <- as.numeric(names(low))
  polygon(c(at, rev(at)), c(low, rev(high)), col = band, border = NA)
  for (input in names(asymmetric)) {
    family <- part[part$input == input, ]
    points(family$n, family$ratio, pch = asymmetric[[input]], col = "darkorange3")
  }
  for (what in calls[2:3]) {
    line <- ratios[ratios$library == lib & ratios$input == "symmetric" & ratios$call == what$call, ]
    lines(line$n, line$ratio, type = "b", pch = what$pch, col = what$col, lwd = 2)
  }
  if (lib == libraries[1]) {
    legend("topright", bty = "n", cex = 0.8, ncol = 2,
           legend = c(paste(names(calls)[2:3], "symmetric"), "range of the asymmetric inputs",
                      paste("aux_quant(H),", names(asymmetric))),
           col = c("black", "grey55", band, rep("darkorange3", length(asymmetric))),
           pch = c(19, 19, 15, asymmetric), pt.cex = c(1, 1, 2, rep(1, length(asymmetric))),
           lty = c(1, 1, NA, rep(NA, length(asymmetric))), lwd = c(2, 2, NA, rep(NA, length(asymmetric))))
  }
}
invisible(dev.off())
