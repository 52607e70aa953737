# The package's test-only native entries (src/test_hooks.cpp).

# The bounds on ||(H_k)_s^-1||_1 and _2 as each factorisation gives them: list(cholesky,
# leading_cholesky, multipliers, inverses, band = list(cheap, leading_cheap, refined,
# leading_refined), bandwidth), each bound c(one_norm, two_norm).
bounds_of <- function(H, k = nrow(H)) .Call("Tesrin_test_bounds", H, as.integer(k), PACKAGE = "Tesrin")

# The blocked "potrf" or "getrf" beside LAPACK's own routine on the same matrix:
# list(blocked = list(factor, status, pivots), lapack = the same).
blocked_and_lapack <- function(routine, A, uplo = "U", slice = NA_real_) {
  .Call("Tesrin_test_blocked", routine, A, uplo, as.double(slice), PACKAGE = "Tesrin")
}
