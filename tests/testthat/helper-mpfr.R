# Reference values in 256-bit arithmetic with Rmpfr, for small matrices: every quantity is
# written as its definition and computed by Gaussian elimination (determinant() and solve()
# on mpfr matrices go through double precision or are very slow).

# Gaussian elimination of A, with row pivoting when `pivoting`, carried along to the columns
# of B: the pivots (an mpfr vector) and, when B is given, the solution of A X = B (an mpfr
# vector in column-major order), and the eliminated A, upper triangular (an mpfr vector in
# column-major order). A may also be an n x n mpfr vector in column-major order.
mp_eliminate <- function(A, B = NULL, pivoting = TRUE, n = nrow(A)) {
  a <- if (inherits(A, "mpfr")) A else Rmpfr::mpfr(c(cbind(A, B)), 256) # n x w, column-major
  w <- length(a) / n
  at <- function(r, j) r + (j - 1) * n
  block <- function(rows, cols) at(rep(rows, length(cols)), rep(cols, each = length(rows)))
  pivots <- Rmpfr::mpfr(numeric(n), 256)
  for (c in seq_len(n)) {
    if (pivoting) {
      p <- c - 1 + which.max(abs(Rmpfr::asNumeric(a[at(c:n, c)])))
      if (p != c) {
        swap <- a[at(c, 1:w)]
        a[at(c, 1:w)] <- a[at(p, 1:w)]
        a[at(p, 1:w)] <- swap
      }
    }
    pivots[c] <- a[at(c, c)]
    if (c < n) {
      rows <- (c + 1):n
      cols <- c:w
      multipliers <- a[at(rows, c)] / pivots[c]
      a[block(rows, cols)] <- a[block(rows, cols)] -
        rep(multipliers, length(cols)) * rep(a[at(c, cols)], each = length(rows))
    }
  }
  solution <- NULL
  if (w > n) {
    rhs <- (n + 1):w
    for (c in n:1) {
      a[at(c, rhs)] <- a[at(c, rhs)] / pivots[c]
      if (c > 1) {
        rows <- 1:(c - 1)
        a[block(rows, rhs)] <- a[block(rows, rhs)] -
          rep(a[at(rows, c)], length(rhs)) * rep(a[at(c, rhs)], each = length(rows))
      }
    }
    solution <- a[block(1:n, rhs)]
  }
  list(pivots = pivots, solution = solution, upper = a[block(1:n, 1:n)])
}

# The auxiliary quantities of H (k = n) in 256 bits, rounded to double at the end.
mp_aux_quant <- function(H) {
  n <- nrow(H)
  lower <- H
  lower[upper.tri(lower)] <- t(H)[upper.tri(H)]
  S <- mp_eliminate(lower, diag(n))$solution
  # the Schur complements of S's leading blocks are the pivots of its elimination
  S_pivots <- mp_eliminate(S, pivoting = FALSE, n = n)$pivots
  cond_var <- c(Rmpfr::asNumeric(S_pivots[seq_len(n - 1)]), 1 / H[n, n])
  log_abs_det <- function(e) Rmpfr::asNumeric(sum(log(abs(e$pivots))))
  middle <- list()
  block_logdet <- c(log_abs_det(mp_eliminate(H)), numeric(n - 1))
  for (i in seq_len(n - 1)[-1]) {
    e <- mp_eliminate(H[i:n, i:n], H[i:n, i - 1, drop = FALSE])
    block_logdet[i] <- log_abs_det(e)
    middle[[i - 1]] <- matrix(Rmpfr::asNumeric(e$solution))
  }
  block_logdet[n] <- log(H[n, n])
  c(list(matrix(sqrt(cond_var))), middle, list(H[n, n - 1] / H[n, n]), list(matrix(block_logdet)))
}

# The list of the Gaussian vector with covariance S, from S in 256 bits, rounded to double at
# the end. S = L D L' is eliminated in order without pivoting to U = D L': the pivots are the
# squared standard deviations, row i of U over its pivot is column i of L, and
# log det H[i:n, i:n] = -sum(log(pivots[i:n])).
mp_aux_quant_cov <- function(S) {
  n <- nrow(S)
  e <- mp_eliminate(S, pivoting = FALSE)
  column <- function(i) -Rmpfr::asNumeric(e$upper[i + (i:(n - 1)) * n] / e$pivots[i])
  middle <- lapply(seq_len(n - 2), function(i) matrix(column(i)))
  block_logdet <- Rmpfr::asNumeric(-rev(cumsum(rev(log(e$pivots)))))
  c(list(matrix(Rmpfr::asNumeric(sqrt(e$pivots)))), middle, list(column(n - 1)),
    list(matrix(block_logdet)))
}
