# The factor object of a precision matrix H, and the few operations every job on it is made of.
#
# The object holds one Cholesky factor L of a symmetric reordering of H: H[p, p] = L L', with
# p[t] the coordinate at the factor's position t. In the natural order p = n:1, the reversal,
# and L = J U J for the upper triangular U of H = U U' in the coordinates' own order (J the
# reversal): the leading blocks of L are the trailing blocks of U, which is what the list's
# parts and the conditioning on leading coordinates need. In a fill-reducing order p is
# CHOLMOD's ordering (AMD or METIS) and only the jobs that do not depend on the order use it.
#
# Fields: `factor`, a CHMfactor of Matrix::Cholesky() for sparse H or the upper triangular R
# of chol(H[n:1, n:1]) = L' for dense H; `size`, the k coordinates the object describes (the
# factor may be larger: the conditional of the later coordinates given the first ones shares
# its parent's factor and uses the leading k x k block of L); `perm`, p of length k;
# `diagonal`, diag(L)[1:k]; `H`, the precision of the k coordinates (for the densities and
# the conditioning on any set); `names`, the coordinates' names or NULL; `order`; and
# `cache`, an environment that keeps the natural-order factor of a fill-reduced object once
# the list's parts have asked for it.

# H as the object's precision: a dsCMatrix for the sparse classes of the Matrix package, a
# double matrix for dense input; square, finite and symmetric, or an error naming `call`.
precision_of <- function(H, call) {
  if (inherits(H, "dsCMatrix")) { # the usual precision, as it is: the Matrix package's own
    # validity makes it square and symmetric, and sparse_factor() tells whether it is finite
    if (H@Dim[1L] < 1L) fail(call, "`H` must be a square matrix with at least one row, not 0 x 0")
    return(H)
  }
  if (inherits(H, "Matrix") && !methods::is(H, "sparseMatrix")) H <- as.matrix(H)
  sparse <- inherits(H, "Matrix")
  if (sparse) H <- methods::as(H, "CsparseMatrix") # the diagonal, triplet and row forms too
  if (sparse && methods::is(H, "lsparseMatrix")) H <- methods::as(H, "dMatrix")
  if (sparse && !methods::is(H, "dsparseMatrix")) {
    fail(call, "`H` must be a numeric matrix or a numeric sparse matrix of the Matrix package")
  }
  if (!sparse && (!is.matrix(H) || !(is.numeric(H) || is.logical(H)))) {
    fail(call, "`H` must be a numeric matrix or a numeric sparse matrix of the Matrix package")
  }
  d <- dim(H)
  if (d[1L] != d[2L] || d[1L] < 1L) {
    fail(call, "`H` must be a square matrix with at least one row, not ", d[1L], " x ", d[2L])
  }
  if (!all_finite(if (sparse) H@x else H)) fail(call, "`H` must be finite (no NA, NaN or Inf)")
  if (!sparse) storage.mode(H) <- "double"
  if (!methods::is(H, "symmetricMatrix") && !(if (sparse) Matrix::isSymmetric(H) else isSymmetric(H))) {
    fail(call, "`H` must be symmetric; for a matrix given by one triangle use ",
         "Matrix::forceSymmetric(H, \"U\") or \"L\"")
  }
  if (sparse) H <- Matrix::forceSymmetric(H)
  H
}

# Whether every number of x is finite, without a logical copy of x where the sum is finite.
all_finite <- function(x) is.finite(sum(x)) || all(is.finite(x))

# The object of precision H (from precision_of()) in the given order.
new_aux_factor <- function(H, order, names, call) {
  dense <- is.matrix(H)
  factored <- if (dense) dense_factor(H, call) else sparse_factor(H, order, call)
  structure(list(factor = factored$factor, size = length(factored$diagonal), perm = factored$perm,
                 diagonal = factored$diagonal, H = H, names = names,
                 order = if (dense) "natural" else order, cache = new.env(parent = emptyenv())),
            class = "aux_factor")
}

# The dense H through R's chol(), LAPACK's dpotrf on the reversed copy: R = chol(J H J) is
# L', so no transposed copy is made. A failure at the leading minor of order k of J H J is
# the trailing block H[(n - k + 1):n, (n - k + 1):n]; chol() says k only in its message.
dense_factor <- function(H, call) {
  n <- nrow(H)
  R <- tryCatch(chol(H[n:1, n:1, drop = FALSE]), error = function(e) e)
  if (inherits(R, "error")) {
    k <- suppressWarnings(as.integer(gsub("[^0-9]", "", conditionMessage(R))))
    not_positive_definite(if (is.na(k)) NA else n + 1L - k, "natural", call)
  }
  list(factor = R, perm = n:1, diagonal = diag(R))
}

