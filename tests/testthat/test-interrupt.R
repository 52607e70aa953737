# Ctrl-C during a long call, on every route that can run for seconds: the call gives way at its
# next interrupt check, before it has finished, the caller's tryCatch sees the interrupt, and
# the call leaves nothing behind. Run in child R processes, which the test interrupts with
# SIGINT.
#
# Where the interrupt lands in a fast route, which is cubic, depends on the BLAS and on the
# load of the machine: each child times the Cholesky factorisation of its H first (t), which
# the route's own first factorisation costs too (the banded route, which has none, times a
# call of its own for k = n / 2), and the signal and the time allowed are multiples of t (the
# block route's passes, of which each checks, cost up to 4 t at n = 1000):
#
#   route and stage                       H                                  SIGINT at  gives way
#   block route's solves of the trailing  n = 1000, Inf above the diagonal   2 s        1.5 s, 8 t
#     blocks, pass by pass
#   the same, where each pass is two      n = 600, the same                  2 s        1.5 s, 8 t
#     LAPACK calls (2 k^3 / 3 < 5e8)
#   block route's conditional variances   n = 1000, singular to working      2 s        1.5 s, 8 t
#                                           precision
#   stored entries: in the inverse of     n = 2500, asymmetric               1.1 t      0.3 t
#     the lower triangle's Cholesky
#     factor or in the LU after it, which
#     runs for about 0.7 t; both check
#     every 5e8 flops (under 0.1 t)
#   factor route: in the triangular       n = 2000, symmetric                1.15 t     2 t
#     inverse, after the factorisation,
#     which ends with a check (without
#     it, with a list)
#   factor route: inside the reversed     n = 2500, symmetric                0.4 t      0.3 t
#     Cholesky factorisation, which
#     checks every 5e8 flops (0.1 t) and
#     would otherwise run on for 0.6 t
#   an upper triangle unrelated to the    n = 2500, upper triangle random    1.6 t      0.3 t
#     lower: inside the elimination of
#     the stored entries (t to 3 t)
#   the forward factorisation, which      n = 2500, condition 1e9            2.5 t      0.3 t
#     runs after the reversed one and
#     its inverse (2 t to 3 t) where the
#     conditioning cannot vouch for it
#   k < n: inside the reversed Cholesky   n = 2500, k = 2000, symmetric      2.3 t      0.3 t
#     factorisation of H_k, after the
#     whole H's factor and its inverse
#   k < n: in the block solves' first     n = 901, k = 900, upper triangle   0.825 t    0.6 t
#     pass, after the elimination of H_k's  of H_k 50 times the lower + 30
#     stored entries, which its guard
#     refuses; a pass (about 0.4 t) ends
#     with a check; t is eight Cholesky
#     factorisations
#   banded route: in the products of the  n = 5000, bandwidth n / 32         1.0 t      0.3 t
#     back substitutions' block rows,
#     which check after every chunk (a
#     24th of the list); t is here the
#     time of the call for k = n / 2,
#     which makes few of them, and the
#     whole call's products run from
#     about 0.85 t to 1.9 t (with no
#     check there, it would give way
#     after 0.9 t)
#   banded route, bandwidth under 16: in  n = 8000, bandwidth 15             0.4 t      0.3 t
#     the scalar back substitutions,
#     which check every 64 slots and
#     run to about 0.9 t (t as above)
#   banded route: in the bound on the     n = 5000, bandwidth 200, an         0.5 t      0.3 t
#     band's conditioning, where its        autoregression at lags 100 and
#     cheap form overflows and F^-1 is      200 whose factor's entries
#     formed a column at a time, which      alternate in sign; k = 2
#     checks every 256 columns and runs
#     to about the call's end (t is the
#     call's own time)
#
# Each case names the plan its call takes (Tesrin:::aux_quant_plan()). A case that cannot aim
# (a BLAS that factorises its H in under half a second) or whose call ended before the signal
# still holds the call to that plan, so that a route no longer taken fails, not skips.
random_symmetric <- "H <- matrix(rnorm(n * n), n) / sqrt(n); H <- (H + t(H)) / 2 + diag(3, n)"
case <- function(route, H, n, at, within, plan, clock = NULL, k = NULL) {
  list(route = route, H = H, n = n, at = at, within = within, plan = plan, clock = clock, k = k)
}
# A symmetric random H whose upper triangle in H_k is 50 times the lower plus 30: the stored
# entries' elimination grows far beyond what its guard accepts, and the block solves follow.
# H with `diagonal` on its diagonal and -1 in the `bandwidth` diagonals on each side of it
minus_ones_band <- function(diagonal, bandwidth) {
  sprintf(paste("H <- diag(%s, n); for (d in 1:(%s)) { i <- 1:(n - d)",
                "H[cbind(i + d, i)] <- H[cbind(i, i + d)] <- -1 }", sep = "; "),
          diagonal, bandwidth)
}
unstable_leading <- paste0(random_symmetric, "; upper <- upper.tri(H) & col(H) <= k; ",
                           "H[upper] <- 50 * H[upper] + 30")
