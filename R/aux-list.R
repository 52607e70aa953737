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

# Slices of at most `width` of the rows 1..rows of a panel, for the updates of the later
# coordinates: each slice's product is made and added on its own, so that the temporaries are
# a slice's (rows of data x width numbers) and not the whole tail's.
panel_slices <- function(rows, width = 1024L) coordinate_blocks(rows, width)

# The innovations e = L^-1 r, coordinates 1..last, of each row of the m x n matrix r by
# forward substitution, block by block: e[, J] from the diagonal block of the panel, then the
# part of the later coordinates that e[, J] explains taken off r. Returns the m x last
# innovations and r as it is left, whose columns after `last` have lost L[, 1:last] e (and
# whose columns up to `last` are left at zero, to rounding).
innovations <- function(q, r, last) {
  n <- ncol(r)
  e <- matrix(0, nrow(r), last)
  for (J in coordinate_blocks(last)) {
    P <- l_panel(q, J, n)
    b <- length(J)
    e[, J] <- eJ <- t(forwardsolve(P[seq_len(b), , drop = FALSE], t(r[, J, drop = FALSE])))
    for (rows in panel_slices(nrow(P))) {
      cols <- J[1] - 1L + rows
      r[, cols] <- r[, cols] - tcrossprod(eJ, P[rows, , drop = FALSE])
    }
  }
  list(e = e, r = r)
}

# Raises the error `message` as coming from `call`, the user's call of an exported function.
fail <- function(call, ...) stop(simpleError(paste0(...), call))

