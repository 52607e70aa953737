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
#   stored entries: inside the LU, which  n = 2500, asymmetric               1.75 t     0.3 t
#     follows the Cholesky factor of the
#     lower triangle and its inverse
#     (about 1.4 t) and runs for about
#     0.7 t, checking every 1e9 flops
#     (under 0.1 t)
#   factor route: in the triangular       n = 2000, symmetric                1.15 t     2 t
#     inverse, after the factorisation,
#     which ends with a check (without
#     it, with a list)
#   banded route: in the back             n = 5000, bandwidth n / 16         1.2 t      0.5 t
#     substitutions, which are its work
#     and check every 64 slots; t is
#     here the time of the call for
#     k = n / 2, a quarter of its
#     back substitutions
interrupt_cases <- list(
  list(route = "block route, trailing blocks",
       H = "H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n); H[1, n] <- Inf",
       n = 1000, at = NA, within = function(t) max(1.5, 8 * t)),
  list(route = "block route, conditional variances",
       H = "H <- matrix(1, n, n) + diag(1e-14, n)", n = 1000, at = NA,
       within = function(t) max(1.5, 8 * t)),
  list(route = "stored entries, LU without pivoting",
       H = "H <- matrix(rnorm(n * n), n) / sqrt(n); H <- (H + t(H)) / 2 + diag(3, n); H[upper.tri(H)] <- H[upper.tri(H)] + 1e-3",
       n = 2500, at = 1.75, within = function(t) 0.3 * t),
  list(route = "factor route, triangular inverse",
       H = "H <- matrix(rnorm(n * n), n) / sqrt(n); H <- (H + t(H)) / 2 + diag(3, n)",
       n = 2000, at = 1.15, within = function(t) 2 * t),
  list(route = "banded route, back substitutions",
       H = "H <- diag(2 * n / 16 + 1, n); for (d in 1:(n / 16)) { i <- 1:(n - d); H[cbind(i + d, i)] <- H[cbind(i, i + d)] <- -1 }",
       n = 5000, at = 1.2, within = function(t) 0.5 * t, clock = "aux_quant(H, n / 2)")
)

# Starts a child that builds H, times chol() of its lower triangle (or the case's `clock`),
# calls aux_quant(H) and reports how the call ended; interrupts it `at` times that time after
# the call began (2 s when `at` is NA). Returns what the child saw, that time and when SIGINT
# went.
interrupted_call <- function(case) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  files <- file.path(dir, c("pid", "started", "result.rds"))
  child <- sprintf('
    library(Tesrin)
    set.seed(1)
    n <- %1$d
    %2$s
    cholesky_seconds <- system.time({%6$s})[["elapsed"]]
    rm(list = intersect(c("lower", ".Random.seed"), ls(globalenv(), all.names = TRUE)),
       envir = globalenv())
    invisible(gc())
    before <- gc()[, 2]
    writeLines(as.character(Sys.getpid()), "%3$s")
    writeLines(as.character(cholesky_seconds), "%4$s")
    returned <- NULL
    seen <- tryCatch({
      aux_quant(H)
      returned <- Sys.time() # the interrupt, if it is still pending, is seen by the loop below
      for (i in 1:1e7) NULL
    }, interrupt = function(condition) Sys.time())
    after_interrupt <- gc()[, 2]
    saveRDS(list(seen = seen, returned = returned,
                 seed_saved = exists(".Random.seed", envir = globalenv()),
                 grown = after_interrupt - before,
                 next_call = aux_quant(diag(3))[[2]]), "%5$s")',
    case$n, case$H, files[1], files[2], files[3],
    if (is.null(case$clock)) "lower <- H; lower[upper.tri(lower)] <- t(H)[upper.tri(H)]; chol(lower)"
    else case$clock)
  process <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)),
                     wait = FALSE, stdout = FALSE, stderr = FALSE,
                     env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  on.exit(if (file.exists(files[1])) tools::pskill(as.integer(readLines(files[1])), tools::SIGKILL),
          add = TRUE)
  deadline <- Sys.time() + 60
  while (!file.exists(files[2]) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!file.exists(files[2])) return(NULL)
  Sys.sleep(0.05) # the line written
  began <- Sys.time()
  t <- as.numeric(readLines(files[2]))
  if (is.na(case$at)) Sys.sleep(2) else {
    if (t < 0.5) return(list(cholesky_seconds = t)) # too fast to aim at one factorisation
    Sys.sleep(max(0, case$at * t - as.numeric(difftime(Sys.time(), began, units = "secs"))))
  }
  sent <- Sys.time()
  tools::pskill(as.integer(readLines(files[1])), tools::SIGINT)
  while (!file.exists(files[3]) && Sys.time() < sent + 30) Sys.sleep(0.05)
  if (!file.exists(files[3])) return(list(cholesky_seconds = t, sent = sent))
  Sys.sleep(0.2) # saveRDS finishing
  c(readRDS(files[3]), list(cholesky_seconds = t, sent = sent))
}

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
