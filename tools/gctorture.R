# Runs one success and each kind of failure with gctorture(TRUE): every allocation collects
# garbage, so an unprotected R object shows up as a crash or a wrong result.
#   R_LIBS=.lib Rscript tools/gctorture.R
library(Tesrin)
H <- matrix(c(4, 2, 1, 2, 3, 0.5, 1, 0.5, 2), 3)
expected <- aux_quant(H)
singular <- rbind(c(2, 0, 0), c(1, 2, 4), c(1, 1, 2))
banded <- diag(2, 32) # bandwidth 1 <= 32 / 16: the banded route
banded[cbind(2:32, 1:31)] <- banded[cbind(1:31, 2:32)] <- -0.5
expected_banded <- aux_quant(banded)
cases <- list(
  list(quote(aux_quant(H)), NULL),
  list(quote(aux_quant(H, 2.0)), NULL),
  list(quote(aux_quant(banded)), NULL),
  list(quote(aux_quant(matrix(as.integer(H * 2), 3))), NULL),
  list(quote(aux_quant(H, 1:2)), "Rcpp::not_compatible"),
  list(quote(aux_quant(H, "3")), "Rcpp::not_compatible"),
  list(quote(aux_quant(1:3)), "Rcpp::not_a_matrix"),
  list(quote(aux_quant(matrix("a", 2, 2))), "Rcpp::not_compatible"),
  list(quote(aux_quant(matrix(1, 2, 3))), "std::logic_error"),
  list(quote(aux_quant(rbind(c(1, 2), c(2, 1)))), "std::runtime_error"),
  list(quote(aux_quant(H, 4)), "std::logic_error"),
  list(quote(aux_quant(H, 1)), "std::logic_error"),
  list(quote(aux_quant(singular)), "std::runtime_error"),
  list(quote(aux_quant(H, -2)), "std::invalid_argument")
)
sink(tempfile()) # the console lines of the failures
results <- list()
gctorture(TRUE)
for (case in cases) {
  results[[length(results) + 1]] <- tryCatch(eval(case[[1]]), error = identity)
}
gctorture(FALSE)
sink()
bad <- 0
for (i in seq_along(cases)) {
  got <- results[[i]]
  want <- cases[[i]][[2]]
  ok <- if (is.null(want)) is.list(got) && !inherits(got, "condition") && length(got) >= 3
        else inherits(got, "condition") && identical(class(got)[1], want) &&
             identical(names(got), c("message", "call", "cppstack"))
  if (i == 1) ok <- ok && identical(got, expected)
  if (identical(cases[[i]][[1]], quote(aux_quant(banded)))) {
    ok <- ok && identical(got, expected_banded)
  }
  cat(sprintf("%-50s %s\n", deparse(cases[[i]][[1]]), if (ok) "ok" else "WRONG"))
  bad <- bad + !ok
}
cat(sprintf("\n%d passed, %d failed\n", length(cases) - bad, bad))
quit(status = if (bad) 1 else 0)
