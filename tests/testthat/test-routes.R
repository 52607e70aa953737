# The fast routes (the reversed Cholesky factor, the stored entries' factorisation, O(n^3))
# against the block route (the pass-by-pass algorithm, O(k^4)), built from the same sources,
# on the same inputs.

rounded_inverse <- function(S) solve(S) # symmetric only to rounding

test_that("the two routes agree on symmetric and rounding-asymmetric matrices", {
  by_blocks <- block_route()
  inputs <- list(random_precision(3), random_precision(10), random_precision(45),
                 rounded_inverse(Harman74.cor$cov), rounded_inverse(cov(longley)),
                 rounded_inverse(cor(USJudgeRatings)), rounded_inverse(cov(mtcars)),
                 rounded_inverse(crossprod(matrix(rnorm(900), 30)) + diag(30)),
                 diag(c(3, 1, 4, 1, 5)), matrix(c(4, 2, 1, 2, 3, 0.5, 1, 0.5, 2), 3))
  for (H in inputs) {
    n <- nrow(H)
    for (k in unique(c(2, max(2, n %/% 3), n - 1, n))) {
      expect_aux_equal(aux_quant(H, k), by_blocks(H, k))
    }
  }
})

test_that("asymmetric inputs take their stored entries, as the block route does", {
  by_blocks <- block_route()
  well_conditioned <- list(solve(grid_covariance(30, "matern")),
                           solve(grid_covariance(60, "exponential")),
                           perturbed_upper(50, 1e-6), perturbed_upper(40, 0.3),
                           random_precision(25) + 0.2 * upper.tri(diag(25)))
  for (H in well_conditioned) {
    n <- nrow(H)
    for (k in unique(c(2, 3, n %/% 3, n - 1, n))) {
      expect_aux_equal(aux_quant(H, k), by_blocks(H, k))
    }
  }
  # ill-conditioned: the routes differ by no more than their own rounding, kappa eps
  H <- solve(grid_covariance(60, "gaussian"))
  allowance <- 100 * kappa(H, exact = TRUE) * .Machine$double.eps
  for (k in c(20, 59, 60)) expect_aux_equal(aux_quant(H, k), by_blocks(H, k), tolerance = allowance)
})

test_that("inputs too ill-conditioned to vouch for the forward factorisation agree too", {
  # A bound on ||H_s^-1||_2 of 1.6e11 vouches for the Cholesky factorisation in the natural
  # order at n = 100 (below 3e11, a third of 1 / (n gamma)); one of 4.6e11 does not, and the
  # forward factorisation runs, from the copy or from what the in-place factorisation kept, and
  # succeeds. Both below the singular threshold
  by_blocks <- block_route()
  for (kappa in c(1e12, 3e12)) {
    H <- conditioned_precision(100, kappa)
    allowance <- 100 * kappa * .Machine$double.eps
    for (k in c(50, 100)) {
      expect_aux_equal(aux_quant(H, k), by_blocks(H, k), tolerance = allowance)
      expect_identical(Tesrin:::aux_quant_plan(H, k)$forward_cholesky, kappa > 1e12)
    }
  }
})

test_that("inputs no factorisation can serve go down the block route", {
  by_blocks <- block_route()
  not_finite <- random_precision(6)
  not_finite[2, 5] <- Inf
  # upper entries far larger than the diagonal: elimination without pivoting would grow
  unstable <- random_precision(12)
  unstable[upper.tri(unstable)] <- 50 * unstable[upper.tri(unstable)] + 30
  nearly_singular_block <- random_precision(8)
  nearly_singular_block[7, 8] <- nearly_singular_block[7, 7] * nearly_singular_block[8, 8] /
    nearly_singular_block[8, 7] * (1 + 1e-15)
  lower_only <- rbind(c(1, 2), c(0.5, 1))
  inputs <- list(not_finite, unstable, nearly_singular_block, lower_only, rbind(c(1, 3), c(0.5, 1)))
  for (H in inputs) {
    fast <- aux_quant(H)
    slow <- by_blocks(H)
    expect_equal(fast[[1]], slow[[1]], tolerance = 1e-12) # variances: same lower triangle
    expect_identical(fast[-1], slow[-1])                  # the rest: the same computation
  }
})

