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
  # ||H_s^-1|| about 1e11 to 3e11, past what vouches for the Cholesky factorisation in the
  # natural order at n = 100 (9e10), below the singular threshold: the forward factorisation
  # runs, from the copy or from what the in-place factorisation kept, and succeeds
  by_blocks <- block_route()
  for (kappa in c(1e12, 3e12)) {
    H <- conditioned_precision(100, kappa)
    allowance <- 100 * kappa * .Machine$double.eps
    for (k in c(50, 100)) expect_aux_equal(aux_quant(H, k), by_blocks(H, k), tolerance = allowance)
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
