# Kriging 10 % of the points from the other 90 %: condmvnorm_cov(S, y[obs], obs, pred) against
# the user's own chol(S[obs, obs]) with two backsolve()s for the means and standard deviations,
# for a Matern 3/2 kernel (range 2, nugget 1e-6) on n points of [0, 10] and of [0, 10]^2, the
# predicted points scattered at random. Both run in one R process, alternating which goes
# first; the ratio is the median of the measurements' ratios.
#   R_LIBS=.lib Rscript bench/kriging.R [measurements]   (after `make install`, from the
#   repository root; 7 by default, about 3 minutes on the reference BLAS)
library(Tesrin)
args <- as.numeric(commandArgs(TRUE))
reps <- if (length(args) > 0) args[1] else 7

matern_case <- function(n, dimension) {
  set.seed(n + dimension)
  points <- if (dimension == 1) matrix(seq(0, 10, length.out = n)) else matrix(runif(2 * n, 0, 10), n)
  d <- unname(as.matrix(dist(points))) / 2
  S <- (1 + sqrt(3) * d) * exp(-sqrt(3) * d) + diag(1e-6, n)
  pred <- sample(n, n / 10)
  list(S = S, y = rnorm(n), obs = setdiff(seq_len(n), pred), pred = pred)
}

user_kriging <- function(S, y, obs, pred) {
  R <- chol(S[obs, obs])
  W <- backsolve(R, S[obs, pred], transpose = TRUE)
  list(mean = c(crossprod(W, backsolve(R, y[obs], transpose = TRUE))),
       sd = sqrt(diag(S[pred, pred]) - colSums(W^2)))
}

rows <- list()
for (n in c(1000, 3000)) for (dimension in 1:2) {
  case <- matern_case(n, dimension)
  calls <- list(user = function() user_kriging(case$S, case$y, case$obs, case$pred),
                condmvnorm_cov = function() condmvnorm_cov(case$S, case$y[case$obs], case$obs,
                                                           case$pred))
  a <- calls$user()
  b <- calls$condmvnorm_cov()
  stopifnot(all.equal(a$mean, b$mean, tolerance = 1e-8), all.equal(a$sd, b$sd, tolerance = 1e-8))
  # each measurement repeats a call for about half a second at least, beyond the clock's steps
  times_called <- max(1, ceiling(0.5 / system.time(calls$user())[["elapsed"]]))
  times <- t(vapply(seq_len(reps), function(i) {
    order <- if (i %% 2 == 1) 1:2 else 2:1
    elapsed <- numeric(2)
    for (j in order) {
      elapsed[j] <- system.time(for (k in seq_len(times_called)) calls[[j]]())[["elapsed"]]
    }
    elapsed / times_called
  }, numeric(2)))
  rows[[length(rows) + 1]] <- data.frame(
    n = n, points = paste0(dimension, "-D"), "user (s)" = median(times[, 1]),
    "condmvnorm_cov (s)" = median(times[, 2]), ratio = median(times[, 2] / times[, 1]),
    "ratio range" = sprintf("%.3f to %.3f", min(times[, 2] / times[, 1]), max(times[, 2] / times[, 1])),
    check.names = FALSE)
}
cat(sprintf("Kriging 10 %% of n points from the rest, Matern 3/2; %s; %d cores; medians of %d %s, load %s\n",
            basename(extSoftVersion()[["BLAS"]]), parallel::detectCores(), reps,
            "measurements", tryCatch(scan("/proc/loadavg", n = 1, quiet = TRUE), error = function(e) NA)))
table <- do.call(rbind, rows)
table[3:5] <- lapply(table[3:5], signif, 3)
print(table, row.names = FALSE)