test_that("the two routes fail alike", {
  by_blocks <- block_route()
  for (case in error_cases) {
    fast <- console_of(suppressWarnings(aux_quant(case[[2]], case[[3]])))
    slow <- console_of(suppressWarnings(by_blocks(case[[2]], case[[3]])))
    expect_identical(class(fast$condition), class(slow$condition), label = case[[1]])
    expect_identical(conditionMessage(fast$condition), conditionMessage(slow$condition), label = case[[1]])
    expect_identical(fast[c("stdout", "stderr")], slow[c("stdout", "stderr")], label = case[[1]])
  }
})

test_that("nearly singular lower triangles fail or succeed as the block route does", {
  by_blocks <- block_route()
  set.seed(3)
  for (rank in 1:4) {
    X <- matrix(rnorm(5 * rank), rank, 5)
    H <- crossprod(X) # rank-deficient: the Cholesky factorisation decides
    fast <- console_of(aux_quant(H))
    slow <- console_of(by_blocks(H))
    expect_identical(is.null(fast$condition), is.null(slow$condition))
    expect_identical(fast$stdout, slow$stdout)
  }
})

# A symmetric matrix with a few eigenvalues near zero, some of them slightly negative.
near_singular <- function(n, smallest) {
  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  values <- runif(n, 1, 10)
  few <- sample(n, sample(1:2, 1))
  values[few] <- smallest[few] * sample(c(1, 1, 1, -1), length(few), replace = TRUE)
  H <- Q %*% (values * t(Q))
  if (runif(1) < 0.5) (H + t(H)) / 2 else H
}

test_that("numerically singular matrices end as the block route ends", {
  by_blocks <- block_route()
  outcome <- function(f, H) {
    seen <- console_of(f(H))
    list(if (is.null(seen$condition)) "list" else conditionMessage(seen$condition), seen$stdout)
  }
  set.seed(11)
  outcomes <- character()
  for (i in 1:600) {
    n <- sample(3:10, 1)
    H <- near_singular(n, 10^-runif(n, 9, 20))
    fast <- outcome(aux_quant, H)
    expect_identical(fast, outcome(by_blocks, H))
    outcomes[i] <- fast[[1]]
  }
  expect_true(all(c("list", not_pd) %in% outcomes)) # both ends are reached

  # singular to working precision: the block route's own list, or its error, to the bit
  for (i in 1:100) {
    n <- sample(3:10, 1)
    H <- near_singular(n, 10^-runif(n, 17, 20))
    fast <- console_of(aux_quant(H))
    slow <- console_of(by_blocks(H))
    if (is.null(slow$condition)) {
      expect_identical(aux_quant(H), by_blocks(H))
    } else {
      expect_identical(conditionMessage(fast$condition), conditionMessage(slow$condition))
    }
  }
})

# ---- each decision of the route choice, from both sides ------------------------------------------

