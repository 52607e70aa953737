# Sparse precisions of Gaussian Markov random fields, as the Matrix package's dsCMatrix.

# A first-order field on an r x c lattice (coordinates column by column): -1 between
# neighbours, the number of neighbours plus `nugget` on the diagonal.
grid_precision <- function(r, c = r, nugget = 0.1) {
  site <- matrix(seq_len(r * c), r, c)
  pairs <- rbind(cbind(c(site[-r, ]), c(site[-1, ])), cbind(c(site[, -c]), c(site[, -1])))
  W <- Matrix::sparseMatrix(i = pairs[, 1], j = pairs[, 2], x = -1, dims = c(r * c, r * c),
                            symmetric = TRUE)
  W + Matrix::Diagonal(r * c, -Matrix::rowSums(W) + nugget)
}

# A random symmetric pattern of about `per_row` neighbours a coordinate, weights in (0, 1),
# made diagonally dominant.
random_pattern_precision <- function(n, per_row, seed = n) {
  set.seed(seed)
  m <- n * per_row %/% 2
  W <- Matrix::sparseMatrix(i = sample(n, m, TRUE), j = sample(n, m, TRUE), x = runif(m),
                            dims = c(n, n))
  W <- Matrix::forceSymmetric(Matrix::triu(W + Matrix::t(W), 1))
  W + Matrix::Diagonal(n, Matrix::rowSums(abs(W)) + 0.5)
}

# The largest difference relative to the largest entry of `expected`, or to `floor` when
# that is larger (log-determinants near 0, coefficient vectors that are 0).
relative_difference <- function(actual, expected, floor = 0) {
  max(abs(as.vector(actual) - as.vector(expected))) / max(abs(as.vector(expected)), floor)
}

# The largest relative difference between the elements of two lists of aux_quant()'s shapes
# (relative to 1 at least after the first element), Inf where the shapes differ.
list_difference <- function(actual, expected) {
  if (length(actual) != length(expected) || !is.null(names(actual)) ||
      !identical(lapply(actual, dim), lapply(expected, dim))) {
    return(Inf)
  }
  max(vapply(seq_along(expected), function(i) {
    relative_difference(actual[[i]], expected[[i]], if (i == 1) 0 else 1)
  }, 0))
}
