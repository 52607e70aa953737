# The list put to use: aux_quant_cov() against aux_quant() and a 256-bit reference, and the
# draws, densities and conditional distributions against base R written from the definitions.

# A stationary AR(2) with phi = (0.5, 0.3) observed 40 times, and the covariance matrix of
# those times with the innovation variance that arima() estimates for these coefficients.
ar2_case <- function() {
  set.seed(11)
  series <- c(arima.sim(list(ar = c(0.5, 0.3)), n = 40))
  phi <- c(0.5, 0.3)
  fit <- arima(series, order = c(2, 0, 0), include.mean = FALSE, fixed = phi, method = "ML",
               transform.pars = FALSE)
  rho <- ARMAacf(ar = phi, lag.max = length(series) - 1)
  S <- fit$sigma2 / (1 - sum(phi * rho[2:3])) * toeplitz(unname(rho))
  list(S = S, data = series, loglik = fit$loglik)
}

# The precision of a 6 x 6 lattice: the graph Laplacian of its neighbours plus 0.1 I.
lattice_precision <- function(side = 6) {
  second_difference <- 2 * diag(side) - (abs(row(diag(side)) - col(diag(side))) == 1)
  kronecker(diag(side), second_difference) + kronecker(second_difference, diag(side)) +
    diag(0.1, side^2)
}

gaussian_cases <- function() {
  ar2 <- ar2_case()
  lattice <- lattice_precision()
  correlations <- Harman23.cor$cov
  list(
    list(name = "correlations, from S", S = correlations, q = aux_quant_cov(correlations),
         mean = 1:8, given = 3),
    list(name = "correlations, from H", S = correlations, q = aux_quant(solve(correlations)),
         mean = 0, given = 7),
    list(name = "AR(2), from S", S = ar2$S, q = aux_quant_cov(ar2$S), mean = 0, given = 30,
         ar2 = ar2),
    list(name = "AR(2), from H", S = ar2$S, q = aux_quant(solve(ar2$S)), mean = 0, given = 1,
         ar2 = ar2),
    list(name = "Matern on 200 points, from S", S = grid_covariance(200, "matern"),
         q = aux_quant_cov(grid_covariance(200, "matern")), mean = sin(1:200), given = 60),
    list(name = "lattice precision, from H", S = solve(lattice), q = aux_quant(lattice),
         mean = -2, given = 20),
    list(name = "two coordinates, from S", S = matrix(c(2, 0.6, 0.6, 1), 2),
         q = aux_quant_cov(matrix(c(2, 0.6, 0.6, 1), 2)), mean = c(1, -1), given = 1)
  )
}

test_that("draws, densities and conditional distributions agree with base R", {
  for (case in gaussian_cases()) {
    S <- unname(case$S)
    n <- nrow(S)
    mu <- rep_len(case$mean, n)
    label <- function(what) paste(case$name, what)
    # draws: mean + the innovations times chol(S), one draw per row
    set.seed(5)
    x <- rmvnorm_aux(4, case$q, case$mean)
    set.seed(5)
    expected <- rep(mu, each = 4) + matrix(rnorm(4 * n), 4, n, byrow = TRUE) %*% chol(S)
    expect_equal(x, expected, tolerance = 1e-10, label = label("draws"))
    # densities: the Mahalanobis distance and the determinant
    log_density <- -(n * log(2 * pi) + c(determinant(S)$modulus) + mahalanobis(x, mu, S)) / 2
    expect_equal(dmvnorm_aux(x, case$q, case$mean, log = TRUE), log_density, tolerance = 1e-10,
                 label = label("log-densities"))
    expect_equal(log(dmvnorm_aux(x[2, ], case$q, case$mean)), log_density[2], tolerance = 1e-10,
                 label = label("density of one vector"))
    if (!is.null(case$ar2)) {
      expect_equal(dmvnorm_aux(case$ar2$data, case$q, log = TRUE), case$ar2$loglik,
                   tolerance = 1e-10, label = label("arima()'s log-likelihood"))
    }
    # the later coordinates given the first m: the Gaussian conditioning formulas
    m <- case$given
    b <- seq_len(m)
    a <- (m + 1):n
    given <- x[, b, drop = FALSE]
    conditional <- condmvnorm_aux(case$q, given, case$mean, cov = TRUE)
    S11 <- S[b, b, drop = FALSE]
    S21 <- S[a, b, drop = FALSE]
    covariance <- S[a, a] - S21 %*% solve(S11, t(S21))
    expect_equal(conditional$mean, t(mu[a] + S21 %*% solve(S11, t(given) - mu[b])),
                 tolerance = 1e-10, label = label("conditional means"))
    expect_equal(conditional$cov, covariance, tolerance = 1e-10,
                 label = label("conditional covariance"))
    expect_equal(conditional$sd, sqrt(diag(covariance)), tolerance = 1e-10,
                 label = label("conditional standard deviations"))
    expect_equal(condmvnorm_aux(case$q, given[1, ], case$mean)$mean, conditional$mean[1, ],
                 label = label("conditional means of one vector"))
    if (n - m >= 2) {                         # the list of the conditional distribution
      set.seed(6)
      path <- rmvnorm_aux(2, conditional$q, conditional$mean[1, ])
      set.seed(6)
      expect_equal(path, rep(conditional$mean[1, ], each = 2) +
                     matrix(rnorm(2 * (n - m)), 2, byrow = TRUE) %*% chol(covariance),
                   tolerance = 1e-10, label = label("conditional draws"))
    }
  }
})

test_that("aux_quant_cov() is aux_quant() of the inverse, within 10 n eps kappa", {
  for (kernel in c("gaussian", "matern", "exponential")) {
    S <- grid_covariance(40, kernel)
    H <- solve(S)
    q <- aux_quant_cov(S)
    bound <- 10 * nrow(S) * .Machine$double.eps * kappa(S, exact = TRUE)
    expect_aux_equal(q, aux_quant((H + t(H)) / 2), tolerance = bound)
    expect_lte(max(relative_errors(q, mp_aux_quant_cov(S))), bound, label = kernel)
  }
  # a squared-exponential kernel with a nugget of 1e-6: solve(S) is symmetric only to
  # rounding, and the list of its stored entries is far less accurate than that of S
  S <- grid_covariance(40, "gaussian")
  sd <- sqrt(Rmpfr::asNumeric(mp_eliminate(S, pivoting = FALSE)$pivots))
  error <- function(q) max(abs(c(q[[1]]) - sd) / sd)
  expect_lt(1e3 * error(aux_quant_cov(S)), error(aux_quant(solve(S))))
})
