# The banded route's back substitutions as the package makes them (by blocks, from b = 16 on)
# against the scalar loop, the arithmetic of the previous release, on banded inputs: the share
# of slots that agree to the bit, and the largest normwise relative difference of a slot, in
# units of eps.
#   R_LIBS=.lib Rscript tools/back-substitution-rounding.R   (after `make install`, from the
#   repository root)
suppressPackageStartupMessages({
  library(Matrix)
  library(Tesrin)
})
source("bench/sparse-inputs.R") # lattice(), autoregression()
source("tools/block-route.R")
by_scalar_loop <- load_back_substitution(0)
by_blocks <- aux_quant
walk <- function(n, nugget) {
  D <- diff(Diagonal(n), differences = 2)
  forceSymmetric(crossprod(D) + Diagonal(n, nugget))
}
inputs <- list(
  list("lattice 60^2", lattice(60), 3600), list("lattice 60^2, nugget 1e-4", lattice(60, 1e-4), 3600),
  list("AR(8), n = 4000", autoregression(4000, 8), 4000),
  list("AR(40), n = 4000", autoregression(4000, 40), 4000),
  list("AR(40), n = 1000, k = 500", autoregression(1000, 40), 500),
  list("random walk of order 2, nugget 1e-6", walk(2000, 1e-6), 2000))
for (input in inputs) {
  H <- input[[2]]
  k <- input[[3]]
  scalar <- by_scalar_loop(H, k)
  blocks <- by_blocks(H, k)
  middle <- 2:(k - 1)
  relative <- mapply(function(x, y) max(abs(x - y)) / max(abs(x)), scalar[middle], blocks[middle])
  cat(sprintf("%-36s %5.1f%% of slots 2..k-1 identical, the largest difference %.1f eps; slots 1, k, k+1 identical: %s\n",
              input[[1]], 100 * mean(relative == 0), max(relative) / .Machine$double.eps,
              identical(scalar[c(1, k, k + 1)], blocks[c(1, k, k + 1)])))
}
