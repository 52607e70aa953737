# Every route against a 256-bit reference, per kind of element: within the envelope that
# backward stability promises, 10 n eps kappa_s, and beside the block route's own error, of
# which no route may lose more than a small factor.

error_by_kind <- function(q, reference) {
  relative <- function(i) {
    max(abs(c(q[[i]]) - c(reference[[i]]))) / max(abs(c(reference[[i]])))
  }
  n <- length(reference)
  c(sd = relative(1), middle = max(vapply(2:(n - 2), relative, numeric(1))),
    ratio = relative(n - 1), logdet = relative(n))
}

test_that("every route is as accurate as the block route", {
  skip_if_not_installed("Rmpfr")
  by_blocks <- block_route()
  cases <- list(
    "symmetric, condition 1e4" = conditioned_precision(16, 1e4),
    "symmetric, condition 1e8" = conditioned_precision(20, 1e8),
    "symmetric, condition 1e12" = conditioned_precision(25, 1e12),
    "condition 1e8, upper triangle off by 1e-9" = {
      H <- conditioned_precision(18, 1e8)
      H + 1e-9 * H * upper.tri(H)
    },
    "Matern 3/2 precision" = solve(grid_covariance(25, "matern")),
    "Gaussian kernel precision" = solve(grid_covariance(20, "gaussian")),
    "exponential kernel precision" = solve(grid_covariance(30, "exponential")),
    "upper triangle scaled by 1 + 1e-6 u" = perturbed_upper(15),
    "non-symmetric" = random_precision(20) + 0.4 * upper.tri(diag(20)) - 0.02 * lower.tri(diag(20))
  )
  floor <- 32 * .Machine$double.eps # a block route exact by luck
  for (name in names(cases)) {
    H <- cases[[name]]
    reference <- mp_aux_quant(H)
    fast <- error_by_kind(aux_quant(H), reference)
    slow <- error_by_kind(by_blocks(H), reference)
    expect_true(all(envelope_ratios(aux_quant(H), reference, H) <= 1),
                label = paste(name, ": within 10 n eps kappa_s"))
    expect_true(all(fast <= 20 * pmax(slow, floor)),
                label = sprintf("%s: errors %s against the block route's %s", name,
                                paste(signif(fast, 2), collapse = " "),
                                paste(signif(slow, 2), collapse = " ")))
  }
})

test_that("the 256-bit reference is the definition", {
  skip_if_not_installed("Rmpfr")
  H <- random_precision(7)
  H[upper.tri(H)] <- H[upper.tri(H)] * 1.2
  expect_aux_equal(mp_aux_quant(H), reference_aux_quant(H), tolerance = 1e-13)
})
