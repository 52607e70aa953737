# The benchmark: aux_quant() against chol() of the same matrix, each pair timed in one R
# process, for each family of inputs, with R's reference BLAS (one core) and with OpenBLAS
# (every core); prints the tables and draws bench/timings.png.
#   Rscript bench/benchmark.R     (after `make install`; run from the repository root)
options(width = 160) # each table in one piece
cores <- parallel::detectCores()
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(label, largest, wrapper = character()) {
  file <- tempfile(fileext = ".csv")
  command <- c(wrapper, rscript, "bench/timings.R", shQuote(label), file, largest)
  status <- system2(command[1], command[-1])
  if (status != 0) stop("timing with ", label, " failed")
  read.csv(file, check.names = FALSE)
}
results <- rbind(run("reference BLAS", 2000),
                 run("OpenBLAS", 4000, c("bash", "tools/openblas.sh")))
results$ratio <- results$seconds / results$chol
write.csv(results, "bench/timings.csv", row.names = FALSE) # the figures behind the tables and the plot

columns <- c("symmetric" = "symmetric", "symmetric, aux_quant(H, n / 2)" = "sym k=n/2",
             "symmetric, block route" = "block route", "Matern 3/2" = "Matern",
             "Gaussian + 1e-6" = "Gaussian", "exponential" = "exponential",
             "perturbed upper" = "perturbed")
three <- function(x) ifelse(is.na(x), "", formatC(signif(x, 3), digits = 3, format = "fg", flag = "#"))
cat(sprintf("\nmachine: %d cores. The reference BLAS runs on one core, OpenBLAS on all %d.\n", cores, cores))
cat("Each time is the median of 7 measurements (5 for 400 < n <= 1000, 3 above), each repeating\n",
    "the call for at least 0.2 s; three significant digits. chol: seconds per chol(H) of the\n",
    "symmetric input; the other columns: seconds per aux_quant(H) over seconds per chol(H) of the\n",
    "same matrix. Inputs: symmetric = solve(solve(P)), symmetric to rounding; block route = the\n",
    "pass-by-pass algorithm on it (what non-finite or unstable inputs take); Matern, Gaussian,\n",
    "exponential = solve(S) for those kernels on a grid in [0, 10] (Matern: solve(S) is not\n",
    "positive definite in double precision above n = 1000); perturbed = a symmetric H with its\n",
    "upper triangle scaled by 1 + 1e-6 u.\n\n", sep = "")
for (lib in unique(results$library)) {
  part <- results[results$library == lib, ]
  part$column <- columns[ifelse(part$call == "aux_quant(H)", part$input,
                                paste0(part$input, ", ", part$call))]
  table <- data.frame(n = sort(unique(part$n)))
  table$chol <- three(sapply(table$n, function(n) part$chol[part$n == n & part$input == "symmetric"][1]))
  for (column in columns) {
    if (!any(part$column == column)) next
    table[[column]] <- three(sapply(table$n, function(n) {
      ratio <- part$ratio[part$n == n & part$column == column]
      if (length(ratio)) ratio else NA
    }))
  }
  cat(lib, "\n", sep = "")
  print(table, row.names = FALSE, right = TRUE)
  symmetric <- part[part$column == "symmetric", ]
  growth <- symmetric$seconds[symmetric$n == 800] / symmetric$seconds[symmetric$n == 400]
  if (length(growth)) cat(sprintf("time growth of aux_quant(H) from n = 400 to n = 800: %s (cubic: 8)\n", three(growth)))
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
extra <- as.numeric(system2(rscript, c("-e", shQuote(child)), stdout = TRUE))
list_bytes <- 8 * (n * (n + 1) / 2 + 2 * n)
cat(sprintf(paste0("peak memory of one call at n = k = %d (reference BLAS): %.0f MB above the session's",
                   " (%.2f n^2 doubles), of which the returned list is %.0f MB and H's copy %.0f MB\n"),
            n, extra / 2^20, extra / 8 / n^2, list_bytes / 2^20, 8 * n^2 / 2^20))

# Two panels against n: seconds per call, and the ratio to chol(H). Reference BLAS solid,
# OpenBLAS dashed.
colours <- c("symmetric" = "black", "Matern 3/2" = "darkorange", "Gaussian + 1e-6" = "forestgreen",
             "exponential" = "purple", "perturbed upper" = "goldenrod3")
libraries <- unique(results$library)
line_type <- setNames(c(1, 2), libraries)
png("bench/timings.png", width = 1400, height = 640, res = 110)
par(mfrow = c(1, 2), mar = c(4.5, 6, 3, 1), mgp = c(4, 1, 0))
fast <- results[results$call == "aux_quant(H)", ]
block <- results[results$call == "block route", ]
seconds <- c(fast$seconds, fast$chol, block$seconds)
ticks <- 10^seq(floor(log10(min(seconds))), ceiling(log10(max(seconds))))
ticks <- ticks[ticks >= min(seconds) / 10]
plot(NA, xlim = range(results$n), ylim = range(ticks), log = "xy", yaxt = "n",
     xlab = "order n of H (k = n)", ylab = "seconds per call", main = "time per call")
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
     xlab = "order n of H (k = n)", ylab = "aux_quant(H) / chol(H), same H",
     main = "time as a multiple of chol(H)")
abline(h = 0:10, col = "grey90")
for (lib in libraries) for (input in names(colours)) {
  part <- fast[fast$library == lib & fast$input == input, ]
  lines(part$n, part$ratio, type = "b", pch = 19, cex = 0.7, col = colours[[input]], lty = line_type[[lib]])
}
legend("topright", bty = "n", cex = 0.75, legend = c(names(colours), libraries),
       col = c(colours, "grey30", "grey30"), pch = c(rep(19, length(colours)), NA, NA),
       lty = c(rep(1, length(colours)), 1, 2))
invisible(dev.off())
