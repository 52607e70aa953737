#' Distribution of later coordinates given the first ones
#'
#' For the Gaussian vector whose list `q` is that of [aux_quant()]
#' (`k = nrow(H)`) or of [aux_quant_cov()], the distribution of coordinates
#' \eqn{m + 1, \dots, d} given observed values of coordinates
#' \eqn{1, \dots, m}: their conditional means, standard deviations, on
#' request their covariance matrix, and the list of the conditional
#' distribution itself.
#'
#' With \eqn{x = \mu + L e} split after coordinate \eqn{m}, the innovations
#' \eqn{e_1} of the observed coordinates are fixed by them,
#' \eqn{e_1 = L_{11}^{-1} (x_1 - \mu_1)}, and the others are still free, so
#' the conditional mean is \eqn{\mu_2 + L_{21} e_1} and the conditional
#' covariance \eqn{L_{22} D_2 L_{22}^\top}{L22 D2 L22'}, the Schur complement
#' `S22 - S21 solve(S11) S12` written with the list. Its own list is the tail
#' of `q`: the standard deviations and coefficients of the later
#' coordinates, which do not depend on the earlier ones, and the
#' log-determinants of the same trailing blocks. Neither \eqn{L} nor `S` is
#' formed; the work is proportional to \eqn{m d} per row of `given` and to
#' \eqn{(d - m)^2} for the standard deviations.
#'
#' @param given The observed values of coordinates `1..m`, `1 <= m < d`: a
#'   vector, or a matrix of `m` columns with one set of observed values per
#'   row; finite. Its column names (names), when it and the list or `mean`
#'   both have them, must be the names of coordinates `1..m`.
#' @inheritParams rmvnorm_aux
#' @param cov `TRUE` to return the conditional covariance matrix too.
#'
#' @return A list:
#'   \describe{
#'     \item{`mean`}{the conditional means of coordinates `m + 1..d`: a
#'       vector for a vector `given`, otherwise a matrix of `d - m` columns
#'       with a row for each row of `given`;}
#'     \item{`sd`}{their conditional standard deviations, the same for every
#'       row of `given`;}
#'     \item{`cov`}{their conditional covariance matrix when `cov = TRUE`,
#'       otherwise `NULL`;}
#'     \item{`q`}{the list of the conditional distribution (of
#'       [aux_quant_cov()]'s shapes), for [rmvnorm_aux()] and [dmvnorm_aux()]
#'       with the conditional mean; when one coordinate is left, the
#'       one-coordinate list `list(sd, log det)` of two 1 x 1 matrices, so
#'       that a loop over `m` runs to `m = d - 1`.}
#'   }
#'   The means, standard deviations, covariance and the rows of the list's
#'   `q[[1]]` carry the names of coordinates `m + 1..d` (from `q`, else from
#'   `mean`), and the rows of a matrix of means the row names of `given`.
#'
#' @section This function or condmvnorm_cov():
#' Use this one when the list of the whole vector is at hand (from
#' [aux_quant()] of a precision matrix, or from [aux_quant_cov()] already
#' computed for draws and densities) and the observed coordinates are the
#' leading ones, such as a time series' past: it reads the list and makes
#' no new factorisation. With a covariance matrix and any coordinates
#' observed (kriging: a field at some points from observations at others),
#' use [condmvnorm_cov()], which factorises only the observed block, rather
#' than permuting `S` and computing the list of all of it.
#'
#' @seealso [condmvnorm_cov()] for any coordinates given any others from a
#'   covariance matrix; [rmvnorm_aux()], [dmvnorm_aux()].
#' @export
#' @examples
#' # forecasts of Lake Huron 10 years ahead from an AR(2), as predict() gives them
#' fit <- arima(LakeHuron, order = c(2, 0, 0), method = "ML")
#' phi <- fit$coef[1:2]
#' n <- length(LakeHuron) + 10
#' rho <- ARMAacf(ar = phi, lag.max = n - 1)
#' S <- fit$sigma2 / (1 - sum(phi * rho[2:3])) * toeplitz(unname(rho))
#' ahead <- condmvnorm_aux(aux_quant_cov(S), LakeHuron, mean = fit$coef[3])
#' cbind(mean = ahead$mean, se = ahead$sd)
#' predict(fit, n.ahead = 10)
#'
#' # five paths of the next ten years
#' set.seed(1)
#' paths <- rmvnorm_aux(5, ahead$q, mean = ahead$mean)
condmvnorm_aux <- function(q, given, mean = 0, cov = FALSE) {
  call <- sys.call()
  if (inherits(q, "aux_factor")) return(condmvnorm_factor(q, given, mean, cov, call))
  d <- aux_list_size(q, call)
  m <- if (is.matrix(given)) ncol(given) else length(given)
  if (m < 1L || m >= d) {
    fail(call, "`given` must hold the values of coordinates 1 to m, with 1 <= m < ", d)
  }
  names <- coordinate_names(rownames(q[[1]]), mean, d)
  rows <- observation_rows(given, m, "given", call, names[seq_len(m)])
  mean <- mean_vector(mean, d, call)
  if (!is.logical(cov) || length(cov) != 1L || is.na(cov)) {
    fail(call, "`cov` must be TRUE or FALSE")
  }
  later <- (m + 1L):d
  r <- cbind(rows - rep(mean[seq_len(m)], each = nrow(rows)), matrix(0, nrow(rows), d - m))
  centre <- rep(mean[later], each = nrow(rows)) - innovations(q, r, m)$r[, later, drop = FALSE]
  # the covariance L22 D2 L22', or its diagonal, block by block of the later coordinates
  sd <- c(q[[1]])
  variance <- numeric(d - m)
  covariance <- if (cov) matrix(0, d - m, d - m)
  for (J in coordinate_blocks(d - m)) {
    J <- J + m
    P <- l_panel(q, J, d) * rep(sd[J], each = d - J[1] + 1L)
    at <- (J[1]:d) - m
    variance[at] <- variance[at] + rowSums(P^2)
    if (cov) covariance[at, at] <- covariance[at, at] + tcrossprod(P)
  }
  # the list of the later coordinates: the tail of q (for one coordinate, list(sd, log det))
  tail <- c(list(matrix(sd[later])), q[m + 1L + seq_len(d - m - 1L)],
            list(matrix(q[[d + 1L]][later])))
  conditional_result(centre, sqrt(variance), covariance, tail, names[later], rownames(rows),
                     is.matrix(given))
}
