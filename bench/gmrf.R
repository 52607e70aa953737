# The factor object of aux_factor() against the same jobs written by hand with
# Matrix::Cholesky() and solve(ch, ., system = ...), in the same order, on sparse precisions of
# Gaussian Markov random fields: the factor, 100 draws, the log-density of 10 rows and the
# conditioning on a random 10 % of the coordinates, and the marginal variances against the
# factorisation. Each run is timed alone (Sys.time(), microseconds); the two versions alternate
# run by run, in turn first and second, after a warm-up run of each, for about 1.5 s of runs
# each (at least 3 or 5); the times are the medians. Matrix::Cholesky() keeps a factor in the
# matrix's `factors` slot and hands it back on the next call on the same matrix, so every run
# that factorises gets a copy of Q without it: the timed work is a first factorisation, as a
# user's. Peak memory is the growth of R's heap at its peak during one run of each. Prints a
# table; `--large` adds the 1000 x 1000 lattice (n = 10^6) in the fill-reducing order,
# `--large-only` measures that case alone, and `--no-variances` leaves out the variances.
#   Rscript bench/gmrf.R [--large | --large-only] [--no-variances]   (R_LIBS: the built package)
suppressPackageStartupMessages({
  library(Matrix)
  library(Tesrin)
})
large <- "--large" %in% commandArgs(TRUE)
with_variances <- !("--no-variances" %in% commandArgs(TRUE))
large_only <- "--large-only" %in% commandArgs(TRUE)

lattice_precision <- function(r) {
  path <- bandSparse(r, k = 1, diagonals = list(rep(-1, r - 1)), symmetric = TRUE)
  forceSymmetric(as(kronecker(Diagonal(r), path) + kronecker(path, Diagonal(r)) +
                      Diagonal(r * r, 4.1), "CsparseMatrix"))
}

autoregression_precision <- function(n, phi = c(0.5, 0.2)) {
  L <- bandSparse(n, k = -(0:2), diagonals = list(rep(1, n), rep(-phi[1], n - 1), rep(-phi[2], n - 2)))
  forceSymmetric(crossprod(L))
}

# The 4 nearest neighbours of each of n uniform points in the unit square (sorted by their
# first coordinate, which gives the natural order a band), joined both ways: Q = D - W + 0.1 I.
neighbour_precision <- function(n, k = 4, seed = 1) {
  set.seed(seed)
  p <- matrix(runif(2 * n), n)
  p <- p[order(p[, 1]), ]
  cells <- ceiling(sqrt(n / 3))
  cell <- pmin(floor(p * cells), cells - 1)
  id <- cell[, 1] * cells + cell[, 2]
  members <- split(seq_len(n), id)
  pairs <- list()
  for (dx in -1:1) for (dy in -1:1) {
    other <- (cell[, 1] + dx) * cells + (cell[, 2] + dy)
    ok <- cell[, 1] + dx >= 0 & cell[, 1] + dx < cells & cell[, 2] + dy >= 0 & cell[, 2] + dy < cells
    j <- members[as.character(other[ok])]
    i <- rep(which(ok), lengths(j))
    pairs[[length(pairs) + 1]] <- cbind(i, unlist(j, use.names = FALSE))
  }
  pairs <- do.call(rbind, pairs)
  pairs <- pairs[pairs[, 1] != pairs[, 2], ]
  d <- rowSums((p[pairs[, 1], ] - p[pairs[, 2], ])^2)
  pairs <- pairs[order(pairs[, 1], d), ]
  rank <- sequence(tabulate(pairs[, 1], n))
  pairs <- pairs[rank <= k, ]
  W <- sparseMatrix(i = pairs[, 1], j = pairs[, 2], x = 1, dims = c(n, n))
  W <- (W + t(W)) > 0
  W <- as(as(W, "dMatrix"), "CsparseMatrix")
  forceSymmetric(as(Diagonal(n, rowSums(W) + 0.1) - W, "CsparseMatrix"))
}

# ---- measuring --------------------------------------------------------------------------------
# Q as the user holds it before a first factorisation: a copy (its slots shared, not copied)
# without the factors that Matrix::Cholesky() keeps in it.
uncached <- function(Q) {
  Q@factors <- list()
  Q
}
# The growth of R's heap at its peak during one run, in MB: gc()'s "max used" after a reset,
# less what was in use before. CHOLMOD's workspace outside R's heap is not counted, on
# either side (both sides call the same CHOLMOD routines).
peak_mb <- function(job, input) {
  Q <- input()
  before <- sum(gc(reset = TRUE)[, 2])
  value <- job(Q)
  peak <- sum(gc()[, 6]) - before
  rm(value)
  peak
}
# Seconds of one run of job(input()), the input made outside the clock.
one_run <- function(job, input) {
  Q <- input()
  start <- Sys.time()
  job(Q)
  as.numeric(Sys.time() - start, units = "secs")
}
# The two versions' medians over runs that alternate them, each first in every other pair,
# after a warm-up run of each: about `budget` seconds of runs of each, at least 5 (3 for runs
# over a second), at most 2000.
compare <- function(hand, object, input = function() NULL, budget = 1.5) {
  warm <- c(one_run(hand, input), one_run(object, input))
  runs <- max(if (min(warm) > 1) 3 else 5, min(2000, ceiling(budget / min(warm))))
  times <- matrix(NA, runs, 2)
  for (r in seq_len(runs)) {
    if (r %% 50 == 1) invisible(gc())
    if (r %% 2 == 1) {
      times[r, 1] <- one_run(hand, input)
      times[r, 2] <- one_run(object, input)
    } else {
      times[r, 2] <- one_run(object, input)
      times[r, 1] <- one_run(hand, input)
    }
  }
  c(runs = runs, hand_s = median(times[, 1]), object_s = median(times[, 2]),
    hand_mb = peak_mb(hand, input), object_mb = peak_mb(object, input))
}

