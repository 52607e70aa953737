# The factor object of a precision matrix against the dense list and against base R's
# Gaussian formulas on S = solve(H): its parts, the list functions on it, the conditioning on
# sets of coordinates, the marginal variances and the selected covariances, in both orders.

factor_cases <- function() {
  lattice <- grid_precision(15, 12)
  named <- grid_precision(4, 5)
  dimnames(named) <- rep(list(paste0("site", seq_len(20))), 2)
  dense <- random_precision(60)
  list(
    "lattice 15 x 12, dsCMatrix of the upper triangle" = lattice,
    "lattice, dsCMatrix of the lower triangle" = Matrix::forceSymmetric(lattice, "L"),
    "lattice, dgCMatrix" = methods::as(lattice, "generalMatrix"),
    "lattice, dgTMatrix" = methods::as(methods::as(lattice, "generalMatrix"), "TsparseMatrix"),
    "lattice, dgRMatrix" = methods::as(methods::as(lattice, "generalMatrix"), "RsparseMatrix"),
    "lattice 4 x 5 with dimnames" = named,
    "AR(2), n = 5000" = Matrix::bandSparse(5000, k = 0:2, symmetric = TRUE,
      diagonals = list(rep(1 + 0.5^2 + 0.2^2, 5000), rep(-0.5 + 0.5 * 0.2, 4999), rep(-0.2, 4998))),
    "AR(5), n = 400" = Matrix::Matrix(autoregression_precision(400, 5), sparse = TRUE),
    "random sparse pattern, n = 300" = random_pattern_precision(300, 4),
    "dense random precision, n = 60" = dense,
    "dense, a dpoMatrix" = Matrix::Matrix(dense),
    "n = 2" = Matrix::Matrix(matrix(c(2, -1, -1, 2), 2), sparse = TRUE))
}

