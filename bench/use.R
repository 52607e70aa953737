# The list from a covariance matrix and the functions over it, timed in one R process on its
# BLAS: aux_quant_cov(S) against chol(S) and against aux_quant(solve(S)), and the log-density
# of 100 rows and 100 draws against one aux_quant() call, for a Matern 3/2 kernel with a
# nugget of 1e-6 on n points. Each measurement times every call once, side by side, and the
# ratios are the medians of their ratios within a measurement. Then the accuracy of the
# standard deviations of a squared-exponential kernel against a 256-bit reference.
#   R_LIBS=.lib Rscript bench/use.R [n] [measurements]   (after `make install`, from the
#   repository root; 2000 and 7 by default)
library(Tesrin)
source("tests/testthat/helper-aux-quant.R") # grid_covariance()
source("tests/testthat/helper-mpfr.R")      # mp_eliminate()
args <- as.numeric(commandArgs(TRUE))
n <- if (length(args) > 0) args[1] else 2000
reps <- if (length(args) > 1) args[2] else 7

S <- grid_covariance(n, "matern") + diag(1e-6, n)
H <- solve(S)
H_sym <- (H + t(H)) / 2
q <- aux_quant_cov(S)
set.seed(1)
rows <- rmvnorm_aux(100, q)
calls <- list(
  "chol(S)" = function() chol(S),
  "aux_quant_cov(S)" = function() aux_quant_cov(S),
  "solve(S)" = function() solve(S),
  "aux_quant(solve(S))" = function() aux_quant(solve(S)),
  "aux_quant((H + t(H)) / 2)" = function() aux_quant(H_sym),
  "dmvnorm_aux(), 100 rows" = function() dmvnorm_aux(rows, q, log = TRUE),
  "rmvnorm_aux(100, q)" = function() rmvnorm_aux(100, q),
  "condmvnorm_aux(), n / 2 given" = function() condmvnorm_aux(q, rows[1, seq_len(n / 2)])
)
for (f in calls) f() # warm up
times <- t(vapply(seq_len(reps), function(i) {
  vapply(calls, function(f) system.time(f())[["elapsed"]], 0)
}, numeric(length(calls))))
median_ratio <- function(over) apply(times / times[, over], 2, median)
table <- data.frame(seconds = apply(times, 2, median),
                    "over chol(S)" = median_ratio("chol(S)"),
                    "over aux_quant(H)" = median_ratio("aux_quant((H + t(H)) / 2)"),
                    check.names = FALSE)
cat(sprintf("Matern 3/2 kernel with nugget 1e-6 on %d points in [0, 10]; %s; %d cores; ",
            n, basename(extSoftVersion()[["BLAS"]]), parallel::detectCores()),
    sprintf("medians of %d measurements, load %s\n", reps,
            tryCatch(scan("/proc/loadavg", n = 1, quiet = TRUE), error = function(e) NA)),
    sep = "")
print(signif(table, 3))

# The standard deviations of a squared-exponential kernel with nugget 1e-6 on 100 points:
# the largest relative error against the square roots of the pivots of S in 256 bits.
S <- grid_covariance(100, "gaussian")
H <- solve(S)
sd <- sqrt(Rmpfr::asNumeric(mp_eliminate(S, pivoting = FALSE)$pivots))
error <- function(q) max(abs(c(q[[1]]) - sd) / sd)
cat(sprintf("\nsquared-exponential kernel, nugget 1e-6, n = 100, kappa(S) = %.2g: %s\n",
            kappa(S, exact = TRUE), "relative error of the sd"))
print(signif(c("aux_quant(solve(S))" = error(aux_quant(H)),
               "aux_quant((H + t(H)) / 2)" = error(aux_quant((H + t(H)) / 2)),
               "aux_quant_cov(S)" = error(aux_quant_cov(S))), 2))
