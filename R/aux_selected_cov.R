#' Entries of the covariance matrix on the factor's pattern
#'
#' The entries of `S = solve(H)` at the places where the factor of `H`, or
#' its transpose, is not zero (which include those of `H` itself and the
#' diagonal), by the selected inversion of the factor: the covariances of
#' neighbours in a Gaussian Markov random field, without forming `S`. With
#' `H[p, p] = L L'`, it is `S[p, p]` on the pattern of `L + L'`, moved back
#' to the coordinates' own order; the pattern depends on the order of the
#' factor object (a fill-reducing order has fewer places), the entries on
#' it do not.
#'
#' @inheritParams aux_variances
#'
#' @return A symmetric sparse matrix of the \pkg{Matrix} package
#'   (`dsCMatrix`), `n` x `n`, holding the entries of `S` on the pattern and
#'   zero elsewhere (which is not `S`'s value there), with the dimension
#'   names of `H`.
#'
#' @seealso [aux_variances()] for the diagonal alone.
#' @export
#' @examples
#' H <- Matrix::bandSparse(6, k = 0:1, diagonals = list(rep(2, 6), rep(-0.9, 5)),
#'                         symmetric = TRUE)
#' S <- aux_selected_cov(aux_factor(H))
#' S
#' max(abs(S - Matrix::band(solve(H), -1, 1)))
aux_selected_cov <- function(f) {
  call <- sys.call()
  if (!inherits(f, "aux_factor")) fail(call, "`f` must be a factor object of aux_factor()")
  S <- selected_inverse(inversion_factor(f), call)
  S <- if (identical(f$perm, seq.int(f$size, 1L))) {
    reversed(S) # the natural order's factor is of J H J: J S J, the slots reversed end to end
  } else {
    position <- order(f$perm) # the factor's position of each coordinate
    S[position, position, drop = FALSE]
  }
  dimnames(S) <- list(f$names, f$names)
  S
}
