# The factor route (O(n^3)) against the block route (the pass-by-pass algorithm, O(k^4)),
# built from the same sources, on the same inputs.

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

test_that("inputs the factor route cannot take go down the block route", {
  by_blocks <- block_route()
  asymmetric <- random_precision(12)
  asymmetric[upper.tri(asymmetric)] <- asymmetric[upper.tri(asymmetric)] * 1.01
  not_finite <- random_precision(6)
  not_finite[2, 5] <- Inf
  lower_only <- rbind(c(1, 2), c(0.5, 1))
  inputs <- list(asymmetric, not_finite, lower_only, rbind(c(1, 3), c(0.5, 1)))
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
