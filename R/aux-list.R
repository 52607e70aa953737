# The list of a Gaussian vector x of n coordinates (aux_quant(H) or aux_quant_cov(S)) read as
# the factorisation S = L D L': L unit lower triangular with L[(i + 1):n, i] = -q[[i + 1]],
# D = diag(q[[1]]^2), so x = mean + L e with independent innovations e_i of standard deviation
# q[[1]][i]. The functions below never form L: they take its columns from the list a block of
# coordinates at a time, as an (n - a + 1) x b panel (rows a..n of columns a..a + b - 1), so
# that the work on many draws or rows of data is a few matrix products per block.

# Coordinates 1..last in consecutive blocks of at most `size`.
coordinate_blocks <- function(last, size = 64L) {
  starts <- seq.int(1L, last, by = size)
  lapply(starts, function(a) a:min(last, a + size - 1L))
}

# Rows J[1]..n of the columns J of L: 1 on the diagonal, -q[[i + 1]] below it, 0 above.
l_panel <- function(q, J, n) {
  rows <- n - J[1] + 1L
  P <- matrix(0, rows, length(J))
  for (t in seq_along(J)) {
    P[t, t] <- 1
    if (J[t] < n) P[(t + 1L):rows, t] <- -q[[J[t] + 1L]]
  }
  P
}

# The innovations e = L^-1 r, coordinates 1..last, of each row of the m x n matrix r by
# forward substitution, block by block: e[, J] from the diagonal block of the panel, then the
# part of the later coordinates that e[, J] explains taken off r. Returns the m x last
# innovations and r as it is left, whose columns after `last` have lost L[, 1:last] e.
innovations <- function(q, r, last) {
  n <- ncol(r)
  e <- matrix(0, nrow(r), last)
  for (J in coordinate_blocks(last)) {
    P <- l_panel(q, J, n)
    b <- length(J)
    e[, J] <- eJ <- t(forwardsolve(P[seq_len(b), , drop = FALSE], t(r[, J, drop = FALSE])))
    if (J[b] < n) {
      after <- (J[b] + 1L):n
      r[, after] <- r[, after] - eJ %*% t(P[-seq_len(b), , drop = FALSE])
    }
  }
  list(e = e, r = r)
}

# Raises the error `message` as coming from `call`, the user's call of an exported function.
fail <- function(call, ...) stop(simpleError(paste0(...), call))

# Checks that q is the list of a Gaussian vector (k = n) and returns its n. The shapes are
# those aux_quant(H) returns; the log-determinants must follow from the standard deviations,
# log det H[i:n, i:n] = -2 sum(log(q[[1]][i:n])), which a list of aux_quant(H, k) with
# k < nrow(H) breaks (its last entry and its blocks are conditional on the coordinates after
# k). The relative allowance of 1e-3 covers the rounding of an ill-conditioned H.
aux_list_size <- function(q, call) {
  shape <- "the list of aux_quant(H) or aux_quant_cov(S) of n >= 2 coordinates"
  if (!is.list(q) || length(q) < 3L) fail(call, "`q` must be ", shape)
  n <- length(q) - 1L
  if (!all(vapply(q, is.numeric, NA)) || !identical(lengths(q), c(n, (n - 1L):1L, n))) {
    fail(call, "`q` must be ", shape, ": numbers, with n entries in q[[1]] and q[[n + 1]] ",
         "and n - i in q[[i + 1]]")
  }
  sd <- c(q[[1]])
  if (!all(is.finite(sd)) || any(sd <= 0)) {
    fail(call, "the standard deviations q[[1]] must be finite and positive")
  }
  if (!all(is.finite(unlist(q[2:n], use.names = FALSE)))) {
    fail(call, "the coefficients q[[2]] to q[[n]] must be finite")
  }
  implied <- -2 * rev(cumsum(rev(log(sd))))
  logdet <- c(q[[n + 1L]])
  if (!all(is.finite(logdet)) || any(abs(logdet - implied) > 1e-3 * (1 + abs(implied)))) {
    fail(call, "the log-determinants q[[n + 1]] do not follow from the standard deviations ",
         "q[[1]]: a list of aux_quant(H, k) with k < nrow(H) describes coordinate k given all ",
         "the others, not a model of k coordinates: use aux_quant(H) with k = nrow(H), or ",
         "aux_quant_cov(solve(H)[1:k, 1:k]) for the first k coordinates alone")
  }
  n
}

# The mean as a vector of n finite numbers, from a single number or n of them.
mean_vector <- function(mean, n, call) {
  if (!is.numeric(mean) || !(length(mean) %in% c(1L, n)) || !all(is.finite(mean))) {
    fail(call, "`mean` must be one finite number or ", n, " of them")
  }
  rep_len(as.vector(mean), n)
}

# Values of `width` coordinates as a matrix, one row per observation: a vector of `width`
# numbers is one row. Non-finite values are refused.
observation_rows <- function(x, width, name, call) {
  if (!is.numeric(x) || (if (is.matrix(x)) ncol(x) else length(x)) != width) {
    fail(call, "`", name, "` must be ", width, " numbers or a matrix of ", width,
         " columns, one row per observation")
  }
  if (!all(is.finite(x))) fail(call, "`", name, "` must be finite (no NA, NaN or Inf)")
  if (is.matrix(x)) unname(x) + 0 else matrix(as.vector(x) + 0, 1L)
}
