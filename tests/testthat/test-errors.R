not_square <- "inv_sympd(): given matrix must be square sized"
not_pd <- "inv_sympd(): matrix is singular or not positive definite"
out_of_bounds <- "Mat::operator(): index out of bounds"
singular <- "matrix multiplication: inverse of singular matrix; suggest to use solve() instead"
single <- "expecting a single value"
incompatible <- "not compatible with requested type"

error_cases <- list(
  # label, H, k, first class, message, printed on the output stream
  list("k of length 2", diag(3), 1:2, "Rcpp::not_compatible", single, FALSE),
  list("k of length 0", diag(3), integer(), "Rcpp::not_compatible", single, FALSE),
  list("k NULL", diag(3), NULL, "Rcpp::not_compatible", single, FALSE),
  list("k character", diag(3), "3", "Rcpp::not_compatible", incompatible, FALSE),
  list("k a list", diag(3), list(3), "Rcpp::not_compatible", incompatible, FALSE),
  list("k before H", "not a matrix", "3", "Rcpp::not_compatible", incompatible, FALSE),
  list("H a vector", 1:4, 2, "Rcpp::not_a_matrix", "not a matrix", FALSE),
  list("H a data frame", data.frame(a = 1:2, b = 3:4), 2, "Rcpp::not_a_matrix", "not a matrix", FALSE),
  list("H a 3-d array", array(1, c(2, 2, 2)), 2, "Rcpp::not_a_matrix", "not a matrix", FALSE),
  list("H a 1-d array", array(1, 4), 2, "Rcpp::not_a_matrix", "not a matrix", FALSE),
  list("H character", matrix("1", 2, 2), 2, "Rcpp::not_compatible", incompatible, FALSE),
  list("H a list matrix", matrix(list(1, 2, 3, 4), 2), 2, "Rcpp::not_compatible", incompatible, FALSE),
  list("H not square", matrix(1, 2, 3), 2, "std::logic_error", not_square, TRUE),
  list("not square wins over k = 0", matrix(1, 3, 2), 0, "std::logic_error", not_square, TRUE),
  list("not positive definite", rbind(c(1, 2), c(2, 1)), 2, "std::runtime_error", not_pd, TRUE),
  list("not positive definite wins over k", rbind(c(1, 2), c(2, 1)), 0, "std::runtime_error", not_pd, TRUE),
  list("semidefinite", matrix(1, 3, 3), 3, "std::runtime_error", not_pd, TRUE),
  list("NaN in the lower triangle", matrix(c(1, NaN, 0, 1), 2), 2, "std::runtime_error", not_pd, TRUE),
  list("k = 0", diag(3), 0, "std::logic_error", out_of_bounds, TRUE),
  list("k = 1", diag(3), 1, "std::logic_error", out_of_bounds, TRUE),
  list("k > n", diag(3), 4, "std::logic_error", out_of_bounds, TRUE),
  list("k huge", diag(3), .Machine$integer.max, "std::logic_error", out_of_bounds, TRUE),
  list("k huge minus one", diag(3), 2147483646L, "std::logic_error", out_of_bounds, TRUE),
  list("empty H", matrix(0, 0, 0), 1, "std::logic_error", out_of_bounds, TRUE),
  list("empty H, k = 0", matrix(0, 0, 0), 0, "std::logic_error", out_of_bounds, TRUE),
  list("k > n wins over a singular block", rbind(c(2, 0, 0), c(1, 2, 4), c(1, 1, 2)), 4,
       "std::logic_error", out_of_bounds, TRUE),
  list("singular trailing block", rbind(c(2, 0, 0), c(1, 2, 4), c(1, 1, 2)), 3,
       "std::runtime_error", singular, TRUE),
  list("negative k", diag(3), -1, "std::invalid_argument", "k must not be negative, but is -1", FALSE),
  list("very negative k", diag(3), -.Machine$integer.max, "std::invalid_argument",
       "k must not be negative, but is -2147483647", FALSE),
  list("NA k", diag(3), NA, "std::invalid_argument", "k must not be negative or NA, but is NA", FALSE),
  list("k -3.9 truncates to -3", diag(3), -3.9, "std::invalid_argument",
       "k must not be negative, but is -3", FALSE)
)

test_that("every failure raises its class and message, and prints its line on the output stream only", {
  for (case in error_cases) {
    label <- case[[1]]
    seen <- console_of(suppressWarnings(aux_quant(case[[2]], case[[3]])))
    condition <- seen$condition
    expect_s3_class(condition, "error")
    expect_identical(class(condition), c(case[[4]], "C++Error", "error", "condition"), label = label)
    expect_identical(conditionMessage(condition), case[[5]], label = label)
    line <- if (case[[6]]) paste0("\nerror: ", case[[5]], "\n") else ""
    expect_identical(seen$stdout, line, label = label)
    expect_identical(seen$stderr, "", label = label)
  }
})

test_that("the condition records the calling R function, names its elements and carries no trace", {
  caller <- function(M) aux_quant(M, 2)
  condition <- console_of(caller(rbind(c(1, 2), c(2, 1))))$condition
  expect_identical(names(condition), c("message", "call", "cppstack"))
  expect_identical(condition$call, quote(aux_quant(M, 2)))
  expect_identical(conditionCall(condition), quote(aux_quant(M, 2)))
  expect_null(condition$cppstack)
  expect_type(condition$message, "character")

  # R prints it as an error in that call
  shown <- console_of(try(caller(diag(2)[, 1, drop = FALSE])))
  expect_match(shown$stderr, "Error in aux_quant(M, 2) : inv_sympd(): given matrix must be square sized",
               fixed = TRUE)
})

test_that("failures can be caught by class: error, C++Error or the C++ type", {
  quietly <- function(expr) {
    capture.output(value <- expr)
    value
  }
  for (class in c("error", "C++Error", "Rcpp::not_a_matrix", "condition")) {
    handlers <- list(function(e) conditionMessage(e))
    names(handlers) <- class
    got <- do.call(tryCatch, c(list(quote(aux_quant(1:3))), handlers))
    expect_identical(got, "not a matrix")
  }
  got <- tryCatch(quietly(aux_quant(diag(3), 5)), "std::logic_error" = function(e) "caught by type")
  expect_identical(got, "caught by type")
})

test_that("the same failures come through .Call directly", {
  seen <- console_of(.Call("Tesrin_aux_quant", diag(3), 1L, PACKAGE = "Tesrin"))
  expect_identical(class(seen$condition), c("std::logic_error", "C++Error", "error", "condition"))
  expect_identical(seen$stdout, paste0("\nerror: ", out_of_bounds, "\n"))
  f <- function() .Call("Tesrin_aux_quant", 1:3, 2L, PACKAGE = "Tesrin")
  expect_identical(console_of(f())$condition$call, quote(f()))
  expect_identical(.Call("Tesrin_aux_quant", diag(2), 2L, PACKAGE = "Tesrin"), aux_quant(diag(2), 2))
})
