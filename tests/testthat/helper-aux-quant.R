# Reference values written as the definitions, with base R's linear algebra.
reference_aux_quant <- function(H, k = nrow(H)) {
  lower <- H
  lower[upper.tri(lower)] <- t(H)[upper.tri(H)]
  S <- solve(lower) # covariance of the symmetric matrix given by the lower triangle
  cond_var <- numeric(k)
  cond_var[1] <- S[1, 1]
  for (i in seq_len(k - 1)[-1]) {
    before <- seq_len(i - 1)
    cond_var[i] <- S[i, i] - S[i, before] %*% solve(S[before, before], S[before, i])
  }
  cond_var[k] <- 1 / H[k, k]
  log_abs_det <- function(X) as.numeric(determinant(X, logarithm = TRUE)$modulus)
  block_logdet <- c(log_abs_det(H), vapply(seq_len(k)[-1], function(i) {
    if (i == k) log(H[k, k]) else log_abs_det(H[i:k, i:k, drop = FALSE])
  }, numeric(1)))
  middle <- lapply(seq_len(k - 1)[-1], function(i) {
    solve(H[i:k, i:k, drop = FALSE], H[i:k, i - 1, drop = FALSE])
  })
  c(list(matrix(sqrt(cond_var))), middle, list(H[k, k - 1] / H[k, k]), list(matrix(block_logdet)))
}

# The symmetric matrix of H's lower triangle.
lower_symmetric <- function(H) {
  H[upper.tri(H)] <- t(H)[upper.tri(H)]
  H
}

# A well-conditioned random precision matrix of order n.
random_precision <- function(n, seed = n) {
  set.seed(seed)
  X <- matrix(rnorm(2 * n * n), 2 * n, n)
  crossprod(X) / n + diag(n)
}

# Every element within `tolerance` in the normwise relative sense, with the same shape.
expect_aux_equal <- function(actual, expected, tolerance = 1e-10) {
  expect_type(actual, "list")
  expect_length(actual, length(expected))
  expect_null(names(actual))
  for (i in seq_along(expected)) {
    expect_identical(dim(actual[[i]]), dim(expected[[i]]), label = paste("dim of element", i))
    expect_equal(c(actual[[i]]), c(expected[[i]]), tolerance = tolerance,
                 label = paste("element", i))
  }
}

# Runs `expr` and returns what it wrote on R's output and message streams, byte for byte,
# and the condition it raised (NULL if none).
console_of <- function(expr) {
  out <- tempfile()
  msg <- tempfile()
  out_con <- file(out, "w")
  msg_con <- file(msg, "w")
  sink(out_con)
  sink(msg_con, type = "message")
  condition <- tryCatch({
    force(expr)
    NULL
  }, error = identity)
  sink(type = "message")
  sink()
  close(out_con)
  close(msg_con)
  read <- function(f) readChar(f, file.size(f), useBytes = TRUE)
  list(stdout = read(out), stderr = read(msg), condition = condition)
}

# Covariance matrices on a regular grid of n points in [0, 10], whose inverses are the
# precision matrices of spatial and time-series models: symmetric only to rounding, and far
# from it when the covariance is ill-conditioned.
grid_covariance <- function(n, kernel = c("matern", "gaussian", "exponential")) {
  x <- seq(0, 10, length.out = n)
  distance <- abs(outer(x, x, "-"))
  switch(match.arg(kernel),
         matern = (1 + sqrt(3) * distance / 2) * exp(-sqrt(3) * distance / 2), # 3/2, range 2
         gaussian = exp(-distance^2) + diag(1e-6, n),
         exponential = exp(-distance / 20))
}

# A symmetric positive-definite matrix with condition number `kappa`, exactly symmetric.
conditioned_precision <- function(n, kappa, seed = n) {
  set.seed(seed)
  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  H <- Q %*% (10^seq(0, log10(kappa), length.out = n) * t(Q))
  (H + t(H)) / 2
}

# A symmetric positive-definite matrix whose upper triangle is scaled by 1 + size * u, u uniform.
perturbed_upper <- function(n, size = 1e-6, seed = n) {
  H <- random_precision(n, seed)
  upper <- upper.tri(H)
  H[upper] <- H[upper] * (1 + size * runif(sum(upper)))
  H
}