interrupt_cases <- list(
  case("block route, trailing blocks",
       "H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n); H[1, n] <- Inf", 1000, NA,
       function(t) max(1.5, 8 * t), list(route = "factor", trailing = "block solves")),
  # at n = 600 each pass's two LUs are one LAPACK call each, without a check of their own
  case("block route, trailing blocks, each pass one LAPACK call",
       "H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n); H[1, n] <- Inf", 600, NA,
       function(t) max(1.5, 8 * t), list(route = "factor", trailing = "block solves")),
  case("block route, conditional variances", "H <- matrix(1, n, n) + diag(1e-14, n)", 1000, NA,
       function(t) max(1.5, 8 * t), list(route = "block")),
  case("stored entries, LU without pivoting",
       paste0(random_symmetric, "; H[upper.tri(H)] <- H[upper.tri(H)] + 1e-3"), 2500, 1.1,
       function(t) 0.3 * t, list(route = "factor", trailing = "stored entries")),
  case("factor route, triangular inverse", random_symmetric, 2000, 1.15, function(t) 2 * t,
       list(route = "factor", trailing = "whole factor")),
  case("factor route, reversed Cholesky factorisation", random_symmetric, 2500, 0.4,
       function(t) 0.3 * t, list(route = "factor", trailing = "whole factor")),
  case("unrelated upper triangle, elimination of the stored entries",
       paste0(random_symmetric, "; H[upper.tri(H)] <- rnorm(n * (n - 1) / 2) / sqrt(n)"), 2500,
       1.6, function(t) 0.3 * t, list(route = "factor")),
  case("forward factorisation", "H <- matrix(1 - 1e-9, n, n) + diag(1e-9, n)", 2500, 2.5,
       function(t) 0.3 * t, list(route = "factor", forward_cholesky = TRUE)),
  # k < n: the Cholesky factorisation of H_k after the whole H's factor and its inverse (2 t),
  # checked every 5e8 flops and once more before its own inverse
  case("k < n, reversed Cholesky factorisation of H_k", random_symmetric, 2500, 2.3,
       function(t) 0.3 * t, list(route = "factor", trailing = "leading factor"), k = "2000"),
  # k < n, H_k's stored entries refused: at n = 901 and k = 900 every factorisation is one LAPACK
  # call (or one stretch of the elimination) of u = k^3 / 3 flops or twice that, with a check
  # after it: the whole H's factor (u), its inverse (u), the LU of H (2 u), H_k's factor and
  # inverse (2 u), the elimination of H_k (2 u or more) whose guard refuses it, then the block
  # solves, whose passes are two LUs of order k - 1 each. The clock is eight Cholesky
  # factorisations of H, t = 8 u. On the reference BLAS the elimination runs from about
  # 0.45 t to 0.55 t and a pass about 0.4 t, so the signal, at 0.825 t, lands in the first pass
  case("k < n, the stored entries' elimination refused, then the block solves",
       unstable_leading, 901, 0.825, function(t) 0.6 * t, list(route = "factor"),
       clock = "for (i in 1:8) chol(lower)", k = "900"),
  case("banded route, back substitutions", minus_ones_band("2 * n / 32 + 1", "n / 32"),
       5000, 1, function(t) 0.3 * t, list(route = "banded"),
       clock = "clock_plan <- Tesrin:::aux_quant_plan(H, n / 2)"),
  case("banded route, back substitutions by the scalar loop", minus_ones_band("31", "15"),
       8000, 0.4, function(t) 0.3 * t, list(route = "banded"),
       clock = "clock_plan <- Tesrin:::aux_quant_plan(H, n / 2)"),
  # the precision of x(t) = 0.99 x(t - 100) - 0.98 x(t - 200) + e(t): B' B, B = I - 0.99 S^100 +
  # 0.98 S^200 for S the shift by one coordinate
  case("banded route, the band's bound a column of the inverse at a time",
       paste("H <- matrix(0, n, n); lag <- c(0, 100, 200); coefficient <- c(1, -0.99, 0.98)",
             "for (p in 1:3) for (q in 1:3) { i <- (max(lag[p], lag[q]) + 1):n",
             "  slots <- cbind(i - lag[p], i - lag[q]); H[slots] <- H[slots] + coefficient[p] * coefficient[q] }",
             sep = "\n"),
       5000, 0.5, function(t) 0.3 * t, list(route = "banded"),
       clock = "clock_plan <- Tesrin:::aux_quant_plan(H, k)", k = "2")
)