# The sparse H through CHOLMOD: J H J without reordering in the natural order, H with
# CHOLMOD's fill-reducing ordering otherwise; simplicial or supernodal as CHOLMOD chooses.
sparse_factor <- function(H, order, call) {
  n <- H@Dim[1L]
  natural <- order == "natural"
  A <- if (natural) reversed(H) else H
  ch <- tryCatch(Matrix::Cholesky(A, perm = !natural, LDL = FALSE, super = NA),
                 warning = function(w) NULL, error = function(e) NULL)
  if (is.null(ch)) {
    if (!all_finite(A@x)) fail(call, "`H` must be finite (no NA, NaN or Inf)")
    failed_pivot(A, natural, call)
  }
  # An entry that is not finite ends the factorisation at a pivot that is not > 0 (NaN, or
  # -Inf from an infinite entry below the diagonal), or leaves an infinite pivot on the
  # diagonal: the finiteness of H is read off the pivots without a pass over its entries.
  diagonal <- factor_diagonal(ch)
  if (!is.finite(sum(diagonal))) fail(call, "`H` must be finite (no NA, NaN or Inf)")
  list(factor = ch, perm = if (natural) n:1 else ch@perm + 1L, diagonal = diagonal)
}

# J H J for a dsCMatrix H, J the reversal, without the general subsetting of H[n:1, n:1]: the
# stored entry H[i, j] is J H J's entry (n + 1 - i, n + 1 - j), in the other triangle, so the
# stored column j read backwards is the column n + 1 - j of that triangle in increasing rows,
# and J H J, stored by that triangle, has the compressed columns of H reversed end to end.
reversed <- function(H) {
  n <- H@Dim[1L]
  stored <- length(H@x)
  A <- empty_symmetric() # its slots set directly: they are valid by construction
  attr(A, "Dim") <- H@Dim
  attr(A, "uplo") <- if (H@uplo == "U") "L" else "U"
  attr(A, "p") <- stored - rev(H@p)
  attr(A, "i") <- (n - 1L) - rev(H@i)
  attr(A, "x") <- rev(H@x)
  A
}

# An empty dsCMatrix, made once per session: methods::new() with its validity checks costs
# about as much as the reversal itself.
empty_symmetric <- function() {
  if (is.null(made$symmetric)) made$symmetric <- methods::new("dsCMatrix")
  made$symmetric
}
made <- new.env(parent = emptyenv())

# Where the factorisation of A (H reversed, or in CHOLMOD's order) stops: the first pivot of
# its L D L' factorisation in the same order that is not positive, which CHOLMOD computes
# without stopping; raises the error.
failed_pivot <- function(A, natural, call) {
  ldl <- tryCatch(suppressWarnings(Matrix::Cholesky(A, perm = !natural, LDL = TRUE, super = FALSE)),
                  error = function(e) NULL)
  position <- NA
  if (!is.null(ldl)) {
    pivots <- ldl@x[ldl@p[seq_len(nrow(A))] + 1L]
    position <- which(!(pivots > 0))[1L]
  }
  if (natural) {
    not_positive_definite(nrow(A) + 1L - position, "natural", call)
  }
  not_positive_definite(if (is.na(position)) NA else ldl@perm[position] + 1L, "fill-reducing", call)
}

not_positive_definite <- function(coordinate, order, call) {
  if (is.na(coordinate)) fail(call, "`H` is not positive definite")
  if (order == "natural") {
    fail(call, "`H` is not positive definite: its trailing block H[i:n, i:n] from coordinate ",
         "i = ", coordinate, " is not (the factorisation from the last coordinate stops there)")
  }
  fail(call, "`H` is not positive definite: the factorisation in the fill-reducing order ",
       "stops at coordinate ", coordinate)
}

# diag(L) of a CHOLMOD factor L L': the first entry of each column of a simplicial factor; in
# a supernodal one, column j of supernode s (columns super[s] to super[s + 1] - 1, stored as a
# dense block of rows at px[s] with stride pi[s + 1] - pi[s]) has its diagonal at
# px[s] + (j - super[s]) (stride + 1), counted from 0.
factor_diagonal <- function(ch) {
  if (inherits(ch, "dCHMsimpl")) return(ch@x[ch@p[-length(ch@p)] + 1L])
  last <- length(ch@super)
  columns <- ch@super[-1L] - ch@super[-last]
  step <- ch@pi[-1L] - ch@pi[-last] + 1 # a double: the positions may pass the integers' range
  first <- ch@px[-last] - ch@super[-last] * step + 1
  ch@x[rep.int(first, columns) + (seq_len(ch@Dim[1L]) - 1) * rep.int(step, columns)]
}

