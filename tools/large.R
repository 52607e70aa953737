# Large inputs, each in a child R process: an H with more elements than 32-bit counts allow
# (a 70000 x 70000 raw matrix, about 5 GB), and an H whose double copy cannot be allocated
# (address space limited with ulimit -v). Both must end in the module's errors and console lines.
#   R_LIBS=.lib Rscript tools/large.R
child <- function(code, limit_kb = NULL) {
  file <- tempfile(fileext = ".R")
  writeLines(c("library(Tesrin)", code), file)
  command <- paste(if (!is.null(limit_kb)) sprintf("ulimit -v %d;", limit_kb),
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(file))
  system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE)
}
report <- '
  out <- tempfile(); con <- file(out, "w"); sink(con)
  e <- tryCatch(aux_quant(H), error = identity)
  sink(); close(con)
  cat("class:", class(e), "\n")
  cat("message:", conditionMessage(e), "\n")
  cat("console:", encodeString(readChar(out, file.size(out))), "\n")'

cases <- list(
  list(label = "70000 x 70000 raw H",
       code = c("H <- matrix(as.raw(0), 70000, 70000)", report),
       limit = NULL,
       class = "std::logic_error C++Error error condition",
       message = "Mat::init(): requested size is too large; suggest to compile in C++11 mode or enable ARMA_64BIT_WORD",
       console = "\\nerror: Mat::init(): requested size is too large; suggest to compile in C++11 mode or enable ARMA_64BIT_WORD\\n"),
  list(label = "copy beyond the address space",
       code = c("H <- matrix(as.raw(1), 20000, 20000)", report),
       limit = 2e6, # 2 GB: the 400 MB raw H fits, its 3.2 GB double copy does not
       class = "std::bad_alloc C++Error error condition",
       message = "std::bad_alloc",
       console = "\\nerror: arma::memory::acquire(): out of memory\\n"))

failed <- 0
for (case in cases) {
  out <- child(case$code, case$limit)
  ok <- any(out == paste("class:", case$class, "")) &&
    any(out == paste("message:", case$message, "")) &&
    any(out == paste("console:", case$console, ""))
  cat(sprintf("%-32s %s\n", case$label, if (ok) "ok" else "WRONG"))
  if (!ok) cat(out, sep = "\n")
  failed <- failed + !ok
}
cat(sprintf("\n%d passed, %d failed\n", length(cases) - failed, failed))
quit(status = if (failed) 1 else 0)
