# Runs the test suite against the installed package and ends with "N passed, N failed".
Sys.setenv(NOT_CRAN = "true") # the slower checks in child processes run here, not on CRAN
library(testthat)
library(Tesrin)
results <- as.data.frame(test_dir("tests/testthat", reporter = "summary", stop_on_failure = FALSE,
                                  load_package = "none"))
failed <- sum(results$failed) + sum(results$error)
cat(sprintf("\n%d passed, %d failed\n", sum(results$passed), failed))
quit(status = if (failed > 0) 1 else 0)
