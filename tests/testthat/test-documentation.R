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

test_that("for k = n the list is the L D L' factorisation of S", {
  covariances <- list(correlations = Harman23.cor$cov,
                      longley = cov(longley)) # variances from 12 to 1e4, condition number 1.6e6
  for (case in names(covariances)) {
    S <- unname(covariances[[case]])
    n <- nrow(S)
    q <- aux_quant(solve(S))
    L <- diag(n)
    for (i in seq_len(n - 1)) L[(i + 1):n, i] <- -q[[i + 1]]
    expect_equal(L %*% diag(c(q[[1]])^2) %*% t(L), S, label = case)
    R <- chol(S) # equivalently, the scaled rows of the Cholesky factor
    expect_equal(c(q[[1]]), diag(R), label = case)
    for (i in seq_len(n - 1)) {
      expect_equal(-c(q[[i + 1]]), R[i, (i + 1):n] / R[i, i], label = paste(case, "element", i + 1))
    }
  }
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

test_that("k < n: the log-determinant relation fails, the marginal model is in the full call", {
  S <- cor(mtcars)
  H <- solve(S)
  n <- nrow(H)
  k <- 4
  part <- aux_quant(H, k)
  # the figures the documentation quotes
  expect_equal(diff(c(part[[k + 1]])), c(-7.82, -2.49, -2.75), tolerance = 0.005 / 2.49)
  expect_equal(2 * log(c(part[[1]])[-k]), c(0, -1.30, -1.81), tolerance = 0.005 / 1.30)
  # x_1..x_k alone: the leading entries of the full call
  q <- aux_quant(H)
  marginal <- aux_quant(solve(S[1:k, 1:k]))
  expect_equal(c(marginal[[1]]), c(q[[1]])[1:k])
  for (i in 2:k) expect_equal(c(marginal[[i]]), c(q[[i]])[1:(k - i + 1)], label = paste("element", i))
  expect_equal(c(marginal[[k + 1]]), c(q[[n + 1]])[1:k] - q[[n + 1]][k + 1])
})

test_that("the two documented traps give what the documentation says", {
  S <- Harman23.cor$cov
  H <- solve(S)
  upper_only <- H
  upper_only[lower.tri(H)] <- 0
  q <- aux_quant(upper_only)
  expect_equal(c(q[[1]]), unname(1 / sqrt(diag(H))))
  for (i in 2:nrow(H)) expect_true(all(q[[i]] == 0), label = paste("element", i))
  upper_only[lower.tri(H)] <- t(upper_only)[lower.tri(H)]
  expect_equal(aux_quant(upper_only), aux_quant(H))
  # a covariance for the precision: the first standard deviation of a correlation matrix is not 1
  expect_equal(aux_quant(S)[[1]][1], 2.33, tolerance = 0.005 / 2.33)
  expect_equal(aux_quant(H)[[1]][1], 1)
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

# README.md's examples: each ```r block is cut after every run of #> lines, and each piece is
# run in order in one environment, what it prints held against the #> lines before the next
# piece (trailing blanks aside).
readme_examples <- function(path) {
  lines <- readLines(path)
  opening <- grep("^```r\\s*$", lines)
  closing <- grep("^```\\s*$", lines)
  pieces <- list()
  for (start in opening) {
    block <- lines[(start + 1):(min(closing[closing > start]) - 1)]
    shown <- grepl("^#>", block)
    piece <- cumsum(c(0, diff(shown)) == -1) # a new piece after each run of #> lines
    for (p in unique(piece)) {
      here <- piece == p
      pieces[[length(pieces) + 1]] <- list(
        line = start + which(here)[1], code = block[here & !shown],
        shown = sub("^#> ?", "", block[here & shown]))
    }
  }
  pieces
}

test_that("every example in README.md prints what it shows", {
  readme <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(readme), "README.md is not beside the tests (an installed package)")
  old <- options(width = 80)
  on.exit(options(old), add = TRUE)
  env <- new.env(parent = globalenv())
  pieces <- readme_examples(readme)
  expect_gt(length(pieces), 5)
  for (piece in pieces) {
    printed <- capture.output(for (e in parse(text = piece$code)) {
      result <- withVisible(eval(e, env))
      if (result$visible) print(result$value)
    })
    expect_identical(sub("\\s+$", "", printed), sub("\\s+$", "", piece$shown),
                     label = paste0("README.md, the example from line ", piece$line))
  }
})
