# Ctrl-C during a call of aux_quant(), in a child R process: used by test-interrupt.R and by
# tools/interrupt.R, which measures the time to give way at large orders.
#
# Starts a child that builds H (the case's `H`, code that may use n) and `lower`, the symmetric
# matrix of H's lower triangle, times the case's `clock` (chol(lower) by default, the
# factorisation alone), calls aux_quant(H, k) (the case's `k`, code that may use n; n by
# default) and reports how the call ended; interrupts it `at` times that time after the call
# began (2 s when `at` is NA), or `seconds` after it began where that is given. Where the
# clock is under half a second, too fast to aim at one factorisation, no signal goes and the
# call runs to its end. A call that ends with its list waits, inside the same tryCatch(), for
# the signal or for word that none will come, so that a signal sent after the call never
# reaches R outside a handler; it is then made again by Tesrin:::aux_quant_plan(), whose
# plan is returned as `plan`, so that a case whose route was not taken can tell; a clock may
# set `clock_plan` itself. Returns what the child saw, that time and when SIGINT went; NULL
# when the child did not start within a minute (`timeout` seconds).
interrupted_call <- function(case, seconds = NULL, timeout = 60) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  files <- file.path(dir, c("pid", "started", "result.rds", "no-signal"))
  child <- sprintf('
    library(Tesrin)
    set.seed(1)
    n <- %1$d
    k <- %7$s
    %2$s
    lower <- H
    lower[upper.tri(lower)] <- t(H)[upper.tri(H)]
    clock_plan <- NULL
    cholesky_seconds <- system.time({%6$s})[["elapsed"]]
    rm(list = intersect(c("lower", ".Random.seed"), ls(globalenv(), all.names = TRUE)),
       envir = globalenv())
    invisible(gc())
    before <- gc()[, 2]
    writeLines(as.character(Sys.getpid()), "%3$s")
    writeLines(as.character(cholesky_seconds), "%4$s")
    returned <- NULL
    seen <- tryCatch({
      aux_quant(H, k)
      returned <- Sys.time()
      while (!file.exists("%8$s") && Sys.time() < returned + 60) Sys.sleep(0.005)
      NULL
    }, interrupt = function(condition) Sys.time(),
       error = function(condition) paste("error:", conditionMessage(condition)))
    after_interrupt <- gc()[, 2]
    plan <- if (!is.null(returned)) Tesrin:::aux_quant_plan(H, k)
    saveRDS(list(seen = seen, returned = returned, plan = plan, clock_plan = clock_plan,
                 seed_saved = exists(".Random.seed", envir = globalenv()),
                 grown = after_interrupt - before,
                 next_call = aux_quant(diag(3))[[2]]), "%5$s")',
    case$n, case$H, files[1], files[2], files[3],
    if (is.null(case$clock)) "chol(lower)" else case$clock,
    if (is.null(case$k)) "n" else case$k, files[4])
  process <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)),
                     wait = FALSE, stdout = FALSE, stderr = FALSE,
                     env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  on.exit(if (file.exists(files[1])) tools::pskill(as.integer(readLines(files[1])), tools::SIGKILL),
          add = TRUE)
  deadline <- Sys.time() + timeout
  while (!file.exists(files[2]) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!file.exists(files[2])) return(NULL)
  Sys.sleep(0.05) # the line written
  began <- Sys.time()
  t <- as.numeric(readLines(files[2]))
  sent <- NULL
  if (is.null(seconds) && !is.na(case$at) && t < 0.5) { # too fast: no signal, the call ends
    writeLines("", files[4])
    deadline <- Sys.time() + timeout
  } else {
    if (!is.null(seconds)) Sys.sleep(seconds) else if (is.na(case$at)) Sys.sleep(2) else {
      Sys.sleep(max(0, case$at * t - as.numeric(difftime(Sys.time(), began, units = "secs"))))
    }
    sent <- Sys.time()
    tools::pskill(as.integer(readLines(files[1])), tools::SIGINT)
    deadline <- sent + 30
  }
  while (!file.exists(files[3]) && Sys.time() < deadline) Sys.sleep(0.05)
  if (!file.exists(files[3])) {
    return(list(cholesky_seconds = t, sent = sent, unfinished = is.null(sent)))
  }
  Sys.sleep(0.2) # saveRDS finishing
  c(readRDS(files[3]), list(cholesky_seconds = t, sent = sent))
}
