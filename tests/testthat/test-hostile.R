test_that("generated hostile arguments end in a list or one of the module's errors", {
  set.seed(101)
  first <- vapply(1:200, function(i) hostile_call(), "")
  before <- sum(gc()[, 1]) # a leak would grow with the second half of the calls
  outcomes <- c(first, vapply(1:200, function(i) hostile_call(), ""))
  expect_true("list" %in% outcomes)
  expect_true(all(c("Rcpp::not_a_matrix", "Rcpp::not_compatible", "std::logic_error",
                    "std::runtime_error") %in% outcomes))
  expect_lt(sum(gc()[, 1]) - before, 50000)
})
