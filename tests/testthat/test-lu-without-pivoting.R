# The stored entries' LU without pivoting, which goes through panels of 64 columns (128 or 256
# on OpenBLAS), halving the columns of each down to a base of 16: held against the block
# route at the orders around those boundaries (the factorisation is of order k), and
# at a zero pivot met deep inside the recursion, where the call must end as the block route
# ends, to the bit.

exponential_precision <- function(n) solve(grid_covariance(n, "exponential"))

test_that("the recursive elimination agrees with the block route around its boundaries", {
  by_blocks <- block_route()
  cases <- rbind( # order n and count k, the order of the factorisation
    data.frame(n = c(7, 8, 9, 15, 16, 17, 31, 32, 33, 45, 63, 64, 65, 101, 127, 128, 129, 256,
                     257, 259),
               k = NA),
    data.frame(n = c(12, 40, 70, 150, 300), k = c(9, 17, 65, 129, 259))
  )
  cases$k[is.na(cases$k)] <- cases$n[is.na(cases$k)]
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    k <- cases$k[i]
    family <- if (i %% 2 == 1) "perturbed upper" else "exponential"
    H <- if (i %% 2 == 1) perturbed_upper(n, 1e-6) else exponential_precision(n)
    fast <- aux_quant(H, k)
    slow <- by_blocks(H, k)
    for (j in seq_along(slow)) {
      expect_equal(c(fast[[j]]), c(slow[[j]]), tolerance = 1e-10,
                   label = sprintf("%s, n = %d, k = %d: element %d", family, n, k, j))
    }
  }
})

test_that("at the order where it checks for interrupts it still agrees with base R", {
  n <- 1200 # past 5e8 flops: the elimination checks for an interrupt between its slices
  H <- perturbed_upper(n, 1e-6)
  q <- aux_quant(H)
  for (i in c(2, 600, n - 2)) {
    block <- i:n
    expect_equal(c(q[[i]]), solve(H[block, block], H[block, i - 1]), tolerance = 1e-10,
                 label = paste("element", i))
    expect_equal(q[[n + 1]][i], as.numeric(determinant(H[block, block])$modulus),
                 tolerance = 1e-12, label = paste("block_logdet", i))
  }
})

# H with row r of its block H(r..k, r..k) eight times row r + 1 there, exactly: the reversed
# elimination of order k meets an exact zero at pivot k - r (0-based) however it orders its
# operations, since it treats the two rows alike and scaling by 8 is exact. Below the
# diagonal only H(r + 1, r) changes, to H(r, r) / 8, and the lower triangle stays positive
# definite.
proportional_rows <- function(H, r, k) {
  H[r + 1, r] <- H[r, r] / 8
  H[r, (r + 1):k] <- 8 * H[r + 1, (r + 1):k]
  H
}

# H with the entry H(r, r + 1) above the diagonal chosen so that H(r..k, r..k) is singular in
# exact arithmetic (the Schur complement of its first entry is zero): a zero pivot, or one of
# the order of rounding, at the same place.
singular_by_rounding <- function(H, r, k) {
  rest <- (r + 1):k
  w <- solve(H[rest, rest, drop = FALSE], H[rest, r])
  H[r, r + 1] <- (H[r, r] - sum(H[r, rest[-1]] * w[-1])) / w[1]
  H
}

test_that("a zero pivot deep inside the recursion ends the call as the block route ends it", {
  by_blocks <- block_route()
  cases <- data.frame(n = c(40, 40, 40, 40, 150, 150, 150, 150, 300),
                      k = c(40, 40, 33, 33, 150, 129, 129, 129, 259),
                      pivot = c(16, 39, 17, 32, 149, 64, 65, 128, 129))
  outcomes <- character()
  for (i in seq_len(nrow(cases))) {
    n <- cases$n[i]
    k <- cases$k[i]
    r <- k - cases$pivot[i] # H's row (1-based) that the pivot comes from
    for (make in c("proportional_rows", "singular_by_rounding")) {
      H <- get(make)(random_precision(n), r, k)
      label <- sprintf("%s, n = %d, k = %d, pivot %d", make, n, k, cases$pivot[i])
      fast <- console_of(fast_value <- aux_quant(H, k))
      slow <- console_of(slow_value <- by_blocks(H, k))
      expect_identical(fast[c("stdout", "stderr")], slow[c("stdout", "stderr")], label = label)
      if (is.null(slow$condition)) {
        expect_null(fast$condition, label = label)
        # the variances come from the lower triangle's factor; the rest, from the same solves
        expect_equal(fast_value[[1]], slow_value[[1]], tolerance = 1e-12, label = label)
        expect_identical(fast_value[-1], slow_value[-1], label = label)
        outcomes <- c(outcomes, "list")
      } else {
        expect_identical(class(fast$condition), class(slow$condition), label = label)
        expect_identical(conditionMessage(fast$condition), conditionMessage(slow$condition),
                         label = label)
        outcomes <- c(outcomes, "error")
      }
    }
  }
  expect_setequal(outcomes, c("list", "error")) # both ends are reached
})