# Whether the plan of a call holds what the case expects of it.
expect_plan <- function(plan, case, what) {
  expect_false(is.null(plan), label = paste(case$route, ": the plan of", what))
  for (field in names(case$plan)) {
    expect_identical(plan[[field]], case$plan[[field]],
                     label = sprintf("%s: %s of %s", case$route, field, what))
  }
}

test_that("a long call gives way to an interrupt on every route and leaves nothing behind", {
  skip_on_cran()
  skip_on_os("windows")
  for (case in interrupt_cases) {
    result <- interrupted_call(case)
    label <- case$route
    expect_false(is.null(result), label = paste(label, ": the child started"))
    if (!is.null(result$clock_plan)) expect_plan(result$clock_plan, case, "the clock's call")
    # a BLAS that factorises this H in under half a second, or a call that ended before the
    # signal went (a machine whose load fell meanwhile), says nothing of the interrupt; but the
    # call must have taken the route the case is for
    if (isTRUE(result$unfinished)) next # too fast to aim at, and a call of minutes
    if (is.null(result$sent) || (!is.null(result$returned) && result$returned < result$sent)) {
      expect_plan(result$plan, case, "the call")
      next
    }
    expect_s3_class(result$seen, "POSIXct")
    if (!inherits(result$seen, "POSIXct")) next
    expect_null(result$returned, label = paste(label, ": the call ended with a list after the signal"))
    latency <- as.numeric(difftime(result$seen, result$sent, units = "secs"))
    expect_lt(latency, case$within(result$cholesky_seconds),
              label = sprintf("%s: seconds to give way (the clock took %.2f s)", label,
                              result$cholesky_seconds))
    expect_true(result$seed_saved, label = label)               # the random-number scope was left
    expect_true(all(result$grown < 1), label = label)           # no list or copy kept (MB of cells)
    expect_identical(result$next_call, matrix(c(0, 0)), label = label) # the next call works
  }
})

