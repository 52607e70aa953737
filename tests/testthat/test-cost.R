# What each route costs where the cost is what a caller sees: the R memory it holds at its
# peak, by R's own accounting, against the list it returns. The factorisations' own matrices
# are the module's (outside R's heap); the list's slots are R's, and every route allocates each
# of them once, so R's peak is the list's size, within 5 % and 8 cells of bookkeeping a slot.
# The module's own work is held by its counts (work_counts(), helper-hooks.R): the cubic
# factorisations each route makes, those of bands, and the dense copies of a sparse H.

test_that("each route holds no more R memory at its peak than the list it returns", {
  n <- 1000
  H <- random_precision(n)
  asymmetric <- H
  asymmetric[upper.tri(H)] <- H[upper.tri(H)] * (1 + 1e-6)
  unstable <- random_precision(200)
  unstable[upper.tri(unstable)] <- 50 * unstable[upper.tri(unstable)] + 30
  band <- autoregression_precision(n, 3)
  cases <- list(list(H, n, "whole factor"), list(H, 600, "leading factor"),
                list(asymmetric, n, "stored entries"), list(asymmetric, 600, "stored entries"),
                list(band, n, "band"), list(band, 300, "band"),
                list(unstable, 200, "block solves"))
  for (case in cases) {
    H <- case[[1]]
    k <- case[[2]]
    label <- sprintf("%s, n = %d, k = %d", case[[3]], nrow(H), k)
    expect_identical(Tesrin:::aux_quant_plan(H, k)$trailing, case[[3]], label = label)
    invisible(gc(reset = TRUE))
    before <- gc()["Vcells", "used"]
    q <- aux_quant(H, k)
    peak <- gc()["Vcells", "max used"] - before
    list_cells <- sum(lengths(q))
    expect_lte(peak, 1.05 * list_cells + 8 * k, label = paste(label, ": R's peak"))
    rm(q)
  }
})

# The cubic factorisations and inversions of dense matrices (Cholesky, LU, triangular and
# Cholesky inverses, the elimination without pivoting) that each route makes, which decide its
# time at large orders; each count is the route's recipe:
#   whole factor      H's reversed Cholesky factor F and F^-1                            2
#   forward           the same, then the forward factorisation they cannot vouch for     3
#   leading factor    H's F and F^-1, then those of H_k                                  4
#   stored entries    H's F and F^-1 (its bounds), the elimination and its inverse       4
#     k < n           with the LU of H for log |det H| and H_k's F and F^-1, which its   7
#                     asymmetry refuses
#   block solves      H's F and F^-1, the elimination its guard refuses, log |det H| by  4 + 2 (k - 2)
#                     LU, then two LUs a pass (log |det T_i| and x_i)
#     k < n           as the stored entries for k < n, then the passes                   6 + 2 (k - 2)
#   block             H's F and F^-1, S from the forward factor and its inverse, an LU   5 + 3 (k - 2)
#                     for each of k - 2 Schur complements, log |det H|, two LUs a pass
# The banded route makes none: its factors are band factorisations, H's reversed one and the
# forward one of its lower triangle, and H_k's reversed one for k < n. A sparse band is read
# into band storage for every k the route serves, never into a dense copy.
test_that("each route makes the cubic factorisations of its recipe and no more", {
  n <- 200
  symmetric <- random_precision(n)
  asymmetric <- perturbed_upper(n)
  unstable <- random_precision(n)
  unstable[upper.tri(unstable)] <- 50 * unstable[upper.tri(unstable)] + 30
  cases <- list(
    list("whole factor", symmetric, n, 2),
    list("whole factor", conditioned_precision(100, 3e12), 100, 3, forward = TRUE),
    list("leading factor", symmetric, 120, 4),
    list("stored entries", asymmetric, n, 4),
    list("stored entries", asymmetric, 120, 7),
    list("block solves", unstable, n, 4 + 2 * (n - 2)),
    list("block solves", unstable, 120, 6 + 2 * (120 - 2)),
    list(NULL, conditioned_precision(30, 1e16), 30, 5 + 3 * (30 - 2), route = "block"))
  work <- c("cubic_factorisations", "band_factorisations", "dense_copies")
  for (case in cases) {
    H <- case[[2]]
    k <- case[[3]]
    plan <- Tesrin:::aux_quant_plan(H, k) # the call made in full: the counts are its own
    label <- sprintf("%s, n = %d, k = %d", plan$trailing, nrow(H), k)
    expect_identical(plan$route, if (is.null(case$route)) "factor" else case$route, label = label)
    if (!is.null(case[[1]])) expect_identical(plan$trailing, case[[1]], label = label)
    expect_identical(plan$forward_cholesky, isTRUE(case$forward), label = label)
    expect_equal(work_counts()[work], setNames(c(case[[4]], 0, 0), work), label = label)
  }
  band <- autoregression_precision(n, 3)
  for (H in list(band, Matrix::Matrix(band, sparse = TRUE))) {
    for (k in c(2, 3, n / 2, n - 1, n)) {
      label <- sprintf("the band (%s), n = %d, k = %d", class(H)[1], n, k)
      expect_identical(Tesrin:::aux_quant_plan(H, k)$trailing, "band", label = label)
      expect_equal(work_counts()[work], setNames(c(0, if (k < n) 3 else 2, 0), work),
                   label = label)
    }
  }
})

# A sparse H that the banded route declines and its band proves not positive definite (a
# Rayleigh quotient below what the rounding of any completed Cholesky factorisation could
# absorb) ends without a dense copy; within that margin only the dense call can decide, and
# makes its copy. The path's Laplacian less delta I, whose least eigenvalue is -delta exactly
# (the vector of ones), has a scaled quotient of about -delta / 2: the margin is 4288 eps at
# n = 64, and the bound on the quotient's own rounding 130 eps.
test_that("a band proven indefinite is settled without a dense copy, one within rounding is not", {
  skip_if_not_installed("Matrix")
  walk <- crossprod(diff(diag(64)))
  for (case in list(list(2^-34, 0), list(2^-41, 1))) { # quotients -133000 eps and -1040 eps
    H <- walk - diag(case[[1]], 64)
    dense <- console_of(aux_quant(H, 64))
    sparse <- console_of(aux_quant(Matrix::Matrix(H, sparse = TRUE), 64))
    expect_match(conditionMessage(sparse$condition), "not positive definite$")
    expect_identical(sparse[c("stdout", "stderr")], dense[c("stdout", "stderr")])
    expect_identical(conditionMessage(sparse$condition), conditionMessage(dense$condition))
    expect_equal(work_counts()[["dense_copies"]], case[[2]], label = format(case[[1]]))
  }
})
