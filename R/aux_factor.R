#' The factor object of a precision matrix
#'
#' The Gaussian vector with precision matrix `H`, held as the Cholesky factor
#' of `H` instead of the dense list of [aux_quant()]: it answers what the
#' list answers, at the cost of the factor. The list functions
#' [rmvnorm_aux()], [dmvnorm_aux()] and [condmvnorm_aux()] take it in place
#' of the list, [condmvnorm_set()] conditions on any set of coordinates, and
#' [aux_variances()] and [aux_selected_cov()] give marginal variances and
#' the entries of the covariance matrix on the factor's pattern.
#'
#' @details
#' **The factor.** `H = U U'` with `U` upper triangular in the coordinates'
#' own order, the reversed-order Cholesky factor: `U = J L J` where
#' `J H J = L L'` is the ordinary Cholesky factorisation of `H` with its
#' coordinates reversed (`J` the reversal). Its diagonal gives the list's
#' first and last elements, `q[[1]] = 1 / diag(U)` and the log-determinants
#' of the trailing blocks `H[i:n, i:n] = U[i:n, i:n] U[i:n, i:n]'`; the
#' coefficient vector of a trailing block is one triangular solve with
#' `U'`. A sparse `H` is factorised by the \pkg{Matrix} package's
#' [Matrix::Cholesky()] (CHOLMOD, simplicial or supernodal as it chooses);
#' a dense one by [chol()] of the reversed copy, LAPACK's `dpotrf`, which
#' gives `L'` itself.
#'
#' **Natural or fill-reducing order.** With `order = "natural"` (the
#' default) the factor is that of the coordinates' own order, and everything
#' is available: the list's parts (`f[[i]]`, [as.list()]), draws equal to
#' those of [rmvnorm_aux()] on the list for the same seed, densities,
#' conditioning on the first coordinates (which shares the factor, no new
#' factorisation) and on any set, and marginal variances. Its cost is that
#' of the reversed matrix's fill: small for a banded `H` (an AR(p), a
#' random walk, a lattice of few columns), large for a big lattice or a
#' graph (a 300 x 300 lattice's factor has 2.7e7 nonzeros in the natural
#' order, 2.9e6 in a fill-reducing one). With `order = "fill-reducing"`
#' the factor is CHOLMOD's `P H P' = L L'` with its fill-reducing ordering
#' `P` (AMD, or METIS where it pays), for the jobs whose result does not
#' depend on the order: draws then have the same distribution but are other
#' numbers than the natural order's for the same seed, `x = mean + P' L'^-1
#' z`; densities, marginal variances, the selected covariances and the
#' conditioning on a set are the same up to rounding, the conditionals
#' keeping the fill-reducing order. The list's parts of a fill-reduced
#' object are those of the natural order: the first one asked for
#' factorises `H` in the natural order once and keeps that factor in the
#' object. For a dense `H` the order is natural.
#'
#' **The list's parts.** `f[[i]]` is `aux_quant(H)[[i]]`, with the same
#' shape: `f[[1]]` and `f[[n + 1]]` are `n` x 1 matrices (the standard
#' deviations given the earlier coordinates, the log-determinants of the
#' trailing blocks), `f[[i]]` for `2 <= i < n` an `(n - i + 1)` x 1 matrix
#' (the solution of `H[i:n, i:n] x = H[i:n, i - 1]`), `f[[n]]` a single
#' number; `length(f)` is `n + 1` and `as.list(f)` is the whole list. The
#' names are those of the list on purpose: code written for `q <-
#' aux_quant(H)` runs unchanged on `q <- aux_factor(H)`, and reads a part
#' only when it is asked for (one triangular solve for a coefficient
#' vector, none for the first and last elements). [print()] and [format()]
#' give the size, the nonzeros of `U`, the range of the standard deviations
#' and `log det H`.
#'
#' **Names.** The dimension names of `H` name the columns of the draws and
#' the variances; the list's parts, as those of [aux_quant()], are unnamed.
#'
#' @param H A symmetric positive-definite precision matrix: a sparse double
#'   matrix of the \pkg{Matrix} package (`dsCMatrix`, `dgCMatrix`, their
#'   triplet and compressed-row forms; a general one must be symmetric), or
#'   a dense matrix (base or \pkg{Matrix}). Finite.
#' @param order `"natural"` for the factor in the coordinates' own order,
#'   `"fill-reducing"` for CHOLMOD's fill-reducing ordering of a sparse `H`
#'   (see Details).
#'
#' @return An object of class `"aux_factor"`, a list of the factor and what
#'   it needs; read it through `[[`, [length()], [as.list()], [format()] and
#'   the functions above, not through its fields.
#'
#' @section Errors:
#' Plain R errors naming the call: `H` not a numeric matrix, not square,
#' holding `NA`, `NaN` or an infinite entry, or not symmetric; `H` not
#' positive definite, saying in the natural order from which coordinate
#' `i` the trailing block `H[i:n, i:n]` fails (the factorisation runs from
#' the last coordinate and stops there) and in a fill-reducing order the
#' coordinate where it stops.
#'
#' @seealso [aux_quant()] for the dense list; `vignette("Tesrin")` for a
#'   lattice example and when to use which.
#' @importFrom Matrix Cholesky
#' @export
#' @examples
#' # a first-order random field on a 30 x 30 lattice
#' r <- 30
#' path <- Matrix::bandSparse(r, k = 1, diagonals = list(rep(-1, r - 1)), symmetric = TRUE)
#' Q <- Matrix::kronecker(Matrix::Diagonal(r), path) +
#'   Matrix::kronecker(path, Matrix::Diagonal(r)) + Matrix::Diagonal(r * r, 4.1)
#' f <- aux_factor(Q)
#' f
#' f[[length(f) - 1]]                    # as aux_quant(Q)[[900]]
#' set.seed(1)
#' x <- rmvnorm_aux(2, f)                # the draws of the dense list, same seed
#' dmvnorm_aux(x, f, log = TRUE)
#' g <- aux_factor(Q, order = "fill-reducing")
#' range(aux_variances(g))
aux_factor <- function(H, order = c("natural", "fill-reducing")) {
  call <- sys.call()
  if (!is.character(order) || length(order) < 1L || !(order[1L] %in% c("natural", "fill-reducing"))) {
    fail(call, "`order` must be \"natural\" or \"fill-reducing\"")
  }
  names <- covariance_names(H) # its row names, else its column names
  new_aux_factor(precision_of(H, call), order[1L], names, call)
}
