#' Density of a Gaussian vector from its list
#'
#' The density, or its log, at one or many observations of the Gaussian
#' vector whose list `q` is that of [aux_quant()] (`k = nrow(H)`) or of
#' [aux_quant_cov()]. The innovations \eqn{e = L^{-1} (x - \mu)} come from
#' forward substitution with the columns of \eqn{L} the list holds, and the
#' log-density is the sum of theirs, \eqn{\sum_i \log \phi(e_i / sd_i) -
#' \log sd_i}: the same as
#' `-(d * log(2 * pi) + log(det(S)) + mahalanobis(x, mean, S)) / 2`, without
#' forming \eqn{L} or `S`, in time proportional to \eqn{d^2} per
#' observation, all rows at once.
#'
#' For a time series, with the list of the covariance matrix of the observed
#' times, it is the exact Gaussian likelihood, as [arima()] reports it for an
#' autoregression fitted by maximum likelihood.
#'
#' @param x The observations: `d = length(q) - 1` numbers, or a matrix with
#'   `d` columns, one observation per row; finite. Its column names (names
#'   of a vector), when both it and the list or `mean` name the
#'   coordinates, must be the coordinates' names in their order.
#' @inheritParams rmvnorm_aux
#' @param log `TRUE` for the log-density.
#'
#' @return A vector with one density (or log-density) per row of `x`, named
#'   after the row names of `x`.
#'
#' @seealso [rmvnorm_aux()], [condmvnorm_aux()].
#' @export
#' @examples
#' # the exact log-likelihood of a stationary AR(2) for the Lake Huron levels
#' fit <- arima(LakeHuron, order = c(2, 0, 0), method = "ML")
#' phi <- fit$coef[1:2]
#' n <- length(LakeHuron)
#' rho <- ARMAacf(ar = phi, lag.max = n - 1)
#' S <- fit$sigma2 / (1 - sum(phi * rho[2:3])) * toeplitz(unname(rho))
#' dmvnorm_aux(LakeHuron, aux_quant_cov(S), mean = fit$coef[3], log = TRUE)
#' fit$loglik
dmvnorm_aux <- function(x, q, mean = 0, log = FALSE) {
  call <- sys.call()
  if (inherits(q, "aux_factor")) return(dmvnorm_factor(x, q, mean, log, call))
  d <- aux_list_size(q, call)
  x <- observation_rows(x, d, "x", call, coordinate_names(rownames(q[[1]]), mean, d))
  mean <- mean_vector(mean, d, call)
  if (!is.logical(log) || length(log) != 1L || is.na(log)) {
    fail(call, "`log` must be TRUE or FALSE")
  }
  sd <- c(q[[1]])
  e <- innovations(q, x - rep(mean, each = nrow(x)), d)$e
  density <- -0.5 * rowSums((e / rep(sd, each = nrow(x)))^2) - sum(log(sd)) - d / 2 * log(2 * pi)
  names(density) <- rownames(x)
  if (log) density else exp(density)
}
