# rmvnorm_aux(), dmvnorm_aux() and condmvnorm_aux() on a factor object of aux_factor(), with
# H[p, p] = L L': the work is solves with L and L' and a sparse product with H, never the
# dense list.

# Draws x = mean + U'^-1 z: x[p] = L'^-1 z[p], one triangular solve for all draws. In the
# natural order (p = n:1, U = J L J) that is U'^-1 z itself, so draw r, made from the r-th run
# of d values of rnorm() as rmvnorm_aux() makes it, equals that of the list.
rmvnorm_factor <- function(n, f, mean, call) {
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 0 || n != round(n)) {
    fail(call, "`n` must be a single non-negative whole number")
  }
  d <- f$size
  mean <- mean_vector(mean, d, call)
  z <- matrix(rnorm(n * d), d, n)[f$perm, , drop = FALSE]  # column r: the r-th run of d values
  x <- t(factor_solve(f, z, transpose = TRUE)[order(f$perm), , drop = FALSE])
  if (any(mean != 0)) x <- x + rep(mean, each = n)
  colnames(x) <- f$names
  x
}

# The log-density -(d log(2 pi) - log det H + |U' (x - mean)|^2) / 2, the squared length
# taken as the sparse product r' H r that it equals. The checks are the list's, in its order.
dmvnorm_factor <- function(x, f, mean, log, call) {
  d <- f$size
  x <- observation_rows(x, d, "x", call)
  mean <- mean_vector(mean, d, call)
  if (!is.logical(log) || length(log) != 1L || is.na(log)) fail(call, "`log` must be TRUE or FALSE")
  r <- t(x)  # one column per observation, less the mean
  if (any(mean != 0)) r <- r - mean
  squared <- colSums(r * as.matrix(f$H %*% r))
  density <- -0.5 * squared + sum(base::log(f$diagonal)) - d / 2 * base::log(2 * pi)
  if (log) density else exp(density)
}

# The coordinates after m given the first m: precision H22 = H[later, later], whose factor is
# the leading block of the natural-order L (shared), and mean mu2 - H22^-1 H21 (x1 - mu1).
condmvnorm_factor <- function(f, given, mean, cov, call) {
  d <- f$size
  m <- if (is.matrix(given)) ncol(given) else length(given)
  if (m < 1L || m >= d) {
    fail(call, "`given` must hold the values of coordinates 1 to m, with 1 <= m < ", d)
  }
  rows <- observation_rows(given, m, "given", call)
  mean <- mean_vector(mean, d, call)
  if (!is.logical(cov) || length(cov) != 1L || is.na(cov)) fail(call, "`cov` must be TRUE or FALSE")
  conditional <- conditioned_on(f, seq_len(m), rows, mean, call)
  g <- conditional$q
  list(mean = if (is.matrix(given)) conditional$mean else c(conditional$mean),
       sd = sqrt(aux_variances(g)),
       cov = if (cov) precision_solve(g, diag(g$size)),
       q = g)
}

# x_P | x_O for the coordinates `observed` (O) at the values `rows` (one row per set of
# values) and P the others, in increasing order: the factor object of H_PP and the mean
# mu_P - H_PP^-1 H_PO (x_O - mu_O), a matrix with a row per row of `rows`.
conditioned_on <- function(f, observed, rows, mean, call) {
  later <- seq_len(f$size)[-observed]
  g <- conditional_factor(f, later, call)
  r <- t(rows) - mean[observed]
  shift <- precision_solve(g, precision_block_product(f$H, later, observed, r))
  centre <- t(mean[later] - shift)
  colnames(centre) <- f$names[later]
  list(mean = centre, coordinates = later, q = g)
}

# H[P, O] %*% r as a dense matrix. For a sparse H it is the rows P of H %*% r0, r0 holding r
# in the rows O and zeros elsewhere: one product with H as it is stored, without extracting
# the block H[P, O] (which costs more than the product).
precision_block_product <- function(H, P, O, r) {
  if (is.matrix(H)) return(H[P, O, drop = FALSE] %*% r)
  r0 <- matrix(0, H@Dim[1L], ncol(r))
  r0[O, ] <- r
  as.matrix(H %*% r0)[P, , drop = FALSE]
}
