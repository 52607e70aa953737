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

# Runs `expr` with the banded route's back substitutions made as `mode` says ("scalar",
# "panels" or "panels <width>"), or as the package chooses for "".
with_back_substitution <- function(mode, expr) {
  old <- Sys.getenv("TESRIN_BACK_SUBSTITUTION", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TESRIN_BACK_SUBSTITUTION")
          else Sys.setenv(TESRIN_BACK_SUBSTITUTION = old))
  if (nzchar(mode)) Sys.setenv(TESRIN_BACK_SUBSTITUTION = mode) else Sys.unsetenv("TESRIN_BACK_SUBSTITUTION")
  expr
}
