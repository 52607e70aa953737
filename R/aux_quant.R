#' Auxiliary quantities of a precision matrix
#'
#' For a symmetric positive-definite precision matrix `H` (the inverse of a
#' covariance matrix `S`) and a count `k`, describes the leading `k`
#' coordinates one by one: the standard deviation of each coordinate given
#' the coordinates before it, the coefficient vector of every trailing
#' diagonal block of `H` against the piece of column just left of it, and the
#' log-determinants of the trailing diagonal blocks.
#'
#' The standard deviations come from the lower triangle of `H` alone (the
#' upper triangle is not read for them); the coefficient vectors and the
#' log-determinants use the entries of `H` as they are stored.
#'
#' @param H A square numeric matrix: double, integer, logical, complex (its
#'   real part is used) or raw. Objects of the \pkg{Matrix} package are
#'   converted with [as.matrix()] first. Only its `dim` attribute and its
#'   entries are read.
#' @param k The number of leading coordinates to describe, between 2 and
#'   `nrow(H)`; a single number, truncated toward zero.
#'
#' @return An unnamed list of `k + 1` double vectors:
#'   \describe{
#'     \item{element 1}{a `k` x 1 matrix: the standard deviation of coordinate
#'       \eqn{i} given coordinates \eqn{1, \dots, i-1} under the covariance
#'       matrix `solve(H)`; the last one is `1 / sqrt(H[k, k])`;}
#'     \item{element \eqn{i}, for \eqn{2 \le i \le k-1}}{a \eqn{(k-i+1)
#'       \times 1}{(k-i+1) x 1} matrix: the solution `x` of
#'       `H[i:k, i:k] %*% x == H[i:k, i - 1]`;}
#'     \item{element `k`}{a single number (no `dim`): `H[k, k - 1] / H[k, k]`;}
#'     \item{element `k + 1`}{a `k` x 1 matrix: `log(abs(det(H[i:k, i:k])))`
#'       for \eqn{i = 1, \dots, k}, where \eqn{i = 1} is the whole of `H`.}
#'   }
#'
#' @section Errors:
#' Every error is an R error condition with elements `message`, `call` and
#' `cppstack`, whose classes are the C++ exception type, `"C++Error"`,
#' `"error"` and `"condition"`. The linear-algebra errors also print their
#' message on the console first, as a line `error: <message>`.
#' \itemize{
#'   \item `k` of length other than 1: `Rcpp::not_compatible`,
#'     "expecting a single value"; `k` or `H` of a type that is not logical,
#'     integer, double, complex or raw: `Rcpp::not_compatible`,
#'     "not compatible with requested type". `k` is checked before `H`.
#'   \item `H` without a two-entry `dim` (a vector, a data frame, an array):
#'     `Rcpp::not_a_matrix`, "not a matrix".
#'   \item negative or `NA` `k`: `std::invalid_argument`.
#'   \item `H` not square: `std::logic_error`,
#'     "inv_sympd(): given matrix must be square sized".
#'   \item the lower triangle of `H` not positive definite:
#'     `std::runtime_error`,
#'     "inv_sympd(): matrix is singular or not positive definite".
#'   \item `k` of 0 or 1, `k` larger than `nrow(H)`, or an empty `H`:
#'     `std::logic_error`, "Mat::operator(): index out of bounds".
#'   \item a singular trailing block: `std::runtime_error`, "matrix
#'     multiplication: inverse of singular matrix; suggest to use solve()
#'     instead".
#'   \item more than 4294967295 entries: `std::logic_error`; no memory for the
#'     copy of `H`: `std::bad_alloc`.
#' }
#'
#' @export
#' @examples
#' H <- solve(Harman23.cor$cov)   # precision matrix of eight body measurements
#' q <- aux_quant(H)
#' q[[1]]                         # standard deviations given earlier coordinates
#' q[[length(q)]]                 # log-determinants of the trailing blocks
#'
#' aux_quant(matrix(c(2, 1, 1, 3), 2), k = 2)
#'
#' # errors are ordinary R errors
#' tryCatch(aux_quant(diag(3), k = 5), error = conditionMessage)
aux_quant <- function(H, k = NROW(H)) {
  if (inherits(H, "Matrix")) {
    H <- as.matrix(H)
  }
  .Call("Tesrin_aux_quant", H, k, PACKAGE = "Tesrin")
}
