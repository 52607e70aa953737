#' Distribution of any coordinates given any others, from a covariance matrix
#'
#' Kriging: for the Gaussian vector with covariance matrix `S`, the
#' distribution of the coordinates `predicted` given observed values of the
#' coordinates `observed`, any two disjoint sets in any order: their
#' conditional means, standard deviations, on request their covariance
#' matrix, and the list of the conditional distribution for drawing from it.
#' Everything comes in the order of `predicted`, named after the coordinates.
#'
#' @details
#' With \eqn{O} the observed coordinates and \eqn{P} the predicted ones, and
#' \eqn{R} the upper Cholesky factor of \eqn{S_{OO}}{S[O, O]}, one
#' factorisation gives everything: with \eqn{W = R^{-\top} S_{OP}}{W = R^-T
#' S[O, P]} and \eqn{z = R^{-\top} (x_O - \mu_O)}{z = R^-T (x_O - mu_O)},
#' \deqn{E(x_P \mid x_O) = \mu_P + W^\top z, \qquad
#'   \mathrm{Cov}(x_P \mid x_O) = S_{PP} - W^\top W,}{E(x_P | x_O) = mu_P + W'z,
#'   Cov(x_P | x_O) = S[P, P] - W'W,}
#' which are `mu[P] + S[P, O] %*% solve(S[O, O], x[O] - mu[O])` and
#' `S[P, P] - S[P, O] %*% solve(S[O, O], S[O, P])`. The work is the
#' factorisation of the \eqn{|O|} observed coordinates, \eqn{|O|^3 / 3},
#' two triangular solves, \eqn{|O|^2 |P|}, and the conditional covariance
#' and its own factorisation, \eqn{|O| |P|^2 + |P|^3 / 3}: when \eqn{P}
#' is a small part of the points, little more than the user's own
#' `chol(S[O, O])` with two [backsolve()]s for the means and standard
#' deviations (for a tenth of 1000 or 3000 points, 1.06 to 1.13 times as
#' long, the more the busier the machine). `S` itself is never factorised whole.
#'
#' **This function or [condmvnorm_aux()].** Use this one with a covariance
#' matrix and any coordinates observed: predicting a field at some points
#' from observations at others, filling gaps, leaving points out in turn.
#' Use [condmvnorm_aux()] when the list of the whole vector is at hand (from
#' [aux_quant()] of a precision matrix, or [aux_quant_cov()] already
#' computed for draws and densities) and the observed coordinates are the
#' leading ones, such as a time series' past: it reads the list without any
#' new factorisation, in time proportional to \eqn{m d} per row of `given`.
#'
#' **Names.** The coordinates' names are the row names of `S` (else its
#' column names), else the names of `mean` when it has one for each
#' coordinate. They name the conditional means, standard deviations and
#' covariance, and the rows of the list's `q[[1]]`, so that draws from it
#' have them as column names; `observed` and `predicted` may be given as
#' names. The column names (names) of `given`, when it has them, must be the
#' names of the observed coordinates, in the order of `observed`.
#'
#' **Many models.** Each call depends on its arguments alone, so calls for a
#' grid of models or the folds of a cross-validation can run on R's
#' parallel back ends, such as `future.apply::future_lapply()`, with the
#' same results as one after the other; the example shows it.
#'
#' @param S The covariance matrix of the whole vector: symmetric (every
#'   entry `S[i, j]` within `100 * .Machine$double.eps *
#'   sqrt(abs(S[i, i] * S[j, j]))` of `S[j, i]`, as for [aux_quant_cov()]),
#'   numeric, finite, of order `n >= 2`, with `S[observed, observed]`
#'   positive definite. A \pkg{Matrix} object is converted with
#'   [as.matrix()] first.
#' @param given The observed values of the coordinates `observed`, in that
#'   order: a vector, or a matrix with one column per observed coordinate
#'   and one set of observed values per row; finite.
#' @param observed The observed coordinates: distinct positions in
#'   `1..n`, or names of the coordinates, in the order of `given`.
#' @param predicted The coordinates to predict, none of them observed:
#'   positions or names in any order; by default all the coordinates not
#'   observed, in increasing order.
#' @param mean The mean of the whole vector: a single number or `n` of them.
#' @param cov `TRUE` to return the conditional covariance matrix too.
#'
#' @return A list, of the shapes of [condmvnorm_aux()]'s, in the order of
#'   `predicted`:
#'   \describe{
#'     \item{`mean`}{the conditional means: a vector for a vector `given`,
#'       otherwise a matrix of `length(predicted)` columns with a row for
#'       each row of `given` (and its row names);}
#'     \item{`sd`}{the conditional standard deviations, the same for every
#'       row of `given` (a variance that rounding leaves below zero, at a
#'       predicted point that repeats an observed one, is taken as zero);}
#'     \item{`cov`}{the conditional covariance matrix when `cov = TRUE`,
#'       otherwise `NULL`;}
#'     \item{`q`}{the list of the conditional distribution, of
#'       [aux_quant_cov()]'s shapes (for one predicted coordinate the
#'       one-coordinate list `list(sd, log det)`, two 1 x 1 matrices), for
#'       [rmvnorm_aux()] and [dmvnorm_aux()] with the conditional mean;
#'       `NULL` when the conditional covariance is not positive definite to
#'       working precision, as when a predicted point repeats an observed
#'       one.}
#'   }
#'
#' @section Errors:
#' Plain R errors: `S` as [aux_quant_cov()] refuses it; `observed` or
#' `predicted` not distinct coordinates of `S`, or sharing one; `given` of
#' the wrong size, not finite or with other names than the observed
#' coordinates'; "`S[observed, observed]` is not positive definite" with
#' the order of the first leading minor found not positive.
#'
#' @seealso [condmvnorm_aux()] for the leading coordinates from the list;
#'   [rmvnorm_aux()] and [dmvnorm_aux()], which take the list `q`.
#' @export
#' @examples
#' # a Matern 3/2 field on 200 points, predicted at 20 of them from the other 180
#' x <- seq(0, 10, length.out = 200)
#' d <- abs(outer(x, x, "-"))
#' S <- (1 + sqrt(3) * d) * exp(-sqrt(3) * d)
#' dimnames(S) <- list(paste0("s", 1:200), paste0("s", 1:200))
#' set.seed(1)
#' field <- rmvnorm_aux(1, aux_quant_cov(S))[1, ]     # named s1, ..., s200
#' at <- sort(sample(200, 20))
#' observed <- setdiff(1:200, at)
#' k <- condmvnorm_cov(S, field[observed], observed, at)
#' round(cbind(mean = k$mean, sd = k$sd, field = field[at])[1:4, ], 3)
#' draws <- rmvnorm_aux(3, k$q, mean = k$mean)      # columns named as the 20 points
#'
#' # the last point from all the others: a one-coordinate list
#' last <- condmvnorm_cov(S, field[-200], 1:199)
#' dmvnorm_aux(field[200], last$q, mean = last$mean, log = TRUE)
#'
#' \donttest{
#' # a grid of ranges on two workers: the log-likelihoods, as computed one by one
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   loglik <- function(range) {
#'     S <- (1 + sqrt(3) * d / range) * exp(-sqrt(3) * d / range)
#'     dmvnorm_aux(field, aux_quant_cov(S), log = TRUE)
#'   }
#'   ranges <- c(0.5, 1, 2, 4)
#'   old <- future::plan(future::multisession, workers = 2)
#'   on_workers <- future.apply::future_lapply(ranges, loglik)
#'   future::plan(old)
#'   identical(on_workers, lapply(ranges, loglik))
#' }
#' }
condmvnorm_cov <- function(S, given, observed, predicted = NULL, mean = 0, cov = FALSE) {
  call <- sys.call()
  S <- covariance_argument(S, call)
  excess <- asymmetry_excess(S)
  if (!is.finite(excess)) fail(call, "`S` must have finite entries (no NA, NaN or Inf)")
  if (excess > 0) fail(call, "`S` must be symmetric")
  n <- nrow(S)
  names <- coordinate_names(covariance_names(S), mean, n)
  O <- coordinate_index(observed, n, names, "observed", call)
  P <- if (is.null(predicted)) setdiff(seq_len(n), O) else {
    coordinate_index(predicted, n, names, "predicted", call)
  }
  if (length(P) == 0L || any(P %in% O)) {
    fail(call, "`predicted` must hold at least one coordinate, none of them observed")
  }
  rows <- observation_rows(given, length(O), "given", call, names[O])
  mean <- mean_vector(mean, n, call)
  if (!is.logical(cov) || length(cov) != 1L || is.na(cov)) {
    fail(call, "`cov` must be TRUE or FALSE")
  }
  R <- cholesky_factor(S[O, O, drop = FALSE])
  if (is.integer(R)) {
    fail(call, "`S[observed, observed]` is not positive definite (its leading minor of order ",
         R, " is not positive)")
  }
  W <- backsolve(R, S[O, P, drop = FALSE], transpose = TRUE)     # R^-T S[O, P]
  z <- backsolve(R, t(rows) - mean[O], transpose = TRUE)          # R^-T (x_O - mu_O)
  centre <- t(mean[P] + crossprod(W, z))                          # mu_P + W'z
  cond_cov <- S[P, P, drop = FALSE] - crossprod(W)                # S[P, P] - W'W
  cond_factor <- cholesky_factor(cond_cov)
  conditional_result(centre, sqrt(pmax(diag(cond_cov), 0)), if (cov) cond_cov,
                     if (is.double(cond_factor)) cholesky_list(cond_factor), names[P],
                     rownames(rows), is.matrix(given))
}
