#' Distribution of coordinates given any set of the others
#'
#' For the Gaussian vector whose factor object `f` is that of
#' [aux_factor()], the distribution of the coordinates `P` not in
#' `observed` given observed values of those in `observed` (`O`): precision
#' `H[P, P]` and mean `mu_P - solve(H[P, P], H[P, O] %*% (x_O - mu_O))`, the
#' Gaussian conditioning written with the precision. The mean comes from
#' the factor of `H[P, P]`, which the result holds as a factor object; no
#' inverse is formed. The conditional keeps the order of `f`; in the
#' natural order, when `observed` is `1:m`, its factor is the leading block
#' of `f`'s and shares it (no factorisation), as for [condmvnorm_aux()].
#'
#' @param f A factor object of [aux_factor()] of `d` coordinates.
#' @param given The observed values, in the order of `observed`: a vector,
#'   or a matrix with one column per observed coordinate and one set of
#'   values per row; finite.
#' @param observed The observed coordinates: distinct whole numbers from 1
#'   to `d`, at least one and fewer than `d`.
#' @param mean The mean of the vector: a single number or `d` of them.
#'
#' @return A list:
#'   \describe{
#'     \item{`mean`}{the conditional means of the coordinates `P`: a vector
#'       for a vector `given`, otherwise a matrix with a column per
#'       coordinate of `P` and a row per row of `given`; named by `H`'s
#'       dimension names;}
#'     \item{`coordinates`}{`P`, the coordinates not observed, increasing;}
#'     \item{`q`}{the factor object of their precision `H[P, P]`, for
#'       [rmvnorm_aux()], [dmvnorm_aux()] and [aux_variances()] with the
#'       conditional mean.}
#'   }
#'
#' @seealso [condmvnorm_aux()] for the later coordinates given the first ones.
#' @export
#' @examples
#' # a random field on a 20 x 20 lattice observed at 40 random sites
#' r <- 20
#' path <- Matrix::bandSparse(r, k = 1, diagonals = list(rep(-1, r - 1)), symmetric = TRUE)
#' Q <- Matrix::kronecker(Matrix::Diagonal(r), path) +
#'   Matrix::kronecker(path, Matrix::Diagonal(r)) + Matrix::Diagonal(r * r, 4.1)
#' f <- aux_factor(Q, order = "fill-reducing")
#' set.seed(1)
#' sites <- sample(r * r, 40)
#' truth <- rmvnorm_aux(1, f)
#' fit <- condmvnorm_set(f, truth[sites], sites)
#' cor(fit$mean, truth[fit$coordinates])
#' range(sqrt(aux_variances(fit$q)))   # conditional standard deviations
condmvnorm_set <- function(f, given, observed, mean = 0) {
  call <- sys.call()
  if (!inherits(f, "aux_factor")) fail(call, "`f` must be a factor object of aux_factor()")
  d <- f$size
  if (!is.numeric(observed) || length(observed) < 1L || length(observed) >= d ||
      !all(is.finite(observed)) || any(observed != round(observed))) {
    fail(call, "`observed` must be from 1 to ", d - 1L, " whole numbers")
  }
  if (any(observed < 1 | observed > d)) {
    fail(call, "`observed` must be coordinates from 1 to ", d, ", not ",
         observed[observed < 1 | observed > d][1L])
  }
  if (anyDuplicated(observed)) {
    fail(call, "`observed` must not repeat a coordinate, but holds ",
         observed[anyDuplicated(observed)], " twice")
  }
  observed <- as.integer(observed)
  rows <- observation_rows(given, length(observed), "given", call)
  mean <- mean_vector(mean, d, call)
  conditional <- conditioned_on(f, observed, rows, mean, call)
  if (!is.matrix(given)) conditional$mean <- conditional$mean[1L, ]
  conditional
}
