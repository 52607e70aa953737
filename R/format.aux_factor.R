#' Printing a factor object
#'
#' What a person asks of a factor object first, never its content: the
#' number of coordinates and the order of the factor, the nonzeros of `U`
#' (of `L`, the same count, in a fill-reducing order), the range of the
#' standard deviations `1 / diag(U)` (given the earlier coordinates in the
#' natural order, given the earlier ones of the factor's order otherwise)
#' and `log det H`.
#'
#' @param x A factor object of [aux_factor()].
#' @param ... Not used.
#'
#' @return `format()`: a character vector of four lines. `print()`: `x`,
#'   invisibly, after writing those lines.
#' @export
#' @examples
#' format(aux_factor(solve(Harman23.cor$cov)))
format.aux_factor <- function(x, ...) {
  sd <- 1 / x$diagonal
  given <- if (x$order == "natural") "the earlier coordinates" else "the earlier ones in the factor's order"
  c(sprintf("Gaussian factor object of %d coordinates, %s order", x$size, x$order),
    sprintf("  nonzeros of the factor: %.0f", factor_nonzeros(x)),
    sprintf("  sd given %s: %s to %s", given, format(min(sd), digits = 4), format(max(sd), digits = 4)),
    sprintf("  log det H: %s", format(2 * sum(log(x$diagonal)), digits = 10)))
}

#' @rdname format.aux_factor
#' @export
print.aux_factor <- function(x, ...) {
  writeLines(format(x))
  invisible(x)
}
