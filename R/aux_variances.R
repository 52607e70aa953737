#' Marginal variances from a factor object
#'
#' The variances `diag(S)` of the Gaussian vector whose factor object `f` is
#' that of [aux_factor()], `S = solve(H)`, without forming `S`: the
#' selected inversion of the factor `L` of `H[p, p] = L L'` (the Takahashi
#' recursions), which gives the entries of `S[p, p]` on the pattern of
#' `L + L'` alone, the diagonal among them. Its cost is of the order of the
#' factorisation's, so a fill-reducing order (`aux_factor(H, order =
#' "fill-reducing")`) pays here as for the factor; the variances do not
#' depend on the order.
#'
#' @param f A factor object of [aux_factor()].
#'
#' @return A vector of the `n` variances, named by the dimension names of
#'   `H` when it has them.
#'
#' @seealso [aux_selected_cov()] for the other entries of `S` on the
#'   factor's pattern.
#' @export
#' @examples
#' H <- solve(Harman23.cor$cov)
#' all.equal(aux_variances(aux_factor(H)), diag(Harman23.cor$cov))
aux_variances <- function(f) {
  call <- sys.call()
  if (!inherits(f, "aux_factor")) fail(call, "`f` must be a factor object of aux_factor()")
  variances <- numeric(f$size)
  variances[f$perm] <- selected_variances(inversion_factor(f), call)
  names(variances) <- f$names
  variances
}