# How often each long stretch of work checks for an interrupt, by the checks a call makes
# (work_counts(), helper-hooks.R), at orders that give several: each stretch's documented
# length gives a least number of checks, which the call's checks must reach. The reading of H
# checks every 8 tiles of 64 columns; the dense copy of a sparse H every 2^22 / n columns; the
# banded route's scalar back substitutions (bandwidth under 16) every 64 slots, its blocked
# ones after each diagonal block of order b at least; the block solves and the block route
# after each pass. The cubic factorisations and inverses check once the work since the last
# check passes 5e8 flops, and run as one LAPACK call only below that: a stretch of them is at
# most that and one sliced call of 2.5e8, 7.5e8 flops in all (work_counts() holds the longest;
# on a multi-threaded OpenBLAS 5e8 and as much again a thread), so F and F^-1 of order 1400
# (n^3 / 3 = 9.1e8 flops each) check at least once in each stretch, and a check follows F^-1.
# The band factorisations of more than 5e8 flops check between the steps of LAPACK's loop.
test_that("every long stretch of work checks for an interrupt as often as it says", {
  reading <- function(n) ceiling(n / 512)
  pace <- pacer_settings() # a stretch of cubic work: 7.5e8 flops on the reference loops
  stretch <- pace[["between_checks"]] + pace[["slice"]]
  minus_ones_band <- function(n, b) {
    H <- diag(2 * b + 1, n)
    for (d in 1:b) {
      i <- 1:(n - d)
      H[cbind(i + d, i)] <- H[cbind(i, i + d)] <- -1
    }
    H
  }
  unstable <- random_precision(200)
  unstable[upper.tri(unstable)] <- 50 * unstable[upper.tri(unstable)] + 30
  n <- 4096 # a sparse identity with a corner pair, not banded, its first and last pivots < 0
  corners <- Matrix::sparseMatrix(i = c(1:n, n, 1), j = c(1:n, 1, n),
                                  x = c(-1, rep(1, n - 2), -1, 0.5, 0.5))
  cases <- list(
    list("the reading of H, then a NaN below the diagonal", `[<-`(diag(2560), 2, 1, NaN),
         reading(2560), error = TRUE),
    list("the dense copy of a sparse H, then its reading", corners,
         floor(n / (2^22 / n)) + reading(n), error = TRUE),
    list("the scalar back substitutions, bandwidth 15", minus_ones_band(1024, 15),
         floor((1024 - 2) / 64) + reading(1024), route = "banded"),
    list("the blocked back substitutions, bandwidth 16", minus_ones_band(1024, 16),
         floor(1024 / 16) + reading(1024), route = "banded"),
    list("the blocked factorisation and inverse, n = 1400", matrix(1, 1400, 1400) + diag(1400),
         floor(2 * 1400^3 / 3 / stretch) + 1 + reading(1400), route = "factor"),
    list("the block solves, a pass at a time", unstable, 200 - 2 + reading(200),
         route = "factor"),
    list("the block route, a pass at a time", conditioned_precision(30, 1e16), 2 * (30 - 2),
         route = "block"))
  for (case in cases) {
    H <- case[[2]]
    if (isTRUE(case$error)) {
      seen <- console_of(aux_quant(H))$condition # the error line it prints kept off the log
      expect_match(conditionMessage(seen), "not positive definite", label = case[[1]])
    } else {
      # the plan's call is made in full: the counts are its own
      expect_identical(Tesrin:::aux_quant_plan(H)$route, case$route, label = case[[1]])
    }
    expect_gte(work_counts()[["interrupt_checks"]], case[[3]], label = case[[1]])
    expect_lte(work_counts()[["longest_stretch"]], stretch, label = case[[1]])
  }
  # the band's factorisations, LAPACK's loop with checks between its steps: for k = 2 the
  # banded route makes two of order 8000 and bandwidth 500, n (b + 1)^2 flops each
  band <- Matrix::bandSparse(8000, k = 0:500, symmetric = TRUE,
                             diagonals = c(list(rep(1001, 8000)), lapply(1:500, function(d) rep(-1, 8000 - d))))
  expect_identical(Tesrin:::aux_quant_plan(band, 2)$route, "banded")
  expect_gte(work_counts()[["interrupt_checks"]], floor(2 * 8000 * 501^2 / stretch))
  expect_lte(work_counts()[["longest_stretch"]], stretch)
  # the reference loops themselves, checking every 1e6 flops in slices of as many: at least
  # once in every stretch of those and one unsliced call (at most n 64^2 flops, 64 the
  # reference LAPACK's block size), whatever the time they take (a multi-threaded OpenBLAS's
  # loops hand a block of 1024 to its own routine, the whole of this matrix)
  A <- random_precision(600)
  for (routine in if (pace[["reference"]] == 1) c("potrf", "getrf")) {
    blocked_and_lapack(routine, A, slice = 1e6, between = 1e6)
    flops <- (if (routine == "potrf") 1 else 2) * 600^3 / 3
    expect_gte(work_counts()[["interrupt_checks"]], floor(flops / (1e6 + 600 * 64^2)),
               label = routine)
    expect_lte(work_counts()[["longest_stretch"]], 1e6 + 600 * 64^2, label = routine)
  }
})

# The selected inversion checks between supernodes and, within a wide one, between the slices
# of its three products (Y = L_BS L_SS^-1, Sigma_BS = -Sigma_BB Y, Sigma_SS -= Y' Sigma_BS:
# w b (3 w + 2 b) flops for width w and b rows below) and in the inverse of its diagonal block,
# (2 / 3) w^3: at least once a stretch in either layout of the factor. H couples a block of
# 1000 to the last 1000 coordinates, past a block of 200 that keeps CHOLMOD from merging them:
# supernodes of width 1000 with 1000 rows below, and of width 1200.
test_that("the selected inversion checks for an interrupt within a wide supernode", {
  skip_if_not_installed("Matrix")
  pace <- pacer_settings()
  stretch <- pace[["between_checks"]] + pace[["slice"]]
  set.seed(1)
  H <- diag(4, 2200)
  first <- 1:1000
  last <- 1200 + first
  H[first, first] <- H[first, first] + 0.01
  H[last, last] <- H[last, last] + 0.01
  H[first, last] <- rnorm(1000^2) / sqrt(1000)
  H[1001:1200, last] <- 0.01
  ch <- Matrix::Cholesky(Matrix::forceSymmetric(methods::as(H, "CsparseMatrix"), "U"),
                         perm = FALSE, super = TRUE)
  expect_identical(ch@super, c(0L, 1000L, 2200L))
  flops <- 1000 * 1000 * (3 * 1000 + 2 * 1000) + 2 / 3 * (1000^3 + 1200^3)
  layouts <- list(supernodal = ch, columns = methods::as(ch, "sparseMatrix"))
  for (layout in names(layouts)) {
    Tesrin:::selected_variances(layouts[[layout]])
    expect_gte(work_counts()[["interrupt_checks"]], floor(flops / stretch), label = layout)
    expect_lte(work_counts()[["longest_stretch"]], stretch, label = layout)
  }
})
