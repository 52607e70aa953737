#' Auxiliary quantities from a covariance matrix
#'
#' The list that `aux_quant(solve(S))` gives, computed from the covariance
#' matrix `S` itself with one Cholesky factorisation, `R = chol(S)`, and no
#' inverse: the same numbers, at about the cost of `chol(S)`, and more
#' accurate when `S` is ill-conditioned.
#'
#' @details
#' With \eqn{R} the upper triangular Cholesky factor of `S`
#' (\eqn{S = R^\top R}{S = R'R}), the list is read off it:
#' \itemize{
#'   \item `q[[1]]` is `diag(R)`, the standard deviation of each coordinate
#'     given the coordinates before it;
#'   \item `q[[i + 1]]` is `-R[i, (i + 1):n] / R[i, i]`, minus the
#'     coefficients of \eqn{x_i} in the regressions of \eqn{x_{i+1}, \dots,
#'     x_n} on \eqn{x_1, \dots, x_i};
#'   \item `q[[n + 1]]` holds \eqn{\log\det T_i} for the trailing blocks
#'     \eqn{T_i = H_{i:n,\,i:n}}{T_i = H[i:n, i:n]} of \eqn{H = S^{-1}}, which
#'     are \eqn{\log\det S_{1:i-1,\,1:i-1} - \log\det S}{log det S[1:(i-1),
#'     1:(i-1)] - log det S}, the leading minors of `S` being the products of
#'     the squares of the leading entries of `diag(R)`:
#'     `-2 * rev(cumsum(rev(log(diag(R)))))`.
#' }
#' After the factorisation the work is proportional to \eqn{n^2}: reading the
#' rows of `R`. `aux_quant(solve(S))` costs several times as much on R's
#' reference BLAS (about 7 times at \eqn{n = 1500}, 12 at \eqn{n = 2000}: the
#' inverse, then the factorisations of `aux_quant()`), and `solve(S)` is
#' symmetric only to rounding, which for an ill-conditioned kernel matrix
#' sends `aux_quant()` to its route for asymmetric matrices. For a
#' squared-exponential kernel `exp(-d^2)` with a nugget of `1e-6` on 100
#' points of \eqn{[0, 10]} (condition number 1.7e7) the standard deviations
#' of `aux_quant(solve(S))` are then 3e-5 off, those of
#' `aux_quant((H + t(H)) / 2)` 1e-8, and those of this function 1.5e-10
#' (against 256-bit arithmetic).
#'
#' **Why `k = n` only.** `aux_quant(H, k)` with `k < nrow(H)` describes
#' coordinate `k` and the blocks `H[i:k, i:k]` given all the other
#' coordinates, those after `k` included: quantities of the inverse of `S`,
#' which a factorisation of `S` does not give without inverting it. The
#' first `k` coordinates on their own, the later ones left out, are
#' `aux_quant_cov(S[1:k, 1:k])`.
#'
#' Only the upper triangle of `S` is read by the factorisation, so `S` must be
#' symmetric: every entry `S[i, j]` within `100 * .Machine$double.eps *
#' sqrt(abs(S[i, i] * S[j, j]))` of its mirror image `S[j, i]`, each pair on the
#' scale of its own two coordinates. A \pkg{Matrix} object is converted with
#' [as.matrix()] first.
#'
#' @param S A symmetric positive-definite covariance matrix (double or
#'   integer) of order at least 2, with finite entries.
#'
#' @return The list of [aux_quant()] for `H = solve(S)` and `k = nrow(S)`,
#'   with the same shapes: an unnamed list of `n + 1` elements, `[[1]]` and
#'   `[[n + 1]]` `n` x 1 matrices, `[[i]]` for `2 <= i <= n - 1` an
#'   `(n - i + 1)` x 1 matrix and `[[n]]` a plain number.
#'
#' @section Errors:
#' Plain R errors with these messages: `S` not a square numeric matrix of
#' order at least 2; entries that are not finite; `S` not symmetric; and
#' "`S` is not positive definite" with the order of the first leading minor
#' that the factorisation found not positive (a singular `S`, such as a kernel matrix
#' with repeated points and no nugget, or a covariance estimated from fewer
#' observations than variables).
#'
#' @seealso [aux_quant()] for a precision matrix; [rmvnorm_aux()],
#'   [dmvnorm_aux()] and [condmvnorm_aux()], which use the list.
#' @export
#' @examples
#' # a Matern 3/2 covariance on 200 points, and the list without solve(S)
#' x <- seq(0, 10, length.out = 200)
#' d <- abs(outer(x, x, "-"))
#' S <- (1 + sqrt(3) * d) * exp(-sqrt(3) * d)
#' q <- aux_quant_cov(S)
#' H <- solve(S)
#' all.equal(q, aux_quant((H + t(H)) / 2))
#' q[[1]][1:4]        # sd of x_i given x_1, ..., x_(i-1)
aux_quant_cov <- function(S) {
  call <- sys.call()
  if (inherits(S, "Matrix")) S <- as.matrix(S)
  if (!is.matrix(S) || !is.numeric(S) || nrow(S) != ncol(S) || nrow(S) < 2L) {
    fail(call, "`S` must be a square numeric matrix of order at least 2")
  }
  if (!all(is.finite(S))) fail(call, "`S` must have finite entries (no NA, NaN or Inf)")
  n <- nrow(S)
  # each pair against its own scale, sqrt(S[i, i] S[j, j]), as aux_quant() scales H
  scale <- sqrt(abs(diag(S)))
  if (any(abs(S - t(S)) > 100 * .Machine$double.eps * outer(scale, scale))) {
    fail(call, "`S` must be symmetric: only its upper triangle is read")
  }
  if (!is.null(dimnames(S))) dimnames(S) <- NULL
  storage.mode(S) <- "double"
  R <- .Call("Tesrin_cholesky", S, PACKAGE = "Tesrin") # chol(S), giving way to Ctrl-C
  if (is.integer(R)) {
    fail(call, "`S` is not positive definite (its leading minor of order ", R,
         " is not positive)")
  }
  sd <- diag(R)
  middle <- lapply(seq_len(n - 2L), function(i) matrix(-R[i, (i + 1L):n] / sd[i]))
  c(list(matrix(sd)), middle, list(-R[n - 1L, n] / sd[n - 1L]),
    list(matrix(-2 * rev(cumsum(rev(log(sd)))))))
}