# H whose stored entries in reverse order are G F, G unit lower and F upper triangular: the
# factors the elimination without pivoting finds, so that its growth and pivots are chosen.
reversed_product <- function(G, F) {
  n <- nrow(G)
  (G %*% F)[n:1, n:1]
}
random_factors <- function(n, g, h, seed) {
  set.seed(seed)
  G <- diag(n)
  G[lower.tri(G)] <- g * runif(n * (n - 1) / 2, -1, 1)
  F <- diag(n)
  F[upper.tri(F)] <- h * runif(n * (n - 1) / 2, -1, 1)
  reversed_product(G, F)
}
# A pivot delta in the middle, hidden from the inverse by G(3,2) F(2,3) = -F(3,3): the inverse
# norm stays near 0.03 / delta while the pivot ratio is 2 delta.
middle_pivot <- function(delta) {
  reversed_product(rbind(c(1, 0, 0), c(1, 1, 0), c(3, -200, 1)),
                   rbind(c(1, 0.5, 0.3), c(0, delta, 0.005), c(0, 0, 1)))
}
# Coordinates 2 and 3 of an identity correlated so that the stored entries' second pivot is
# `ratio` times its diagonal entry, and an ulp of asymmetry between them, which takes the stored
# entries: their bounds come from the lower triangle's.
correlated_pivot <- function(ratio) {
  H <- diag(3)
  H[2, 3] <- H[3, 2] <- sqrt(1 - ratio)
  H[2, 3] <- H[2, 3] * (1 + 2^-52)
  H
}
# Explosive multipliers: pivots of 1, ||A_s^-1|| about 2^n.
explosive_factors <- function(n) {
  G <- diag(n)
  G[cbind(2:n, 1:(n - 1))] <- -2
  set.seed(1)
  F <- diag(n)
  F[upper.tri(F)] <- 0.01 * runif(n * (n - 1) / 2)
  reversed_product(G, F)
}
# Multipliers of -2 in the first p columns and -1 after: the inverse's first column is far
# heavier than any of its rows, ||A_s^-1||_1 about (n - p) 2^p against ||A_s^-1||_inf 2^(p + 1).
column_heavy_factors <- function(n, p) {
  G <- diag(n)
  G[cbind(2:n, 1:(n - 1))] <- -ifelse(seq_len(n - 1) <= p, 2, 1)
  set.seed(1)
  F <- diag(n)
  F[upper.tri(F)] <- 0.01 * runif(n * (n - 1) / 2)
  reversed_product(G, F)
}
scaled_inverse_norm <- function(H) {
  d <- sqrt(abs(diag(H)))
  norm(d * t(d * solve(H, tol = 0)), "1")
}
# Symmetric but for one pair, whose scaled difference is `times` the allowance for rounding,
# 8 n eps / ||H_s^-1||.
asymmetric_pair <- function(times, n = 10, H = conditioned_precision(n, 100)) {
  H[1, n] <- H[n, 1] <- 0
  H[1, n] <- times * 8 * n * .Machine$double.eps / scaled_inverse_norm(H) * sqrt(H[1, 1] * H[n, n])
  H
}
# The same for a banded H (a random walk with a nugget, bandwidth 1, which the banded route
# takes), the pair (2, 3) `times` the allowance of H_3, 24 eps / ||(H_3)_s^-1||: for k = 3 it
# is within the allowance of the whole H, 8 n eps / ||H_s^-1||, either way.
banded_asymmetric_pair <- function(times, n = 48) {
  H <- crossprod(diff(diag(n))) + diag(0.1, n)
  H[2, 3] <- H[2, 3] + times * 24 * .Machine$double.eps / scaled_inverse_norm(H[1:3, 1:3]) *
    sqrt(H[2, 2] * H[3, 3])
  H
}
# One stored row of the upper triangle off by the same e in each of its entries, row 2 in
# columns 3 to b + 2, of H = the identity coupled to coordinate 1 within a bandwidth b: every
# column sum of the asymmetry is e, its row sum b e and its 2-norm e sqrt(b). With `times` 1
# at the allowance of the 1-norm test of H_k, 8 k eps / ||(H_k)_s^-1||_1 as the plan bounds it,
# divided by sqrt(b) `by_two_norm`.
stored_row_off <- function(times, n, b = n - 1, k = n, by_two_norm = FALSE) {
  H <- diag(n)
  H[2:(b + 1), 1] <- H[1, 2:(b + 1)] <- 1e-3 / n
  bound <- Tesrin:::aux_quant_plan(H[1:k, 1:k])$one_norm
  e <- times * 8 * k * .Machine$double.eps / bound / if (by_two_norm) sqrt(b) else 1
  columns <- 3:min(b + 2, k)
  H[2, columns] <- H[2, columns] + e
  H
}
# Nearly singular in a direction that LAPACK's estimator misses (a 4 x 4 block with the null
# direction (1, 1, -1, -1), placed away from the coordinates its unit vectors probe, inside an
# identity): ||H_s^-1||_2 about 5e12, which the estimate puts near 1. The pair (1, 2) differs by
# `asymmetry`, within the allowance of the estimate but not of the bound on ||H_s^-1||_2:
# read from its lower triangle, H would move log det H by 2e-4 relative.
missed_null_direction <- function(n, asymmetry) {
  s <- c(3, 5, 10, 5)
  H <- diag(n)
  H[22:25, 22:25] <- (diag(4) - tcrossprod(c(1, 1, -1, -1)) / 4 + diag(1.5e-13, 4)) * outer(s, s)
  H[1, 2] <- H[1, 2] + asymmetry
  H
}
# Scales 1e-316, 1 and 1e307 in the last three coordinates, correlations 0.5: H_s is
# well-conditioned, but F^-1 overflows, and Inf - Inf leaves NaNs in the bound read off it.
# H(n-2, n) is scaled by 1 + `upper_by` (an asymmetry of an ulp or so).
overflowing_inverse <- function(n, upper_by = 0) {
  d <- sqrt(c(1e307, 1, 1e-316))
  H <- diag(n)
  H[n - 2:0, n - 2:0] <- lower_symmetric(d * t(d * (diag(0.5, 3) + 0.5)))
  H[n - 2, n] <- H[n - 2, n] * (1 + upper_by)
  H
}
# A well-conditioned H scaled so that the smallest of its diagonal and of its reversed
# Cholesky factor's squared pivots is `times` the least of the normal range, n 2^-1022 / eps.
near_underflow <- function(times, n = 6, H = random_precision(n)) {
  smallest <- min(diag(H), diag(chol(H[n:1, n:1]))^2)
  H * (times * n * .Machine$double.xmin / .Machine$double.eps / smallest)
}
# The same at the other end: the largest diagonal entry `times` the greatest of the normal
# range, eps 2^1023 / n.
near_overflow <- function(times, n = 6) {
  H <- random_precision(n)
  H * (times * .Machine$double.eps * .Machine$double.xmax / n / max(diag(H)))
}
# Correlation 0.95 between the last two coordinates of an identity: a squared pivot of the
# reversed factor 0.0975 times the diagonal entries.
correlated_pair <- function(n = 6) {
  H <- diag(n)
  H[n - 1, n] <- H[n, n - 1] <- 0.95
  H
}
# An oscillating AR(2) (cheap bound 4.5e12, bound read off F^-1 8.7) with one pair's asymmetry a
# set so that the band's sufficient bound, 0.5 / (sqrt(n) a), is `times` the cheap bound:
# just under it the bound is read off F^-1; the cheap bound itself would fail the symmetry test's
# first part, sqrt(n) a ||H_s^-1||_2 <= 0.5.
asymmetric_oscillation <- function(times, n = 200, a = 0.656) {
  H <- oscillating_autoregression(n, a)
  cheap <- bounds_of(H)$band$cheap[["one_norm"]]
  i <- n / 2
  H[i, i + 1] <- H[i, i + 1] + 0.5 / (sqrt(n) * cheap * times) * sqrt(H[i, i] * H[i + 1, i + 1])
  H
}
with_upper <- function(H, i, j, by) {
  H[i, j] <- H[i, j] + by
  H
}

