# The selected inversion against solve(H) at n = 5000, beyond the test suite's sizes (about three
# minutes on the reference BLAS: a dense inverse per precision): a lattice, an AR(3) and a
# random sparse pattern, the factor simplicial and supernodal (the supernodal one read in its
# own layout), in the natural and the fill-reducing order. Prints, for each, the largest error
# on the factor's pattern relative to sqrt(S(i, i) S(j, j)) and the largest relative error of
# the variances.
#   R_LIBS=.lib Rscript tools/selected-inverse-accuracy.R     (after `make install`, from the root)
suppressPackageStartupMessages({
  library(Matrix)
  library(Tesrin)
})
source("tests/testthat/helper-gmrf.R") # grid_precision(), random_pattern_precision()
source("tests/testthat/helper-banded.R") # autoregression_precision()

pattern_error <- function(S, covariance, perm) {
  rows <- perm[S@i + 1L]
  cols <- perm[rep(seq_len(ncol(S)), diff(S@p))]
  scale <- sqrt(diag(covariance)[rows] * diag(covariance)[cols])
  max(abs(S@x - covariance[cbind(rows, cols)]) / scale)
}

cases <- list(
  "lattice 50 x 100" = grid_precision(50, 100, 0.01),
  "AR(3), n = 5000" = forceSymmetric(Matrix(autoregression_precision(5000, 3), sparse = TRUE)),
  "random pattern, n = 5000" = random_pattern_precision(5000, 4))
for (name in names(cases)) {
  H <- cases[[name]]
  covariance <- solve(as.matrix(H))
  for (perm in c(FALSE, TRUE)) {
    for (super in c(FALSE, TRUE)) {
      ch <- Cholesky(H, LDL = FALSE, perm = perm, super = super)
      p <- ch@perm + 1L
      variances <- numeric(nrow(H))
      variances[p] <- Tesrin:::selected_variances(ch)
      cat(sprintf("%-26s fill-reducing %-5s %-10s pattern %.2e variances %.2e\n", name, perm,
                  class(ch), pattern_error(Tesrin:::selected_inverse(ch), covariance, p),
                  max(abs(variances / diag(covariance) - 1))))
    }
  }
}
