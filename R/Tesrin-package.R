#' @keywords internal
#' @useDynLib Tesrin
#' @importFrom Rcpp evalCpp
"_PACKAGE"