# A symmetric H with kappa 1e8 and its upper triangle moved by `by` times the scale of each
# entry, at random: at 1e-9 the lower triangle's bound, less the asymmetry, bounds the stored
# entries' conditioning; at 1e-7 the asymmetry is past what that can absorb, but the
# elimination's multipliers stay close to those of the lower triangle's Cholesky factor; at
# 1e-5 only the inverses of both factors bound it.
moved_upper <- function(by, n = 20, kappa = 1e8) {
  H <- conditioned_precision(n, kappa)
  set.seed(1)
  moved <- matrix(runif(n * n, -1, 1), n) * by * sqrt(outer(diag(H), diag(H)))
  H + moved * upper.tri(H)
}

# What a caller sees of the route taken:
#   block route     the block route's list, bit for bit
#   block solves    the block route's list bit for bit but for element 1, which comes from the
#                   factor of the lower triangle on every route
#   cubic           a list that differs from the block route's in more than element 1
#   banded, factor  the same, by the banded route or by the dense factor of the whole H
#   lower triangle  the list of the symmetric matrix of H's lower triangle, bit for bit (but for
#                   log det H when k < n): H read as symmetric
#   stored entries  a list that differs from that one
route_decisions <- list(
  list("||H_s^-1|| about 4e12, below the singular threshold", conditioned_precision(12, 3e13), 12, "cubic"),
  list("||H_s^-1|| about 4e13, above it", conditioned_precision(12, 3e14), 12, "block route"),
  list("||H_s^-1|| about 1.5e13, its 2-norm 8e12: above it", conditioned_precision(12, 1.2e14), 12, "block route"),
  list("scaled from 1 to 1e-30, well-conditioned once scaled",
       local({ D <- 10^-(0:5 * 3); D * t(D * random_precision(6)) }), 6, "cubic"),
  list("stored entries with pivots of 1 and ||A_s^-1|| 4e12", explosive_factors(42), 42, "cubic"),
  list("stored entries with pivots of 1 and ||A_s^-1|| 7e13", explosive_factors(46), 46, "block solves"),
  list("stored entries with ||A_s^-1||_1 2.5e13 and ||A_s^-1||_inf 2.2e12",
       column_heavy_factors(60, 40), 60, "block solves"),
  list("growth 1.7 m", random_factors(7, 3.82, 0.0124, 93421), 7, "cubic"),
  list("growth 8.9 m", random_factors(5, 17.7, 0.116, 46666), 5, "block solves"),
  list("growth 8.9 m, the entries times 1e-4", 1e-4 * random_factors(5, 17.7, 0.116, 46666), 5, "block solves"),
  list("growth 5.3 m, 0.1 m of it off F's diagonal", random_factors(4, 8.8, 0.0275, 10143), 4, "block solves"),
  list("pivot ratio 1e-12, ||A_s^-1|| 3e10", middle_pivot(5e-13), 3, "cubic"),
  list("pivot ratio 5e-14, ||A_s^-1|| 6e11", middle_pivot(2.5e-14), 3, "block solves"),
  list("a pivot 5e-13 of its diagonal entry, ||A_s^-1|| 4e12", correlated_pivot(5e-13), 3, "stored entries"),
  list("the same, the entries times 1e-4", 1e-4 * correlated_pivot(5e-13), 3, "stored entries"),
  # a pivot ratio under 1e-13 cannot pass the bound read off the inverses, which is at least
  # 1.01 over it: the pivots' own test shows from above, also where H is scaled far from 1
  list("pivot ratio 5e-13, ||A_s^-1|| 1e11", middle_pivot(2.5e-13), 3, "cubic"),
  list("pivot ratio 1e-12, H times 1e-6", 1e-6 * middle_pivot(5e-13), 3, "cubic"),
  list("pivot ratio 1e-12, H times 1e6", 1e6 * middle_pivot(5e-13), 3, "cubic"),
  # at n = 100 the forward factorisation is vouched for by ||H_s^-1||_2 below 3e11
  list("||H_s^-1||_2 bounded by 1.6e11, which vouches for the forward factorisation",
       conditioned_precision(100, 1e12), 100, "cubic", forward = FALSE),
  list("||H_s^-1||_2 bounded by 4.6e11, which does not", conditioned_precision(100, 3e12), 100,
       "cubic", forward = TRUE),
  list("a well-conditioned H, k < n", random_precision(8), 5, "cubic", forward = FALSE),
  # a NaN above the diagonal makes its column's asymmetry NaN, which no later column's hides
  list("NaN above the diagonal, in an early column", `[<-`(random_precision(6), 1, 3, NaN), 6,
       "block solves"),
  list("the same, k < n with H_k finite", `[<-`(random_precision(6), 1, 3, NaN), 2, "lower triangle"),
  list("the same, k < n with the NaN in H_k", `[<-`(random_precision(6), 1, 3, NaN), 4,
       "block solves"),
  list("asymmetry 0.3 times the allowance", asymmetric_pair(0.3), 10, "lower triangle"),
  list("asymmetry 3 times the allowance", asymmetric_pair(3), 10, "stored entries"),
  list("asymmetry 1.5 times the allowance", asymmetric_pair(1.5), 10, "stored entries"),
  list("asymmetry that the estimate allows and the bound does not",
       missed_null_direction(30, 2e-14), 30, "stored entries"),
  list("the same in a band", missed_null_direction(60, 2e-14), 60, "stored entries"),
  # at n = 60 the bound read off F^-1 is about 1.9 ||H_s^-1||: where it does not settle the
  # allowance, the estimate through F^-1 does
  list("asymmetry 0.7 times the allowance, beyond the bound from F^-1",
       asymmetric_pair(0.7, 60, random_precision(60)), 60, "lower triangle"),
  list("asymmetry 3 times the allowance, within the bound from F's diagonal",
       asymmetric_pair(3, 60, random_precision(60)), 60, "stored entries"),
  # the 1-norm test alone would pass a row of asymmetry whose 2-norm is sqrt(b) times over
  list("one stored row off, its 1-norm 0.99 and its 2-norm 10 times the allowance",
       stored_row_off(0.99, 100), 100, "stored entries"),
  list("the same row, its 2-norm 0.5 times the allowance",
       stored_row_off(0.5, 100, by_two_norm = TRUE), 100, "lower triangle"),
  list("k < n, one row of H_k off, its 2-norm 9 times the allowance",
       stored_row_off(0.99, 100, k = 80), 80, "stored entries"),
  list("k < n, the same row, its 2-norm 0.5 times the allowance",
       stored_row_off(0.5, 100, k = 80, by_two_norm = TRUE), 80, "lower triangle"),
  list("banded, one stored row off, its 2-norm 4 times the allowance",
       stored_row_off(0.99, 256, b = 16), 256, "stored entries"),
  list("banded, the same row, its 2-norm 0.5 times the allowance",
       stored_row_off(0.5, 256, b = 16, by_two_norm = TRUE), 256, "banded"),
  # sparse input, its plan read back from the sparse call
  list("a sparse band", Matrix::Matrix(autoregression_precision(48, 3), sparse = TRUE), 48,
       "banded"),
  list("a sparse band, one stored row off",
       Matrix::Matrix(stored_row_off(0.99, 256, b = 16), sparse = TRUE), 256, "stored entries"),
  list("k < n, asymmetry in column k + 1 only", with_upper(random_precision(8), 2, 6, 0.5), 5, "lower triangle"),
  list("k < n, asymmetry in column k", with_upper(random_precision(8), 2, 5, 0.5), 5, "stored entries"),
  list("banded, asymmetry in H_k 0.3 times its allowance", banded_asymmetric_pair(0.3), 3, "lower triangle"),
  list("banded, asymmetry in H_k 3 times its allowance", banded_asymmetric_pair(3), 3, "stored entries"),
  # beyond what H_k's bound allows, within what its estimate does: the banded route all the same
  list("banded, asymmetry in H_k 0.8 times its allowance", banded_asymmetric_pair(0.8), 3, "banded"),
  list("b = n / 16, the widest band taken", autoregression_precision(48, 3), 48, "banded"),
  list("b = n / 16, k < n: H_k's band too", autoregression_precision(48, 3), 24, "banded"),
  list("b = n / 12, too wide a band", autoregression_precision(48, 4), 48, "factor"),
  list("b = n / 16 in the upper triangle, a rounding entry beyond it in the lower",
       with_entry(autoregression_precision(48, 3), 4, 1e-17, "lower"), 48, "lower triangle"),
  list("banded, the cheap bound overflowing", oscillating_autoregression(160), 160, "banded"),
  list("banded, a pivot half the least of the normal range",
       near_underflow(0.5, 48, autoregression_precision(48, 1)), 48, "block route"),
  list("NaN above the diagonal", with_upper(random_precision(6), 1, 3, NaN), 6, "block solves"),
  list("k < n, Inf above the diagonal outside H_k", with_upper(random_precision(8), 2, 7, Inf), 5, "lower triangle"),
  list("diagonal and pivots 2 times the least of the normal range", near_underflow(2), 6, "cubic"),
  list("a pivot half the least of the normal range", near_underflow(0.5), 6, "block route"),
  list("a pivot half the least of the normal range, the diagonal within it",
       near_underflow(0.5, H = correlated_pair()), 6, "block route"),
  list("the diagonal half the greatest of the normal range", near_overflow(0.5), 6, "cubic"),
  list("a diagonal entry 2 times the greatest of the normal range", near_overflow(2), 6, "block route"),
  list("F^-1 overflows, symmetric", overflowing_inverse(4), 4, "block route"),
  list("F^-1 overflows, an ulp of asymmetry", overflowing_inverse(3, 2^-52), 3, "block route"),
  # Each threshold from just inside and just outside, within 1 % of it, the bound it is held
  # against read back (`near`: the plan's bound lies there). A bound of 0.995e13 is below the
  # singular threshold however its margin of 1 % is widened to 2 %, and one of 1.005e13 above
  # it only with the margin, its own sum being 0.995e13.
  list("||H_s^-1||_1 bounded by 0.995e13", conditioned_precision(12, 10^13.8918), 12, "cubic",
       near = list("one_norm", 0.99e13, 1e13)),
  list("||H_s^-1||_1 bounded by 1.005e13", conditioned_precision(12, 10^13.8964), 12, "block route",
       near = list("one_norm", 1e13, 1.01e13)),
  list("banded, ||H_s^-1||_1 bounded by 0.993e13", random_walk_precision(64, 1, 10^-12.69595), 64,
       "banded", near = list("one_norm", 0.99e13, 1e13)),
  list("banded, ||H_s^-1||_1 bounded by 1.006e13", random_walk_precision(64, 1, 10^-12.70077), 64,
       "block route", near = list("one_norm", 1e13, 1.01e13)),
  list("stored entries bounded by 0.995e13 from the lower triangle",
       moved_upper(1e-16, 20, 10^13.6539), 20, "stored entries", stored = "lower triangle",
       near = list("stored_one_norm", 0.99e13, 1e13)),
  list("stored entries bounded by 1.005e13 from the lower triangle, taken from the multipliers",
       moved_upper(1e-16, 20, 10^13.6582), 20, "stored entries", stored = "multipliers"),
  # the multipliers' bound 1.017e13, its Neumann factor 1 / (1 - ||Q||_1) and the factor m of
  # its inf-norm part each worth more than 1.7 % of it
  list("stored entries bounded by 1.017e13 from the multipliers, taken from the inverses",
       moved_upper(1e-13, 60, 10^13.74), 60, "stored entries", stored = "inverses"),
  # at n = 100 the forward factorisation is vouched for below ||H_s^-1||_2 = 2.9727e11
  list("||H_s^-1||_2 bounded by 0.995 times the forward factorisation's threshold",
       conditioned_precision(100, 10^12.27322), 100, "cubic", forward = FALSE,
       near = list("two_norm", 0.99 * 2.9727e11, 2.9727e11)),
  list("||H_s^-1||_2 bounded by 1.005 times it", conditioned_precision(100, 10^12.27784), 100,
       "cubic", forward = TRUE, near = list("two_norm", 2.9727e11, 1.01 * 2.9727e11)),
  # the band's cheap bound is taken where it is below the sufficient bound (1e13 for a
  # symmetric H), and read off F^-1 column by column where it is not
  list("banded, the cheap bound 0.995e13: taken", oscillating_autoregression(40, 0.883464), 40,
       "banded", band_bound = "cheap", near = list("one_norm", 0.99e13, 1e13)),
  list("banded, the cheap bound 1.005e13: refined", oscillating_autoregression(40, 0.883584), 40,
       "banded", band_bound = "refined", near = list("one_norm", 1, 100)),
  list("banded, the sufficient bound for an asymmetry 0.99 times the cheap bound: refined",
       asymmetric_oscillation(0.99), 200, "banded", band_bound = "refined"),
  list("banded, the sufficient bound 1.01 times the cheap bound: taken",
       asymmetric_oscillation(1.01), 200, "banded", band_bound = "cheap"),
  list("banded, asymmetry in H_k 0.95 times its allowance", banded_asymmetric_pair(0.95), 3, "banded"),
  list("banded, asymmetry in H_k 1.05 times its allowance", banded_asymmetric_pair(1.05), 3,
       "stored entries"),
  list("b = 3, n = 47: a band just too wide", autoregression_precision(47, 3), 47, "factor")
)

