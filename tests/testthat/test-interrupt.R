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
#   banded route: in the back             n = 5000, bandwidth n / 16         1.2 t      0.5 t
#     substitutions, which are its work
#     and check every 64 slots; t is
#     here the time of the call for
#     k = n / 2, a quarter of its
#     back substitutions
random_symmetric <- "H <- matrix(rnorm(n * n), n) / sqrt(n); H <- (H + t(H)) / 2 + diag(3, n)"
case <- function(route, H, n, at, within, clock = NULL) {
  list(route = route, H = H, n = n, at = at, within = within, clock = clock)
}
interrupt_cases <- list(
  case("block route, trailing blocks",
       "H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n); H[1, n] <- Inf", 1000, NA,
       function(t) max(1.5, 8 * t)),
  case("block route, conditional variances", "H <- matrix(1, n, n) + diag(1e-14, n)", 1000, NA,
       function(t) max(1.5, 8 * t)),
  case("stored entries, LU without pivoting",
       paste0(random_symmetric, "; H[upper.tri(H)] <- H[upper.tri(H)] + 1e-3"), 2500, 1.1,
       function(t) 0.3 * t),
  case("factor route, triangular inverse", random_symmetric, 2000, 1.15, function(t) 2 * t),
  case("factor route, reversed Cholesky factorisation", random_symmetric, 2500, 0.4,
       function(t) 0.3 * t),
  case("unrelated upper triangle, elimination of the stored entries",
       paste0(random_symmetric, "; H[upper.tri(H)] <- rnorm(n * (n - 1) / 2) / sqrt(n)"), 2500,
       1.6, function(t) 0.3 * t),
  case("forward factorisation", "H <- matrix(1 - 1e-9, n, n) + diag(1e-9, n)", 2500, 2.5,
       function(t) 0.3 * t),
  case("banded route, back substitutions",
       "H <- diag(2 * n / 16 + 1, n); for (d in 1:(n / 16)) { i <- 1:(n - d); H[cbind(i + d, i)] <- H[cbind(i, i + d)] <- -1 }",
       5000, 1.2, function(t) 0.5 * t, clock = "aux_quant(H, n / 2)")
)

test_that("a long call gives way to an interrupt on every route and leaves nothing behind", {
  skip_on_cran()
  skip_on_os("windows")
  for (case in interrupt_cases) {
    result <- interrupted_call(case)
    label <- case$route
    expect_false(is.null(result), label = paste(label, ": the child started"))
    if (is.null(result$sent)) next # a BLAS that factorises this H in under half a second
    # a call that ended before the signal went (a machine whose load fell meanwhile) says nothing
    if (!is.null(result$returned) && result$returned < result$sent) next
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