# The nonzeros of the factor's leading k x k block (L, or U: the same count).
factor_nonzeros <- function(f) {
  ch <- f$factor
  k <- f$size
  if (is.matrix(ch)) return(k * (k + 1) / 2)
  if (k == ch@Dim[1L] && inherits(ch, "dCHMsimpl")) return(sum(as.numeric(ch@nz)))
  if (k == ch@Dim[1L]) {
    columns <- diff(ch@super)
    return(sum(as.numeric(columns) * diff(ch@pi) - columns * (columns - 1) / 2))
  }
  Matrix::nnzero(lower_factor(f))
}

# L[1:k, 1:k] as a dtCMatrix, or a dgCMatrix of its lower triangle for a block or a dense L.
lower_factor <- function(f) {
  k <- f$size
  if (is.matrix(f$factor)) return(dense_lower_factor(f$factor, k))
  L <- methods::as(f$factor, "sparseMatrix")
  if (k < nrow(L)) L <- methods::as(L[seq_len(k), seq_len(k), drop = FALSE], "generalMatrix")
  L
}

# t(R[1:k, 1:k]) of a dense upper triangular factor R as a dtCMatrix holding its whole lower
# triangle, zeros too: the pattern of a dense factor is the full triangle, which a conversion
# that drops zeros would leave open (or, for a diagonal R, turn into a symmetric matrix).
dense_lower_factor <- function(R, k) {
  lower <- lower.tri(diag(k), diag = TRUE)
  methods::new("dtCMatrix", Dim = c(k, k), uplo = "L", p = c(0L, cumsum(k:1)),
               i = row(lower)[lower] - 1L, x = t(R[seq_len(k), seq_len(k), drop = FALSE])[lower])
}

# Solves L' y = B (transpose = TRUE) or L y = B with the leading k x k block of L, for B with
# k rows in the factor's positions. A shared factor is solved with B padded by zeros: L' is
# upper triangular, so the rows after k of y are zero and its first k rows are those of the
# block's solution; L is lower triangular, so its first k rows do not see the padding.
factor_solve <- function(f, B, transpose) {
  k <- f$size
  if (is.matrix(f$factor)) return(backsolve(f$factor, B, k = k, transpose = !transpose))
  N <- f$factor@Dim[1L]
  if (k < N) B <- rbind(B, matrix(0, N - k, ncol(B)))
  y <- as.matrix(Matrix::solve(f$factor, B, system = if (transpose) "Lt" else "L"))
  if (k < N) y[seq_len(k), , drop = FALSE] else y
}

# solve(H, B) for B with one column per right-hand side in the coordinates' own order: by
# CHOLMOD's own solve with the whole factor (of J H J in the natural order, of H with its
# ordering inside otherwise), by the two triangular solves with a block or a dense factor.
precision_solve <- function(f, B) {
  if (!is.matrix(f$factor) && f$size == f$factor@Dim[1L]) {
    natural <- f$order == "natural"
    if (natural) B <- B[f$size:1L, , drop = FALSE]
    y <- as.matrix(Matrix::solve(f$factor, B, system = "A"))
    return(if (natural) y[f$size:1L, , drop = FALSE] else y)
  }
  y <- factor_solve(f, factor_solve(f, B[f$perm, , drop = FALSE], FALSE), TRUE)
  y[order(f$perm), , drop = FALSE]
}

# The natural-order object of a fill-reduced one, factorised once and kept.
natural_factor <- function(f, call) {
  if (f$order == "natural") return(f)
  if (is.null(f$cache$natural)) {
    assign("natural", new_aux_factor(f$H, "natural", f$names, call), envir = f$cache)
  }
  f$cache$natural
}

# The object of the coordinates `later` given all the others: precision H[later, later]. In
# the natural order, for the coordinates after m, it is the parent's factor's leading block,
# shared; otherwise H[later, later] is factorised in the parent's order.
conditional_factor <- function(f, later, call) {
  k <- f$size
  names <- f$names[later]
  H <- f$H[later, later, drop = FALSE]
  trailing <- length(later) > 0L && identical(later, (k - length(later) + 1L):k)
  if (f$order == "natural" && trailing) {
    size <- length(later)
    return(structure(list(factor = f$factor, size = size, perm = size:1,
                          diagonal = f$diagonal[seq_len(size)], H = H, names = names,
                          order = "natural", cache = new.env(parent = emptyenv())),
                     class = "aux_factor"))
  }
  if (!is.matrix(H) && !inherits(H, "symmetricMatrix")) H <- Matrix::forceSymmetric(H)
  new_aux_factor(H, f$order, names, call)
}

