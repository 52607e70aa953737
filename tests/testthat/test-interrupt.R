# Ctrl-C during a long call: the call gives way within about a second, the caller's tryCatch
# sees the interrupt, and the call leaves nothing behind. Run in a child R process, which
# the test interrupts with SIGINT.

test_that("a long call gives way to an interrupt and leaves nothing behind", {
  skip_on_cran()
  skip_on_os("windows")
  dir <- tempfile("interrupt")
  dir.create(dir)
  files <- file.path(dir, c("pid", "started", "result.rds"))
  child <- sprintf('
    library(Tesrin)
    set.seed(1)
    n <- 1000
    H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n)
    H[1, n] <- Inf # the pass-by-pass route: a minute or more, whatever the BLAS
    rm(".Random.seed", envir = globalenv())
    invisible(gc())
    before <- gc()[, 2]
    writeLines(as.character(Sys.getpid()), "%1$s")
    file.create("%2$s")
    seen <- tryCatch(aux_quant(H), interrupt = function(condition) Sys.time())
    after_interrupt <- gc()[, 2]
    saveRDS(list(seen = seen, seed_saved = exists(".Random.seed", envir = globalenv()),
                 grown = after_interrupt - before,
                 next_call = aux_quant(diag(3))[[2]]), "%3$s")',
    files[1], files[2], files[3])
  process <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)),
                     wait = FALSE, stdout = FALSE, stderr = FALSE,
                     env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  on.exit(if (file.exists(files[1])) tools::pskill(as.integer(readLines(files[1])), tools::SIGKILL),
          add = TRUE)
  deadline <- Sys.time() + 60
  while (!file.exists(files[2]) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_true(file.exists(files[2]))
  Sys.sleep(2)
  sent <- Sys.time()
  tools::pskill(as.integer(readLines(files[1])), tools::SIGINT)
  while (!file.exists(files[3]) && Sys.time() < sent + 30) Sys.sleep(0.05)
  expect_true(file.exists(files[3]))
  Sys.sleep(0.2) # saveRDS finishing
  result <- readRDS(files[3])
  expect_s3_class(result$seen, "POSIXct")
  expect_lt(as.numeric(difftime(result$seen, sent, units = "secs")), 1.5)
  expect_true(result$seed_saved)              # the random-number scope was left
  expect_true(all(result$grown < 1))          # no list or copy kept (MB of cells)
  expect_identical(result$next_call, matrix(c(0, 0))) # the next call works
})