# ---- the jobs, by hand and through the object -------------------------------------------------
hand_factor <- function(Q, order) {
  n <- nrow(Q)
  if (order == "natural") Cholesky(Q[n:1, n:1], perm = FALSE, LDL = FALSE, super = NA)
  else Cholesky(Q, perm = TRUE, LDL = FALSE, super = NA)
}
hand_draws <- function(ch, order, draws) {
  n <- nrow(ch)
  z <- matrix(rnorm(n * draws), n, draws)
  if (order == "natural") t(as.matrix(solve(ch, z[n:1, , drop = FALSE], system = "Lt"))[n:1, , drop = FALSE])
  else t(as.matrix(solve(ch, solve(ch, z, system = "Lt"), system = "Pt")))
}
hand_density <- function(Q, ch, x) {
  r <- t(x)
  -0.5 * colSums(r * as.matrix(Q %*% r)) + as.numeric(determinant(ch)$modulus) -
    nrow(Q) / 2 * log(2 * pi)
}
hand_condition <- function(Q, order, observed, value) {
  later <- seq_len(nrow(Q))[-observed]
  QPP <- Q[later, later]
  b <- as.matrix(Q[later, observed] %*% value)
  k <- length(later)
  if (order == "natural") {
    ch <- Cholesky(QPP[k:1, k:1], perm = FALSE, LDL = FALSE, super = NA)
    list(mean = -as.matrix(solve(ch, b[k:1, , drop = FALSE], system = "A"))[k:1, ], factor = ch)
  } else {
    ch <- Cholesky(QPP, perm = TRUE, LDL = FALSE, super = NA)
    list(mean = -as.matrix(solve(ch, b, system = "A"))[, 1], factor = ch)
  }
}

run_case <- function(label, Q, orders, draws = 100, variances = with_variances) {
  n <- nrow(Q)
  rows <- list()
  fresh <- function() uncached(Q)
  for (order in orders) {
    ch <- hand_factor(uncached(Q), order)
    f <- aux_factor(uncached(Q), order)
    set.seed(1)
    x <- rmvnorm_aux(10, f)
    observed <- sort(sample(n, n %/% 10))
    add <- function(job, measured) {
      row <- data.frame(case = label, n = n, order = order, job = job, t(measured))
      print_rows(row, header = FALSE)
      rows[[length(rows) + 1]] <<- row
    }
    add("factor", compare(function(Q) hand_factor(Q, order), function(Q) aux_factor(Q, order), fresh))
    add(paste(draws, "draws"), compare(function(...) hand_draws(ch, order, draws),
                                       function(...) rmvnorm_aux(draws, f)))
    add("log-density, 10 rows", compare(function(...) hand_density(Q, ch, x),
                                        function(...) dmvnorm_aux(x, f, log = TRUE)))
    add("given a random 10 %", compare(function(...) hand_condition(Q, order, observed, x[1, observed]),
                                       function(...) condmvnorm_set(f, x[1, observed], observed)))
    if (variances) {
      add("variances / the factor", compare(function(Q) hand_factor(Q, order),
                                            function(...) aux_variances(f), fresh))
    }
    rm(ch, f)
    invisible(gc())
  }
  do.call(rbind, rows)
}

# One line per row of the table, as each is measured.
print_rows <- function(rows, header) {
  line <- "%-24s %7s  %-13s  %-22s %5s %10s %10s %7s %10s %10s %7s\n"
  if (header) {
    cat(sprintf(line, "case", "n", "order", "job", "runs", "hand (s)", "object (s)", "ratio",
                "hand (MB)", "object (MB)", "ratio"))
  }
  for (i in seq_len(NROW(rows))) {
    with(rows[i, ], cat(sprintf(line, case, n, order, job, runs, sprintf("%.5f", hand_s),
                                sprintf("%.5f", object_s), sprintf("%.2f", object_s / hand_s),
                                sprintf("%.1f", hand_mb), sprintf("%.1f", object_mb),
                                if (hand_mb >= 1) sprintf("%.2f", object_mb / hand_mb) else "-")))
  }
}

cat(sprintf("R %s, Matrix %s, LAPACK and BLAS %s; %d cores, load average %s\n", getRversion(),
            packageVersion("Matrix"), basename(La_library()),
            parallel::detectCores(), paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
cat("times: medians of runs alternating the two versions; memory: the peak growth of R's heap in one run",
    "(ratio '-' where the hand-written job's is under 1 MB)\n\n")
print_rows(NULL, header = TRUE)
both <- c("natural", "fill-reducing")
if (!large_only) {
  invisible(rbind(
    run_case("lattice 100 x 100", lattice_precision(100), both),
    run_case("lattice 300 x 300", lattice_precision(300), both),
    run_case("AR(2)", autoregression_precision(5000), both),
    run_case("4-NN graph, 2-D points", neighbour_precision(2e4), both)))
}
if (large || large_only) {
  invisible(run_case("lattice 1000 x 1000", lattice_precision(1000), "fill-reducing", draws = 10))
}
cat(sprintf("\nload average at the end: %s\n",
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")))
cat("'variances / the factor': aux_variances() against the hand-written factorisation alone",
    "(targets: time within 3 times, memory within 3 times the factor's); the other jobs: time",
    "within 1.2 times, memory within 1.5 times the hand-written job's\n")