test_that("each decision of the route choice and of the guard shows from both sides", {
  by_blocks <- block_route()
  but_log_det_H <- function(q, k, n) {
    if (k < n) q[[k + 1]] <- q[[k + 1]][-1]
    q
  }
  for (case in route_decisions) {
    label <- case[[1]]
    H <- case[[2]]
    k <- case[[3]]
    q <- aux_quant(H, k)
    dense <- as.matrix(H)
    blocks <- by_blocks(dense, k)
    lower <- but_log_det_H(aux_quant(lower_symmetric(dense), k), k, nrow(H))
    plan <- Tesrin:::aux_quant_plan(H, k)
    if (!is.null(case$forward)) {
      expect_identical(plan$forward_cholesky, case$forward, label = paste(label, ": forward"))
    }
    if (!is.null(case$stored)) expect_identical(plan$stored_bounds, case$stored, label = label)
    if (!is.null(case$band_bound)) {
      expect_identical(plan$one_norm, bounds_of(H, k)$band[[case$band_bound]][["one_norm"]],
                       label = paste(label, ": the band's bound"))
    }
    if (!is.null(case$near)) {
      bound <- plan[[case$near[[1]]]]
      expect_true(bound > case$near[[2]] && bound < case$near[[3]],
                  label = sprintf("%s: %s = %.6g", label, case$near[[1]], bound))
    }
    expect_true(switch(case[[4]],
                       "block route" = plan$route == "block",
                       "block solves" = plan$trailing == "block solves",
                       "cubic" = plan$route %in% c("factor", "banded") && plan$trailing != "block solves",
                       "banded" = plan$route == "banded",
                       "factor" = plan$route == "factor" && plan$trailing == "whole factor",
                       "lower triangle" = plan$trailing %in% c("whole factor", "leading factor", "band"),
                       "stored entries" = plan$trailing == "stored entries"),
                label = paste(label, ": the plan,", plan$route, plan$trailing))
    switch(case[[4]],
           "block route" = expect_identical(q, blocks, label = label),
           "block solves" = expect_identical(q[-1], blocks[-1], label = label),
           "cubic" = , "banded" = , "factor" = expect_false(identical(q[-1], blocks[-1]), label = label),
           "lower triangle" = expect_identical(but_log_det_H(q, k, nrow(H)), lower, label = label),
           "stored entries" = expect_false(identical(but_log_det_H(q, k, nrow(H)), lower), label = label))
  }
})

