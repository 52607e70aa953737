# R's own errors during the call (here memory running out while R coerces a logical H to double,
# after the matrix copy was allocated) reach the user unchanged, and the call still frees the
# copy and leaves the random-number scope. Shown in a child R process whose address space is
# limited so that the copy fits and the coercion does not.

run_limited <- function(script, limit_kb = NULL) {
  file <- tempfile(fileext = ".R")
  writeLines(script, file)
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- paste(if (!is.null(limit_kb)) sprintf("ulimit -v %.0f;", limit_kb),
                   shQuote(rscript), shQuote(file), "2>&1")
  system2("bash", c("-c", shQuote(command)), stdout = TRUE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
}

test_that("R's out-of-memory error in the coercion of H unwinds cleanly", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("bash")))
  n <- 6000
  script <- sprintf('
    library(Tesrin)
    vm_kb <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE)))
    H <- matrix(TRUE, %d, %d)
    if (!nzchar(Sys.getenv("LIMITED"))) { cat("size", vm_kb(), "\\n"); quit() }
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    e <- tryCatch(aux_quant(H), error = identity)
    cat("message:", conditionMessage(e), "\\n")
    cat("class:", class(e), "\\n")
    cat("scope left:", exists(".Random.seed", envir = globalenv()), "\\n")
    x <- tryCatch(numeric(length(H)), error = function(e) NULL)
    cat("copy freed:", !is.null(x), "\\n")
    rm(x); invisible(gc())
    cat("next call:", identical(aux_quant(diag(2)), aux_quant(diag(2))), "\\n")', n, n)
  probe <- run_limited(script)
  size_kb <- as.numeric(sub("size ", "", grep("^size", probe, value = TRUE)))
  skip_if(length(size_kb) != 1, "could not measure the child's address space")
  skip_if(size_kb > 64 * 1024^2, "a sanitizer has reserved the address space")
  doubles_kb <- n * n * 8 / 1024
  Sys.setenv(LIMITED = "1")
  on.exit(Sys.unsetenv("LIMITED"))
  out <- run_limited(script, limit_kb = round(size_kb + 1.5 * doubles_kb))
  expect_true(any(grepl("^message: cannot allocate vector of size", out)), info = paste(out, collapse = "\n"))
  expect_true(any(grepl("^class: simpleError error condition", out)), info = paste(out, collapse = "\n"))
  expect_true("scope left: TRUE " %in% out, info = paste(out, collapse = "\n"))
  expect_true("copy freed: TRUE " %in% out, info = paste(out, collapse = "\n"))
  expect_true("next call: TRUE " %in% out, info = paste(out, collapse = "\n"))
})

test_that("a coercion warning turned into an error unwinds the same way", {
  old <- options(warn = 2)
  on.exit(options(old))
  H <- random_precision(3)
  e <- tryCatch(aux_quant(H, 1e10), error = identity)
  expect_match(conditionMessage(e), "NAs introduced by coercion to integer range")
  expect_false(inherits(e, "C++Error"))
  options(old)
  expect_identical(aux_quant(H, 3), aux_quant(H))
})
