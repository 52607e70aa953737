# Banded precision matrices: symmetric ones with bandwidth b <= n / 16 take the banded route
# (band Cholesky factors and back substitutions within the band), the others the dense routes.
# Both are held against the block route and against the definitions, at the edges of the band
# and at the edge of singularity.

n <- 48 # the banded route takes bandwidths up to 3

test_that("banded matrices agree with the block route and the definitions at the band's edges", {
  by_blocks <- block_route()
  ar <- function(b, order = n) autoregression_precision(order, b)
  inputs <- list(
    "b = 0" = diag(seq(1, 3, length.out = n)),
    "b = 1" = ar(1),
    "random walk, b = 1" = random_walk_precision(n, 1, 0.1),
    "b = 3, the widest band taken" = ar(3),
    "b = 4, the first band not taken" = ar(4),
    "b = 10, the widest band taken at n = 160, across the reading's tiles" = ar(10, 160),
    "b = 3, an entry at 4 above only" = with_entry(ar(3), 4, 0.05, "upper"),
    "b = 3, an entry at 4 below only" = with_entry(ar(3), 4, 0.05, "lower"),
    "b = 3, a rounding entry at 4 above" = with_entry(ar(3), 4, 1e-17, "upper"),
    "b = 1, an entry at 2 below only" = with_entry(ar(1), 2, -0.05, "lower"),
    "b = 1, asymmetric within the band" = with_entry(ar(1), 1, 0.05, "upper"),
    "b = 3, a rounding entry at 4 below" = with_entry(ar(3), 4, 1e-17, "lower"),
    # for k up to n / 2 + 1, H_k's bandwidth is 1 and H's is 2
    "b = 2 beyond H_k, 1 within it" = with_entry(with_entry(ar(1), 2, 0.05, "upper"), 2, 0.05, "lower"),
    # scaled from 1e-70 to 1e70, with an asymmetry of an ulp in the middle: the bounds of H
    # and of H_k see it scaled by H's own diagonal
    "b = 1, graded from 1e-70 to 1e70, an ulp of asymmetry" = local({
      d <- 10^seq(-35, 35, length.out = n)
      H <- d * t(d * ar(1))
      H[n / 2, n / 2 + 1] <- H[n / 2, n / 2 + 1] * (1 + 2^-52)
      H
    }))
  # every other input leaves the band to the dense routes, whatever k
  takes_band <- c("b = 0", "b = 1", "random walk, b = 1", "b = 3, the widest band taken",
                  "b = 2 beyond H_k, 1 within it",
                  "b = 10, the widest band taken at n = 160, across the reading's tiles",
                  "b = 1, graded from 1e-70 to 1e70, an ulp of asymmetry")
  for (label in names(inputs)) {
    H <- inputs[[label]]
    for (k in c(2, 3, nrow(H) / 2, nrow(H) - 1, nrow(H))) {
      q <- aux_quant(H, k)
      what <- sprintf("%s, k = %d", label, k)
      expect_identical(Tesrin:::aux_quant_plan(H, k)$route,
                       if (label %in% takes_band) "banded" else "factor", label = what)
      expect_equal(q, by_blocks(H, k), tolerance = 1e-10, label = what)
      # solve() refuses the graded H, whose reciprocal condition number unscaled is 1e-141
      if (!grepl("graded", label)) {
        expect_equal(q, reference_aux_quant(H, k), tolerance = 1e-10, label = what)
      }
    }
  }
})

test_that("nearly singular banded matrices end as the block route ends", {
  by_blocks <- block_route()
  # ||H_s^-1||_1 is about 2 / nugget for order 1 and 9 / nugget for order 2: 1e-8 takes the
  # banded route outright, 1e-12 (and 1e-11 for order 2) runs the forward factorisation too,
  # 1e-13 on is singular to working precision and a negative nugget makes H indefinite, which
  # leave the call to the block route: its list or its error, to the bit. Scaled by 1e8, H is
  # as near to singular, which only the inverse of H scaled to a unit diagonal tells
  cases <- rbind(
    expand.grid(order = 1:2, nugget = c(1e-8, 1e-11, 1e-12, 1e-13, 1e-15, 0, -1e-12, -1e-8),
                scale = 1),
    data.frame(order = 1, nugget = c(1e-8, 1e-13), scale = 1e8))
  for (i in seq_len(nrow(cases))) {
    H <- cases$scale[i] * random_walk_precision(n, cases$order[i], cases$nugget[i])
    label <- sprintf("random walk of order %d, nugget %g, times %g", cases$order[i],
                     cases$nugget[i], cases$scale[i])
    for (k in c(n / 2, n)) {
      package <- call_end(function(H) aux_quant(H, k), H)
      blocks <- call_end(function(H) by_blocks(H, k), H)
      what <- sprintf("%s, k = %d", label, k)
      if (cases$nugget[i] < 1e-12) {
        expect_identical(package, blocks, label = what)
        next
      }
      expect_identical(package[-1], blocks[-1], label = what)
      allowance <- 100 * kappa(H, exact = TRUE) * .Machine$double.eps
      expect_equal(package$value, blocks$value, tolerance = allowance, label = what)
    }
  }
})

test_that("back substitutions by blocks agree with the scalar loop and the definitions", {
  # as the package makes them (by blocks from b = 16), and by blocks of orders 28 and 7 (or b)
  # with chunks of 7 columns: several blocks of each order, the last one short
  inputs <- list("b = 1" = autoregression_precision(48, 1),
                 "b = 8" = autoregression_precision(128, 8),
                 "b = 25, n = 400" = autoregression_precision(400, 25),
                 "b = 3, an entry at 4 below only" = with_entry(autoregression_precision(n, 3), 4, 0.05, "lower"))
  for (label in names(inputs)) {
    H <- inputs[[label]]
    for (k in c(3, nrow(H) %/% 2 + 1, nrow(H) - 1, nrow(H))) {
      scalar <- back_substitution("scalar")(H, k)
      for (mode in c("", "panels 7")) {
        what <- sprintf("%s, k = %d, %s", label, k, mode)
        panels <- back_substitution(mode)(H, k)
        expect_equal(panels, scalar, tolerance = 1e-13, label = what)
        expect_identical(panels[c(1, k, k + 1)], scalar[c(1, k, k + 1)], label = what)
      }
    }
  }
  H <- autoregression_precision(128, 8)
  expect_equal(back_substitution("panels 7")(H), reference_aux_quant(H),
               tolerance = 1e-10)
})
