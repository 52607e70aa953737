test_that("the 2 x 2 case has its closed form and no middle element", {
  a <- 2.5; b <- -0.7; d <- 1.3
  q <- aux_quant(matrix(c(a, b, b, d), 2), 2)
  expect_length(q, 3)
  expect_equal(q[[1]], matrix(c(sqrt(d / (a * d - b^2)), 1 / sqrt(d))))
  expect_identical(q[[2]], b / d)
  expect_equal(q[[3]], matrix(c(log(a * d - b^2), log(d))))
})

test_that("element shapes and types follow k", {
  H <- random_precision(6)
  for (k in 2:6) {
    q <- aux_quant(H, k)
    expect_length(q, k + 1)
    expect_null(names(q))
    expect_true(all(vapply(q, is.double, logical(1))))
    expect_identical(dim(q[[1]]), c(k, 1L))
    for (i in seq_len(k - 2)) expect_identical(dim(q[[i + 1]]), c(k - i, 1L))
    expect_null(attributes(q[[k]]))
    expect_identical(dim(q[[k + 1]]), c(k, 1L))
  }
})

test_that("values match the definitions, for k = n and k < n", {
  for (n in c(3, 4, 9, 40)) {
    H <- random_precision(n)
    for (k in unique(c(2, 3, max(2, n %/% 2), n - 1, n))) {
      expect_aux_equal(aux_quant(H, k), reference_aux_quant(H, k))
    }
  }
})

test_that("k = n = 3 has one middle element, the 2 x 1 block solve", {
  H <- matrix(c(4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2), 3)
  S <- solve(H)
  q <- aux_quant(H, 3)
  expect_equal(q[[2]], solve(H[2:3, 2:3], H[2:3, 1, drop = FALSE]))
  expect_equal(q[[1]][2]^2, S[2, 2] - S[2, 1]^2 / S[1, 1])
  expect_equal(q[[4]][2], log(det(H[2:3, 2:3])))
})

test_that("identity and diagonal matrices give ones, zeros and sums of logs", {
  q <- aux_quant(diag(5))
  expect_identical(c(q[[1]]), rep(1, 5))
  for (i in 2:4) expect_identical(c(q[[i]]), rep(0, 6 - i))
  expect_identical(q[[5]], 0)
  expect_identical(c(q[[6]]), rep(0, 5))

  d <- c(2, 0.5, 3, 7)
  q <- aux_quant(diag(d))
  expect_equal(c(q[[1]]), 1 / sqrt(d))
  expect_identical(c(q[[2]], q[[3]], q[[4]]), rep(0, 6))
  expect_equal(c(q[[5]]), rev(cumsum(rev(log(d)))))
})

test_that("precision matrices from R's datasets match the definitions", {
  sets <- list(Harman74.cor$cov, Harman23.cor$cov, ability.cov$cov, cor(longley),
               cov(longley), cov(mtcars), cor(USJudgeRatings), cov(iris[1:4]))
  for (S in sets) {
    H <- solve(S) # symmetric only to rounding
    expect_aux_equal(aux_quant(H), reference_aux_quant(H))
    expect_aux_equal(aux_quant(H, 3), reference_aux_quant(H, 3))
  }
})

test_that("a non-symmetric H: variances from the lower triangle, the rest as stored", {
  H <- random_precision(6)
  H[upper.tri(H)] <- H[upper.tri(H)] + 0.3 * seq_len(15) / 15
  q <- aux_quant(H)
  expect_aux_equal(q, reference_aux_quant(H))

  # entries above the diagonal move the log-determinants and middle elements only
  H2 <- H
  H2[upper.tri(H2)] <- H2[upper.tri(H2)] * 1.5
  q2 <- aux_quant(H2)
  expect_identical(q2[[1]], q[[1]])
  expect_identical(q2[[6]], q[[6]])
  expect_false(isTRUE(all.equal(q2[[7]], q[[7]])))
  expect_aux_equal(q2, reference_aux_quant(H2))

  # and a symmetric H sharing that lower triangle gives the same element 1, bit for bit
  sym <- H
  sym[upper.tri(sym)] <- t(H)[upper.tri(H)]
  expect_identical(aux_quant(sym)[[1]], q[[1]])
})

