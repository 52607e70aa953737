# The blocked factorisations at the orders where the package runs them in place of one LAPACK
# call (above 909 for the LU and for the inverse from a Cholesky factor, whose second half is
# L' L, above 1145 for the Cholesky factorisation, above n (b + 1)^2 = 5e8 flops for a band),
# against LAPACK's own dgetrf, dlauum, dpotrf and dpbtrf on the same matrix: the factors, the
# status and the pivots; L' L against R's crossprod() too. The band's loop is called directly,
# at orders where LAPACK's routine would do. On the
# reference BLAS and LAPACK they are the same to the bit; on another LAPACK (OpenBLAS) its own
# routines are algorithms of their own, and the factors agree to rounding, the statuses and
# pivots exactly where no pivot is at the rounding level; its dpbtrf is the reference code.

test_that("the blocked factorisations are LAPACK's above the orders where they block", {
  reference <- !grepl("openblas", La_library(), ignore.case = TRUE)
  set.seed(7)
  gaussian <- function(n) matrix(rnorm(n * n), n)
  spd <- function(n) crossprod(gaussian(n)) / n + diag(n)
  # rows whose largest entries lie in the last panel's rows, so that every column's
  # interchange reaches across the panels already factorised
  far_pivots <- function(n) {
    A <- gaussian(n)
    A[(n - 99):n, ] <- 40 * A[(n - 99):n, ]
    A[, c(1:950, 951:n)] <- A[, c(sample(950), 951:n)]
    A
  }
  zero_column <- function(n, j) `[<-`(gaussian(n), , j, 0) # U(j, j) = 0: the status, in a late block
  negative_at <- function(n, j) `[<-`(diag(n), j, j, -1)   # fails at j, in a late block
  not_definite_late <- function(n, j) {
    S <- spd(n)
    S[j, j] <- S[j, j] - 2 * S[j, j] # the minor of order j is not positive definite
    S
  }
  lower_triangle <- function(n) `[<-`(gaussian(n), upper.tri(diag(n)), 0) + diag(n)
  # the band storage of the `uplo` triangle of an SPD band of order n and bandwidth kd (blocked
  # above a bandwidth of 64), with A(j, j) = -1 where j is given
  band_storage <- function(n, kd, uplo, j = NULL) {
    X <- matrix(0, n, n)
    for (d in 0:kd) X[cbind(1:(n - d), 1:(n - d) + d)] <- rnorm(n - d)
    A <- crossprod(X) + diag(n)
    if (!is.null(j)) A[j, j] <- -1
    B <- matrix(0, kd + 1, n)
    for (d in 0:kd) {
      i <- 1:(n - d)
      if (uplo == "U") B[cbind(kd + 1 - d, i + d)] <- A[cbind(i, i + d)] else B[cbind(1 + d, i)] <- A[cbind(i + d, i)]
    }
    B
  }
  cases <- list(
    list("LU, random, n = 912", "getrf", gaussian(912)),
    list("LU, pivots from the last rows, n = 1000", "getrf", far_pivots(1000)),
    list("LU, pivots from the last rows, slices of 1e5 flops", "getrf", far_pivots(1000), slice = 1e5),
    list("LU, an exactly zero pivot at 990", "getrf", zero_column(1000, 990), status = 990),
    list("Cholesky, upper, n = 1150", "potrf", spd(1150), "U"),
    list("Cholesky, lower, n = 1200, slices of 1e5 flops", "potrf", spd(1200), "L", slice = 1e5),
    list("Cholesky, fails at the last pivot", "potrf", negative_at(1200, 1200), "U", status = 1200),
    list("Cholesky, fails at 1190, lower", "potrf", negative_at(1200, 1190), "L", status = 1190),
    list("Cholesky, a minor of order 1170 not positive definite", "potrf",
         not_definite_late(1200, 1170), "U", status = 1170),
    list("L' L, n = 1000", "lauum", lower_triangle(1000), "L"),
    list("L' L, n = 930, slices of 1e5 flops", "lauum", lower_triangle(930), "L", slice = 1e5),
    list("band Cholesky, upper, n = 1500, bandwidth 100", "pbtrf", band_storage(1500, 100, "U"), "U"),
    list("band Cholesky, lower, n = 1500, bandwidth 100", "pbtrf", band_storage(1500, 100, "L"), "L"),
    list("band Cholesky, lower, bandwidth 40 (unblocked)", "pbtrf", band_storage(1500, 40, "L"), "L"),
    list("band Cholesky, fails at 1490, upper", "pbtrf", band_storage(1500, 100, "U", 1490), "U",
         status = 1490),
    list("band Cholesky, fails at 1450, lower, bandwidth 70", "pbtrf",
         band_storage(1500, 70, "L", 1450), "L", status = 1450))
  for (case in cases) {
    label <- case[[1]]
    uplo <- if (length(case) > 3 && is.character(case[[4]])) case[[4]] else "U"
    slice <- if (is.null(case$slice)) NA_real_ else case$slice
    run <- blocked_and_lapack(case[[2]], case[[3]], uplo, slice)
    expect_identical(run$blocked$status, if (is.null(case$status)) 0L else as.integer(case$status),
                     label = paste(label, ": status"))
    expect_identical(run$blocked[c("status", "pivots")], run$lapack[c("status", "pivots")], label = label)
    if (case[[2]] == "lauum") {
      L <- case[[3]]
      lower <- lower.tri(L, diag = TRUE)
      expect_equal(run$blocked$factor[lower], crossprod(L)[lower], tolerance = 1e-12, label = label)
    }
    if (reference || case[[2]] == "pbtrf") { # dpbtrf is the reference LAPACK's on any BLAS
      expect_identical(run$blocked$factor, run$lapack$factor, label = label)
    } else {
      # the triangle computed, up to the failing column where the factorisation stopped
      done <- if (run$lapack$status > 0) seq_len(run$lapack$status - 1) else seq_len(nrow(case[[3]]))
      expect_equal(run$blocked$factor[done, done], run$lapack$factor[done, done], tolerance = 1e-8,
                   label = label)
    }
  }
})

test_that("a failure in a late block of the blocked Cholesky factorisation is reported at its order", {
  S <- diag(1200)
  S[1200, 1200] <- -1
  expect_error(aux_quant_cov(S), "its leading minor of order 1200 is not positive", fixed = TRUE)
})
