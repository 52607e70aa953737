# Selected inversion: the entries of Sigma = A^-1 on the pattern of a sparse Cholesky factor L of
# A = L L', by the Takahashi recursions (src/selected_inverse.cpp for compressed columns,
# src/selected_inverse_supernodal.cpp for CHOLMOD's supernodal layout), never forming Sigma. The
# marginal variances are diag(Sigma). With A = P H P', the precision H permuted by the factor's
# fill-reducing ordering (perm = f@perm + 1 of f <- Matrix::Cholesky(H)), Sigma(r, c) is
# (H^-1)(perm[r], perm[c]): the variance of coordinate perm[r] is diag(Sigma)[r].
#
# L is the lower triangular factor as the Matrix package gives it,
# as(Matrix::Cholesky(A, LDL = FALSE), "sparseMatrix") (a "dtCMatrix", uplo "L", non-unit
# diagonal; the supernodal factor's explicit zeros are part of its pattern), or the "CHMfactor"
# itself (an LDL' one too: Matrix turns it into L D^1/2; a supernodal one is read in its own
# layout, not expanded), or any lower triangular sparse matrix of the Matrix package with a
# positive diagonal whose pattern is a Cholesky factor's. Returns a "dsCMatrix" with uplo "L":
# the lower triangle stored on exactly the pattern of L (the same i and p slots), Sigma(i, j)
# at every entry, so that the pattern of L + L' is covered. `call` is the call the errors name,
# the user's call of the function that asks for Sigma.
selected_inverse <- function(L, call = sys.call()) {
  if (methods::is(L, "dCHMsuper")) {
    columns <- supernodal_inverse(L, FALSE, call)
    return(methods::new("dsCMatrix", Dim = L@Dim, uplo = "L", p = columns$p, i = columns$i,
                        x = columns$x))
  }
  L <- lower_factor_columns(L, call)
  n <- L@Dim[1L]
  sigma <- .Call("Tesrin_selected_inverse", n, L@p, L@i, L@x, PACKAGE = "Tesrin")
  if (is.integer(sigma)) selected_inverse_fault(sigma, call)
  names <- L@Dimnames[[1L]]
  if (is.null(names)) names <- L@Dimnames[[2L]]
  methods::new("dsCMatrix", Dim = L@Dim, Dimnames = list(names, names), uplo = "L",
               p = L@p, i = L@i, x = sigma)
}

# diag(Sigma) of selected_inverse(L), in the factor's order; for a supernodal factor straight
# from the supernodes' blocks, with no Sigma in compressed columns.
selected_variances <- function(L, call = sys.call()) {
  if (methods::is(L, "dCHMsuper")) return(supernodal_inverse(L, TRUE, call))
  Matrix::diag(selected_inverse(L, call))
}

# Sigma of the supernodal factor L: its diagonal, or list(p, i, x) of its compressed columns.
supernodal_inverse <- function(L, diagonal, call) {
  sigma <- .Call("Tesrin_selected_inverse_supernodal", L@Dim[1L], L@super, L@pi, L@px, L@s,
                 L@x, diagonal, PACKAGE = "Tesrin")
  if (is.integer(sigma)) selected_inverse_fault(sigma, call)
  sigma
}

# The factor of the object f that the selected inversion reads: its supernodal factor itself
# when it is the whole of it, L[1:k, 1:k] in compressed columns otherwise.
inversion_factor <- function(f) {
  if (methods::is(f$factor, "dCHMsuper") && f$size == f$factor@Dim[1L]) return(f$factor)
  lower_factor(f)
}

# L as a "dtCMatrix" with uplo "L" and an explicit diagonal, or a "dgCMatrix" whose lower
# triangularity the native code checks; a Cholesky factor object is turned into its factor L.
lower_factor_columns <- function(L, call) {
  shape <- "`L` must be a lower triangular Cholesky factor (a \"dtCMatrix\")"
  if (methods::is(L, "CHMfactor")) L <- methods::as(L, "sparseMatrix") # L L', LDL' too
  if (!methods::is(L, "sparseMatrix") || L@Dim[1L] != L@Dim[2L]) fail(call, shape)
  if (methods::is(L, "symmetricMatrix")) fail(call, shape, ", not a symmetric matrix")
  if (methods::is(L, "triangularMatrix")) {
    if (L@uplo != "L") fail(call, shape, ", not an upper triangular one")
    if (L@diag == "U") L <- Matrix::diagU2N(L)
  }
  if (!methods::is(L, "CsparseMatrix")) L <- methods::as(L, "CsparseMatrix")
  if (!methods::is(L, "dMatrix")) L <- methods::as(L, "dMatrix")
  L
}

# The native code's report (fault, column, row) as the R error it stands for.
selected_inverse_fault <- function(report, call) {
  column <- report[2L]
  switch(report[1L],
    fail(call, "`L` must be a lower triangular Cholesky factor: its column ", column,
         " has an entry above the diagonal, no diagonal entry or rows out of order"),
    fail(call, "`L` must have finite entries (no NA, NaN or Inf): entry (", report[3L], ", ",
         column, ") is not"),
    fail(call, "the diagonal of `L` must be positive: entry (", column, ", ", column,
         ") is not"),
    fail(call, "`L` is not a Cholesky factor: its pattern lacks entries below column ",
         column, " that the factorisation would fill")
  )
}
