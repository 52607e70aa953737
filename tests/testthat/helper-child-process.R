# Child R processes whose address space is limited, for the calls that must run out of memory
# and those that must not.

run_limited <- function(script, limit_kb = NULL) {
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- paste(if (!is.null(limit_kb)) sprintf("ulimit -v %.0f;", limit_kb),
                   shQuote(rscript), shQuote(file), "2>&1")
  system2("bash", c("-c", shQuote(command)), stdout = TRUE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
}

# Runs `script` twice in a child: first unlimited, where it prints its address space ("size
# <kB>") once set up and quits, then with LIMITED set and room for 1.5 times `doubles` doubles
# beyond that, so that one copy of them fits and a second does not. Returns the second run's
# output lines.
run_with_room_for <- function(script, doubles) {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("bash")))
  probe <- run_limited(script)
  size_kb <- as.numeric(sub("size ", "", grep("^size", probe, value = TRUE)))
  skip_if(length(size_kb) != 1, "could not measure the child's address space")
  skip_if(size_kb > 64 * 1024^2, "a sanitizer has reserved the address space")
  Sys.setenv(LIMITED = "1")
  on.exit(Sys.unsetenv("LIMITED"))
  run_limited(script, limit_kb = round(size_kb + 1.5 * doubles * 8 / 1024))
}
