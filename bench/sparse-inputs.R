# The sparse inputs of bench/sparse.R and tools/back-substitution-rounding.R, as Matrix objects.

# The precision of a first-order Gaussian Markov random field on an r x r lattice in natural
# order (bandwidth r), as a dsCMatrix.
lattice <- function(r, nugget = 0.1) {
  path <- bandSparse(r, k = c(-1, 1), diagonals = list(rep(-1, r - 1), rep(-1, r - 1)))
  one <- Diagonal(r)
  forceSymmetric(as(kronecker(one, path) + kronecker(path, one) + Diagonal(r * r, 4 + nugget),
                    "CsparseMatrix"))
}

# The precision of an AR(b) process of length n, crossprod(L) for L unit lower triangular with
# b random subdiagonals, as a dsCMatrix.
autoregression <- function(n, b, seed = 1) {
  set.seed(seed)
  L <- bandSparse(n, k = -(0:b),
                  diagonals = c(list(rep(1, n)), lapply(seq_len(b), function(d) runif(n - d, -0.5, 0.5) / b)))
  forceSymmetric(crossprod(L))
}