test_that("only the lower triangle enters the variances: a singular stored H can succeed", {
  q <- aux_quant(rbind(c(1, 2), c(0.5, 1)), 2)
  expect_equal(q[[1]], matrix(c(sqrt(4 / 3), 1)))
  expect_identical(q[[2]], 0.5)
  expect_identical(q[[3]], matrix(c(-Inf, 0)))

  # the sign of the determinant is not reported
  q <- aux_quant(rbind(c(1, 3), c(0.5, 1)), 2)
  expect_equal(q[[3]], matrix(c(log(0.5), 0)))

  H <- rbind(c(4, 9, 9), c(1, 3, 9), c(0.5, 0.2, 2))
  expect_aux_equal(aux_quant(H), reference_aux_quant(H))
})

test_that("Matrix objects are converted, and attributes of H are ignored", {
  skip_if_not_installed("Matrix")
  H <- random_precision(5)
  expected <- aux_quant(H)
  expect_identical(aux_quant(Matrix::Matrix(H)), expected)
  expect_identical(aux_quant(Matrix::nearPD(H)$mat), aux_quant(as.matrix(Matrix::nearPD(H)$mat)))
  named <- structure(H, dimnames = list(letters[1:5], LETTERS[1:5]), class = "precision", note = 1)
  expect_identical(aux_quant(unclass(named)), expected)
  expect_identical(aux_quant(named), expected)
})

test_that("the caller's H is never changed", {
  cases <- list(random_precision(5), rbind(c(1, 2), c(2, 1)), matrix(1:4, 2),
                rbind(c(2, 0, 0), c(1, 2, 4), c(1, 1, 2)))
  for (H in cases) {
    before <- H
    console_of(aux_quant(H))
    console_of(aux_quant(H, 1))
    expect_identical(H, before)
  }
})

test_that("a large entry elsewhere does not hide an asymmetry", {
  # the trailing 2 x 2 block, as stored, is rbind(c(1, 1), c(0.5, 1))
  H <- rbind(c(1e14, 1, 1), c(1, 1, 1), c(1, 0.5, 1))
  q <- aux_quant(H)
  expect_equal(q[[2]], matrix(c(0, 1)))
  expect_equal(q[[4]][2], log(0.5))
  expect_aux_equal(q, reference_aux_quant(H))

  # the same asymmetry in the leading 3 x 3 block, and the large entry outside it
  H4 <- diag(4)
  H4[1:3, 1:3] <- rbind(c(2, 0.3, 0.2), c(0.3, 1, 1), c(0.2, 0.5, 1))
  H4[4, 4] <- 1e14
  H4[1:3, 4] <- H4[4, 1:3] <- 1
  expect_aux_equal(aux_quant(H4, 3), reference_aux_quant(H4, 3))

  # a pair's difference is measured against both of its diagonal entries, whichever is large:
  # log det H is that of the stored leading 2 x 2 block, not of its lower triangle's
  badly_scaled <- list(rbind(c(1e16, 0.5, 0), c(0.1, 1e-16, 0), c(0, 0, 1)),
                       rbind(c(1e30, 0.11, 0), c(0.1, 1e-30, 0), c(0, 0, 1)),
                       rbind(c(1e-30, 0.11, 0), c(0.1, 1e30, 0), c(0, 0, 1)))
  for (H in badly_scaled) {
    expect_equal(aux_quant(H)[[4]][1], log(H[1, 1] * H[2, 2] - H[1, 2] * H[2, 1]))
  }
})

test_that("an infinite diagonal entry gives the limit of a coordinate known exactly", {
  H <- diag(3)
  H[2, 2] <- Inf
  q <- aux_quant(H)
  expect_identical(q, list(matrix(c(1, 0, 1)), matrix(c(0, 0)), 0, matrix(c(Inf, Inf, 0))))
})

test_that("whether H is symmetric never moves element 1 or element k", {
  for (n in c(3, 10, 70)) {
    H <- solve(solve(random_precision(n))) # symmetric to rounding: factorised in place
    q <- aux_quant(H)
    for (size in c(1e-9, 0.3)) {
      asymmetric <- H
      asymmetric[upper.tri(H)] <- H[upper.tri(H)] * (1 + size * seq_len(n * (n - 1) / 2))
      q2 <- aux_quant(asymmetric)
      expect_identical(q2[[1]], q[[1]])
      expect_identical(q2[[n]], q[[n]])
      expect_aux_equal(q2, reference_aux_quant(asymmetric), tolerance = 1e-9)
    }
  }
})