test_that("the factor object gives the list's values, the list functions' and the Gaussian formulas'", {
  cases <- factor_cases()
  for (label in names(cases)) {
    H <- cases[[label]]
    n <- nrow(H)
    dense <- if (n <= 600) as.matrix(H)
    S <- if (n <= 600) solve(dense) # the references from S up to n = 600
    q <- aux_quant(if (n <= 500) dense else H) # the same list, to the bit
    mu <- seq_len(n) / n
    set.seed(1)
    x <- rmvnorm_aux(4, q, mu)
    seen <- rmvnorm_aux(0, q) # the draws' names, as the factor object gives them
    for (order in c("natural", "fill-reducing")) {
      info <- paste(label, order)
      f <- aux_factor(H, order)
      expect_s3_class(f, "aux_factor")
      expect_identical(length(f), n + 1L, info = info)
      # the list's parts, one at a time and all at once
      for (i in unique(c(1, 2, n, n + 1, sample(n + 1, min(n + 1, 6))))) {
        expect_identical(dim(f[[i]]), dim(q[[i]]), info = paste(info, "element", i))
        floor <- if (i == 1) 0 else 1
        expect_lt(relative_difference(f[[i]], q[[i]], floor), 1e-12, label = paste(info, "element", i))
      }
      if (n <= 500) expect_lt(list_difference(as.list(f), aux_quant(H)), 1e-12, label = info)
      # draws: those of the list for the same seed in the natural order; in a fill-reducing
      # one, draws whose standardised length is that of the normals they were made from
      set.seed(1)
      y <- rmvnorm_aux(4, f, mu)
      names <- dimnames(H)[[1]]
      expect_identical(colnames(y), names, info = info)
      set.seed(1)
      z <- matrix(rnorm(4 * n), 4, n, byrow = TRUE)
      logdet <- q[[n + 1]][1]
      expected <- -0.5 * (rowSums(z^2) - logdet + n * log(2 * pi))
      if (order == "natural") expect_lt(relative_difference(y, x), 1e-12)
      expect_lt(relative_difference(dmvnorm_aux(y, f, mu, log = TRUE), expected), 1e-10)
      # densities
      expect_lt(relative_difference(dmvnorm_aux(x, f, mu, log = TRUE),
                                    dmvnorm_aux(x, q, mu, log = TRUE)), 1e-10)
      if (n <= 100) {
        expect_lt(relative_difference(dmvnorm_aux(x[1, ], f, mu), dmvnorm_aux(x[1, ], q, mu)), 1e-10)
      }
      # marginal variances and the covariances on the factor's pattern
      variances <- aux_variances(f)
      expect_identical(names(variances), names, info = info)
      if (!is.null(S)) {
        expect_lt(relative_difference(variances, diag(S)), 1e-12)
        selected <- aux_selected_cov(f)
        on <- which(as.matrix(selected) != 0)
        expect_true(all(which(dense != 0) %in% on), info = info)
        expect_lt(relative_difference(as.matrix(selected)[on], S[on]), 1e-12)
      }
      # the later coordinates given the first m: the list's conditional, a factor object
      m <- max(1, n %/% 3)
      list_given <- condmvnorm_aux(q, x[1:2, 1:m, drop = FALSE], mu, cov = n <= 500)
      given <- condmvnorm_aux(f, x[1:2, 1:m, drop = FALSE], mu, cov = n <= 500)
      expect_lt(relative_difference(given$mean, list_given$mean), 1e-12)
      expect_lt(relative_difference(given$sd, list_given$sd), 1e-12)
      if (n <= 500) expect_lt(relative_difference(given$cov, list_given$cov), 1e-12)
      expect_s3_class(given$q, "aux_factor")
      if (n - m >= 2) {
        expect_lt(relative_difference(given$q[[2]], list_given$q[[2]]), 1e-12)
        set.seed(2)
        later <- rmvnorm_aux(3, given$q, given$mean[1, ])
        set.seed(2)
        if (order == "natural") {
          expect_lt(relative_difference(later, rmvnorm_aux(3, list_given$q, list_given$mean[1, ])),
                    1e-12)
        }
      }
      # any set of coordinates given the others, against the conditioning of S
      if (is.null(S)) next
      set.seed(3)
      O <- sample(n, max(1, n %/% 10))
      P <- setdiff(seq_len(n), O)
      fit <- condmvnorm_set(f, x[, O, drop = FALSE], O, mu)
      cond_cov <- S[P, P] - S[P, O] %*% solve(S[O, O], S[O, P])
      cond_mean <- t(mu[P] + S[P, O] %*% solve(S[O, O], t(x[, O, drop = FALSE]) - mu[O]))
      expect_identical(fit$coordinates, P, info = info)
      expect_lt(relative_difference(fit$mean, cond_mean), 1e-10)
      expect_identical(colnames(fit$mean), names[P], info = info)
      expect_lt(relative_difference(aux_variances(fit$q), diag(cond_cov)), 1e-10)
      if (n <= 500 && length(P) >= 2) {
        expect_lt(list_difference(as.list(fit$q), aux_quant(solve(cond_cov))), 1e-10)
      }
      one <- condmvnorm_set(f, x[1, O], O, mu)
      expect_lt(relative_difference(one$mean, cond_mean[1, ]), 1e-10)
      expect_null(dim(one$mean))
    }
  }
})

test_that("format() and print() say the size, the factor's nonzeros, the sds and log det H", {
  H <- grid_precision(3, 4)
  f <- aux_factor(H)
  lines <- format(f)
  expect_length(lines, 4)
  expect_match(lines[1], "12 coordinates, natural order")
  expect_match(lines[2], paste0(": ", Matrix::nnzero(Matrix::tril(t(chol(as.matrix(H)[12:1, 12:1])))), "$"))
  sd <- 1 / diag(chol(as.matrix(H)[12:1, 12:1]))
  expect_match(lines[3], paste(format(min(sd), digits = 4), "to", format(max(sd), digits = 4)), fixed = TRUE)
  expect_match(lines[4], format(as.numeric(Matrix::determinant(H)$modulus), digits = 10), fixed = TRUE)
  expect_output(expect_identical(print(f), f), "log det H")
  expect_match(format(aux_factor(H, "fill-reducing"))[1], "fill-reducing order")
  # the conditional shares the factor and counts the nonzeros of its block
  given <- condmvnorm_aux(f, rep(0, 4))$q
  expect_match(format(given)[2], paste0(": ", Matrix::nnzero(Matrix::tril(t(chol(as.matrix(H)[12:5, 12:5])))), "$"))
})
