# Ctrl-C during a call of aux_quant(), in a child R process: used by test-interrupt.R and by
# tools/interrupt.R, which measures the time to give way at large orders.
#
# Starts a child that builds H (the case's `H`, code that may use n), times chol() of its
# lower triangle (or the case's `clock`), calls aux_quant(H) and reports how the call ended;
# interrupts it `at` times that time after the call began (2 s when `at` is NA), or `seconds`
# after it began where that is given. Returns what the child saw, that time and when SIGINT
# went; NULL when the child did not start within a minute (`timeout` seconds).
interrupted_call <- function(case, seconds = NULL, timeout = 60) {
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
    }, interrupt = function(condition) Sys.time(),
       error = function(condition) paste("error:", conditionMessage(condition)))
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
  deadline <- Sys.time() + timeout
  while (!file.exists(files[2]) && Sys.time() < deadline) Sys.sleep(0.02)
  if (!file.exists(files[2])) return(NULL)
  Sys.sleep(0.05) # the line written
  began <- Sys.time()
  t <- as.numeric(readLines(files[2]))
  if (!is.null(seconds)) Sys.sleep(seconds) else if (is.na(case$at)) Sys.sleep(2) else {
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
