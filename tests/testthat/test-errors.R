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
