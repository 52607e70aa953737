#' @keywords internal
#' @useDynLib Tesrin
#' @importFrom Rcpp evalCpp
#' @importFrom stats rnorm
"_PACKAGE"
