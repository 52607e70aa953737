# Banded precision matrices, dense: autoregressions and random walks.

# crossprod(L) for L unit lower triangular with `bandwidth` subdiagonals of random entries: the
# precision of an autoregression of that order, with bandwidth `bandwidth`.
autoregression_precision <- function(n, bandwidth, seed = n + bandwidth) {
  set.seed(seed)
  L <- diag(n)
  below <- row(L) > col(L) & row(L) - col(L) <= bandwidth
  L[below] <- runif(sum(below), -0.5, 0.5) / max(bandwidth, 1)
  crossprod(L)
}

# The intrinsic random-walk precision of the given order, crossprod of the difference matrix,
# with `nugget` added to its diagonal (bandwidth `order`).
random_walk_precision <- function(n, order, nugget) {
  crossprod(diff(diag(n), differences = order)) + diag(nugget, n)
}

# One entry `value` at distance `distance` from the diagonal, in the upper triangle or the lower.
with_entry <- function(H, distance, value, triangle) {
  at <- nrow(H) %/% 2
  if (triangle == "upper") H[at, at + distance] <- value else H[at + distance, at] <- value
  H
}

# aux_quant() with the banded route's back substitutions made as `mode` says ("scalar", or
# "panels <w>": by blocks of orders max(4 w, b) and max(w, b) and chunks of w columns, whatever
# the bandwidth b; from builds of the package's sources that fix them), or as the package
# chooses for "".
back_substitution <- local({
  built <- list()
  function(mode) {
    if (!nzchar(mode)) return(aux_quant)
    width <- switch(mode, scalar = 0, as.integer(sub("panels ", "", mode)))
    key <- as.character(width)
    if (is.null(built[[key]])) {
      root <- testthat::test_path("..", "..")
      if (!file.exists(file.path(root, "tools", "block-route.R"))) {
        testthat::skip("the package sources are not here")
      }
      source(file.path(root, "tools", "block-route.R"), local = TRUE)
      built[[key]] <<- load_back_substitution(width, root)
    }
    built[[key]]
  }
})

# An autoregression of order 2 with coefficients a and -a^2, whose reversed factor's band
# alternates in sign: the inverse of its comparison matrix grows as 1.46^n for a = 0.9, so that
# the band's cheap bound overflows at n = 160 and the bound is read off F^-1 column by column.
oscillating_autoregression <- function(n, a = 0.9) {
  L <- diag(n)
  L[cbind(2:n, 1:(n - 1))] <- -a
  L[cbind(3:n, 1:(n - 2))] <- a^2
  crossprod(L)
}
