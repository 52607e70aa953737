#' Draws of a Gaussian vector from its list
#'
#' Draws of \eqn{x = \mu + L e} for the Gaussian vector whose list `q` is that
#' of [aux_quant()] (`k = nrow(H)`) or of [aux_quant_cov()]: the innovations
#' \eqn{e_i} independent normal with standard deviations `q[[1]]`, \eqn{L}
#' the unit lower triangular factor whose column \eqn{i} below the diagonal
#' is `-q[[i + 1]]`. Neither \eqn{L} nor the covariance matrix is formed: the
#' work is a pass over the list's columns, in time proportional to \eqn{n^2}
#' per draw, all draws at once.
#'
#' The standard normals come from R's random-number generator, one draw after
#' the other: row \eqn{r} uses the \eqn{r}-th run of `length(q) - 1` values of
#' `rnorm()`, so `set.seed()` reproduces the draws, the first rows do not
#' change with `n`, and `set.seed(s); rmvnorm_aux(n, q, mean)` equals
#' `set.seed(s); rep(mean, each = n) + matrix(rnorm(n * d), n, d, byrow = TRUE) %*% chol(S)`
#' for the covariance matrix `S` of the list and `d = ncol(S)`.
#'
#' @param n The number of draws, a single non-negative whole number.
#' @param q The list of [aux_quant()] with `k = nrow(H)`, or of
#'   [aux_quant_cov()], of a vector of `d = length(q) - 1` coordinates, or
#'   the `q` of [condmvnorm_aux()] or [condmvnorm_cov()]. A list of one
#'   coordinate, as conditioning on all the others leaves it, is
#'   `list(sd, log det)`: two 1 x 1 matrices, the standard deviation and
#'   `-2 * log(sd)`, and no coefficients. The row names of `q[[1]]`, when it
#'   has them, are the coordinates' names.
#' @param mean The mean of the vector: a single number or `d` of them. Its
#'   names are the coordinates' names when `q[[1]]` has no row names.
#'
#' @return An `n` x `d` matrix, one draw per row, as R's multivariate
#'   samplers return them, with the coordinates' names (from `q`, else from
#'   `mean`) as column names.
#'
#' @seealso [dmvnorm_aux()] for the density, [condmvnorm_aux()] for the
#'   distribution of the later coordinates given the first ones, whose list
#'   draws from it.
#' @export
#' @examples
#' # 500 draws of a Matern 3/2 field on 100 points
#' x <- seq(0, 10, length.out = 100)
#' d <- abs(outer(x, x, "-"))
#' q <- aux_quant_cov((1 + sqrt(3) * d) * exp(-sqrt(3) * d))
#' set.seed(1)
#' fields <- rmvnorm_aux(500, q, mean = 2)
#' dim(fields)
#' round(var(fields[, 1:3]), 2)   # close to S[1:3, 1:3]
rmvnorm_aux <- function(n, q, mean = 0) {
  call <- sys.call()
  if (inherits(q, "aux_factor")) return(rmvnorm_factor(n, q, mean, call))
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 0 || n != round(n)) {
    fail(call, "`n` must be a single non-negative whole number")
  }
  d <- aux_list_size(q, call)
  names <- coordinate_names(rownames(q[[1]]), mean, d)
  mean <- mean_vector(mean, d, call)
  sd <- c(q[[1]])
  z <- rnorm(n * d) # draw r takes the r-th run of d numbers: column r of z
  dim(z) <- c(d, n)
  x <- rep(mean, each = n)
  dim(x) <- c(n, d)
  for (J in coordinate_blocks(d)) {
    P <- l_panel(q, J, d)
    eJ <- t(z[J, , drop = FALSE] * sd[J]) # the innovations of coordinates J, a row per draw
    for (rows in panel_slices(nrow(P))) {
      cols <- J[1] - 1L + rows
      x[, cols] <- x[, cols] + tcrossprod(eJ, P[rows, , drop = FALSE])
    }
  }
  colnames(x) <- names
  x
}