test_that("the stored entries' bound holds wherever it comes from", {
  by_blocks <- block_route()
  # at n = 100 and a condition of 1e13, the lower triangle's bound on ||H_s^-1||_2 (1.4e12)
  # leaves a bound on the 1-norm, sqrt(n) times it, past 1e13: the multipliers serve
  for (case in list(list(1e-9, "lower triangle"), list(1e-7, "multipliers"),
                    list(1e-5, "inverses"), list(1e-16, "multipliers", 100, 1e13))) {
    kappa <- if (length(case) > 2) case[[4]] else 1e8
    H <- moved_upper(case[[1]], if (length(case) > 2) case[[3]] else 20, kappa)
    plan <- Tesrin:::aux_quant_plan(H)
    expect_identical(plan[c("trailing", "stored_bounds")],
                     list(trailing = "stored entries", stored_bounds = case[[2]]))
    expect_gte(plan$stored_one_norm, scaled_inverse_norm(t(H))) # ||D H^-1 D||_1
    expect_aux_equal(aux_quant(H), by_blocks(H), tolerance = 100 * kappa * .Machine$double.eps)
  }
  # the bound is that of H scaled to a unit diagonal, whatever the scales of its coordinates
  H <- moved_upper(1e-7)
  set.seed(2)
  D <- 2^sample(-20:20, nrow(H), replace = TRUE)
  expect_identical(Tesrin:::aux_quant_plan(H * outer(D, D))[c("stored_bounds", "stored_one_norm")],
                   Tesrin:::aux_quant_plan(H)[c("stored_bounds", "stored_one_norm")])
})
