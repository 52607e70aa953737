# Every failure of aux_quant(): label, H, k, first class, message, and whether the message
# is printed on the output stream first.
not_square <- "inv_sympd(): given matrix must be square sized"
not_pd <- "inv_sympd(): matrix is singular or not positive definite"
out_of_bounds <- "Mat::operator(): index out of bounds"
singular <- "matrix multiplication: inverse of singular matrix; suggest to use solve() instead"
single <- "expecting a single value"
incompatible <- "not compatible with requested type"

error_cases <- list(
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
  list("NA on the diagonal", diag(c(1, NA, 1)), 3, "std::runtime_error", not_pd, TRUE),
  list("NaN in a large lower triangle", `[<-`(diag(100), 90, 3, NaN), 100, "std::runtime_error", not_pd, TRUE),
  list("NaN wins over k", matrix(c(1, NaN, 0, 1), 2), 0, "std::runtime_error", not_pd, TRUE),
  list("not square wins over NaN", matrix(NaN, 2, 3), 2, "std::logic_error", not_square, TRUE),
  list("-Inf on the diagonal", diag(c(1, 1, -Inf)), 3, "std::runtime_error", not_pd, TRUE),
  list("Inf below the diagonal", `[<-`(diag(4), 4, 1, Inf), 4, "std::runtime_error", not_pd, TRUE),
  list("-Inf below an infinite diagonal", `[<-`(diag(c(Inf, 1, 1)), 3, 1, -Inf), 3, "std::runtime_error", not_pd, TRUE),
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