# Checks that q is the list of a Gaussian vector (k = n) and returns its n. The shapes are
# those aux_quant(H) returns; a list of one coordinate, as the conditional distribution of the
# last coordinate comes, has no coefficients: list(sd, log det), two 1 x 1 matrices. The
# coefficients are checked one element at a time, where they are, so that no copy of the list
# is made. The log-determinants must follow from the standard deviations,
# log det H[i:n, i:n] = -2 sum(log(q[[1]][i:n])), which a list of aux_quant(H, k) with
# k < nrow(H) breaks (its last entry and its blocks are conditional on the coordinates after
# k). The relative allowance of 1e-3 covers the rounding of an ill-conditioned H.
aux_list_size <- function(q, call) {
  shape <- "the list of aux_quant(H) or aux_quant_cov(S) of n coordinates"
  if (!is.list(q) || length(q) < 2L) fail(call, "`q` must be ", shape)
  n <- length(q) - 1L
  if (!all(vapply(q, is.numeric, NA)) ||
      !identical(lengths(q), c(n, rev(seq_len(n - 1L)), n))) {
    fail(call, "`q` must be ", shape, ": numbers, with n entries in q[[1]] and q[[n + 1]] ",
         "and n - i in q[[i + 1]]")
  }
  sd <- c(q[[1]])
  if (!all(is.finite(sd)) || any(sd <= 0)) {
    fail(call, "the standard deviations q[[1]] must be finite and positive")
  }
  if (!all(vapply(q[seq_len(n - 1L) + 1L], function(b) all(is.finite(b)), NA))) {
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

# The list of the Gaussian vector whose covariance matrix has the upper Cholesky factor R, as
# aux_quant_cov() describes it, the coordinates' names (or NULL) the row names of q[[1]]; for
# one coordinate, list(sd, log det).
cholesky_list <- function(R, names = NULL) {
  n <- nrow(R)
  sd <- diag(R)
  coefficients <- lapply(seq_len(n - 1L), function(i) matrix(-R[i, (i + 1L):n] / sd[i]))
  if (n >= 2L) coefficients[[n - 1L]] <- c(coefficients[[n - 1L]]) # the last, a plain number
  first <- matrix(sd)
  if (!is.null(names)) rownames(first) <- names
  c(list(first), coefficients, list(matrix(-2 * rev(cumsum(rev(log(sd)))))))
}

# The upper Cholesky factor of the covariance matrix A, or the order of its first leading
# minor that is not positive (an integer).
cholesky_factor <- function(A) {
  if (!is.null(dimnames(A))) dimnames(A) <- NULL
  if (!is.double(A)) storage.mode(A) <- "double"
  .Call("Tesrin_cholesky", A, PACKAGE = "Tesrin") # chol(A), giving way to Ctrl-C
}

# S checked as a covariance matrix: square, numeric and of order at least 2; a Matrix object
# is made an ordinary matrix first.
covariance_argument <- function(S, call) {
  if (inherits(S, "Matrix")) S <- as.matrix(S)
  if (!is.matrix(S) || !is.numeric(S) || nrow(S) != ncol(S) || nrow(S) < 2L) {
    fail(call, "`S` must be a square numeric matrix of order at least 2")
  }
  S
}

# How far the most asymmetric pair of S exceeds the allowance aux_quant_cov() grants it,
# max(|S[i, j] - S[j, i]| - 100 eps sqrt(|S[i, i] S[j, j]|)): positive when S is not symmetric
# to that allowance, NaN or Inf when an entry of S is not finite. Taken a panel of columns at a
# time, the part above the diagonal against its mirror image, because the temporaries of a
# panel stay in the allocator's reach where three or four of the size of S, freshly paged in,
# cost more than the comparison (twice as long at n = 1000, 2.5 times with the finiteness check
# that this one replaces).
asymmetry_excess <- function(S, width = 32L) {
  scale <- sqrt(abs(diag(S)))
  worst <- -Inf
  for (J in coordinate_blocks(nrow(S), width)) {
    above <- seq_len(J[length(J)])
    gap <- abs(S[above, J, drop = FALSE] - t(S[J, above, drop = FALSE]))
    worst <- max(worst, gap - 100 * .Machine$double.eps * outer(scale[above], scale[J]))
  }
  worst
}

# The coordinates' names: those the model carries (the dimnames of S, the row names of the
# list's q[[1]]), otherwise those of `mean` when it has one named number per coordinate;
# NULL when neither names them.
coordinate_names <- function(model_names, mean, n) {
  if (!is.null(model_names)) model_names else if (length(mean) == n) names(mean)
}

# The coordinates `index` stands for, as positions in 1..n: distinct whole numbers there, or
# distinct names among the coordinates' names `names`.
coordinate_index <- function(index, n, names, what, call) {
  at <- if (is.character(index)) {
    match(index, names)
  } else if (is.numeric(index) && all(is.finite(index) & index == round(index) & index >= 1 &
                                      index <= n)) {
    as.integer(index)
  }
  if (length(index) == 0L || length(at) != length(index) || anyNA(at) || anyDuplicated(at)) {
    fail(call, "`", what, "` must be distinct coordinates of `S`: positions in 1 to ", n,
         if (!is.null(names)) " or their names")
  }
  at
}

# The names of the coordinates of the covariance matrix S (or of a precision matrix): its row
# names, else its column names; read from the slot of a Matrix-package matrix, whose dimnames()
# goes through S4 dispatch.
covariance_names <- function(S) {
  names <- if (inherits(S, "Matrix")) S@Dimnames else dimnames(S)
  if (!is.null(names[[1L]])) names[[1L]] else names[[2L]]
}

# The mean as a vector of n finite numbers, from a single number or n of them.
mean_vector <- function(mean, n, call) {
  if (!is.numeric(mean) || !(length(mean) %in% c(1L, n)) || !all(is.finite(mean))) {
    fail(call, "`mean` must be one finite number or ", n, " of them")
  }
  rep_len(as.vector(mean), n)
}

# The result of a conditional distribution, named: the m x p conditional means `centre` (a
# vector when `as_matrix` is FALSE), the standard deviations, the covariance matrix (or
# NULL) and the list of the p coordinates, with their names `names` and the names `rows` of
# the rows of observed values.
conditional_result <- function(centre, sd, covariance, q, names, rows, as_matrix) {
  if (!is.null(names)) {
    names(sd) <- names
    if (!is.null(covariance)) dimnames(covariance) <- list(names, names)
    if (!is.null(q)) rownames(q[[1]]) <- names
  }
  if (as_matrix) {
    dimnames(centre) <- if (!is.null(rows) || !is.null(names)) list(rows, names)
  } else {
    centre <- c(centre)
    names(centre) <- names
  }
  list(mean = centre, sd = sd, cov = covariance, q = q)
}

# Values of `width` coordinates as a matrix, one row per observation, with the row names of
# x: a vector of `width` numbers is one row. Non-finite values are refused, and so are column
# names (names of a vector) that are not the coordinates' names `coordinates`, when both exist.
observation_rows <- function(x, width, name, call, coordinates = NULL) {
  if (!is.numeric(x) || (if (is.matrix(x)) ncol(x) else length(x)) != width) {
    fail(call, "`", name, "` must be ", if (width == 1L) "one number or a matrix of one column"
         else paste(width, "numbers or a matrix of", width, "columns"), ", one row per observation")
  }
  if (!(if (is.integer(x)) !anyNA(x) else all_finite(x))) {
    fail(call, "`", name, "` must be finite (no NA, NaN or Inf)")
  }
  given <- if (is.matrix(x)) colnames(x) else names(x)
  if (!is.null(given) && !is.null(coordinates) && !identical(given, coordinates)) {
    fail(call, "the ", if (is.matrix(x)) "column names" else "names", " of `", name,
         "` must be those of its coordinates, in their order: ", name_list(coordinates))
  }
  if (!is.matrix(x)) return(matrix(as.vector(x) + 0, 1L))
  if (!is.double(x)) x <- x + 0 # a double matrix is used as it is, not copied
  if (!is.null(colnames(x))) dimnames(x) <- if (!is.null(rownames(x))) list(rownames(x), NULL)
  x
}

# Names for a message: the first five, and how many more.
name_list <- function(names) {
  shown <- paste0("\"", names[seq_len(min(5L, length(names)))], "\"", collapse = ", ")
  if (length(names) > 5L) paste0(shown, " and ", length(names) - 5L, " more") else shown
}
