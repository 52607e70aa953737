# What the README and ?aux_quant say the numbers mean, checked against base R on the README's
# example, so that the documentation cannot drift from the code.

test_that("the quantities mean what the documentation says (k = n)", {
  S <- Harman23.cor$cov # a correlation matrix
  H <- solve(S)
  n <- nrow(H)
  q <- aux_quant(H)
  sd <- c(q[[1]])
  logdet <- c(q[[n + 1]])
  expect_equal(c(q[[2]]), -unname(S[2:n, 1]))             # minus the correlations with the first
  for (i in 2:n) {
    before <- seq_len(i - 1)
    coefficients <- S[i:n, before, drop = FALSE] %*% solve(S[before, before]) # regression of i..n
    expect_equal(c(q[[i]]), -unname(coefficients[, i - 1]), label = paste("element", i))
    expect_equal(sd[i]^2, c(S[i, i] - S[i, before] %*% solve(S[before, before], S[before, i])))
  }
  expect_equal(logdet[1], -c(determinant(S)$modulus))      # -log det S
  expect_equal(diff(logdet), 2 * log(sd[-n]))              # log det T_(i+1) - log det T_i
})

test_that("k < n: later coordinates integrated out, the last one given all others", {
  S <- Harman23.cor$cov
  H <- solve(S)
  n <- nrow(H)
  k <- 4
  q <- aux_quant(H, k)
  sd <- c(q[[1]])
  for (i in 2:(k - 1)) {
    before <- seq_len(i - 1)
    expect_equal(sd[i]^2, c(S[i, i] - S[i, before] %*% solve(S[before, before], S[before, i])))
  }
  expect_equal(sd[k], 1 / sqrt(H[k, k]))                   # given all n - 1 others
  expect_equal(q[[k + 1]][1], c(determinant(H)$modulus))   # the whole H
  for (i in 2:k) {                                          # regression on all the others
    others <- setdiff(seq_len(n), i:k)
    coefficients <- S[i:k, others, drop = FALSE] %*% solve(S[others, others])
    expect_equal(c(q[[i]]), -unname(coefficients[, others == i - 1]))
  }
})

test_that("the console line goes to standard output, as documented", {
  H <- diag(3)
  printed <- capture.output(e <- tryCatch(suppressMessages(aux_quant(H, 5)), error = identity))
  expect_identical(printed, c("", "error: Mat::operator(): index out of bounds"))
  expect_identical(capture.output(try(aux_quant(H, 5), silent = TRUE))[2],
                   "error: Mat::operator(): index out of bounds")
  # a k R cannot make an integer of becomes NA, with R's warning
  expect_warning(e <- tryCatch(aux_quant(H, Inf), error = identity), "NAs introduced by coercion")
  expect_identical(conditionMessage(e), "k must not be negative or NA, but is NA")
  # labelling the result, as the help page shows
  H <- solve(Harman23.cor$cov)
  q <- aux_quant(H)
  rownames(q[[1]]) <- colnames(H)
  expect_identical(rownames(q[[1]])[1], "height")
})
