# The factor object's errors: plain R errors that name the user's call and say what is wrong.

test_that("the factor object's errors name the call and say what is wrong", {
  n <- 10
  tridiagonal <- diag(2, n)
  tridiagonal[abs(row(tridiagonal) - col(tridiagonal)) == 1] <- -1
  failing <- tridiagonal
  failing[6, 6] <- 0.5 # H[6:10, 6:10] is not positive definite, H[7:10, 7:10] is
  first_failing <- max(which(vapply(seq_len(n), function(i) {
    min(eigen(failing[i:n, i:n, drop = FALSE], symmetric = TRUE, only.values = TRUE)$values) <= 0
  }, NA)))
  expect_identical(first_failing, 6L)
  sparse_failing <- Matrix::Matrix(failing, sparse = TRUE)
  with_na <- Matrix::Matrix(tridiagonal, sparse = TRUE)
  with_na[3, 3] <- NA
  asymmetric <- methods::as(Matrix::Matrix(tridiagonal, sparse = TRUE), "generalMatrix")
  asymmetric[1, 2] <- -0.5
  # the dsCMatrix of the lower triangle of the tridiagonal H with H[i, j] = value
  symmetric_with <- function(i, j, value) {
    Matrix::forceSymmetric(Matrix::Matrix(`[<-`(tridiagonal, i, j, value), sparse = TRUE), "L")
  }
  f <- aux_factor(Matrix::Matrix(tridiagonal, sparse = TRUE))
  x <- rep(0, n)
  cases <- list(
    list(quote(aux_factor(matrix(1, 2, 3))), "must be a square matrix with at least one row, not 2 x 3"),
    list(quote(aux_factor(Matrix::sparseMatrix(1:2, 1:2, x = 1, dims = c(2, 3)))), "not 2 x 3"),
    list(quote(aux_factor("a")), "must be a numeric matrix"),
    list(quote(aux_factor(matrix("1", 2, 2))), "must be a numeric matrix"),
    list(quote(aux_factor(with_na)), "`H` must be finite \\(no NA, NaN or Inf\\)"),
    list(quote(aux_factor(`[<-`(tridiagonal, 2, 2, NaN))), "`H` must be finite"),
    list(quote(aux_factor(`[<-`(tridiagonal, 5, 4, Inf))), "`H` must be finite"),
    list(quote(aux_factor(symmetric_with(4, 4, Inf))), "`H` must be finite"),
    list(quote(aux_factor(symmetric_with(5, 4, Inf))), "`H` must be finite"),
    list(quote(aux_factor(symmetric_with(5, 4, -Inf), "fill-reducing")), "`H` must be finite"),
    list(quote(aux_factor(symmetric_with(10, 1, NaN), "fill-reducing")), "`H` must be finite"),
    list(quote(aux_factor(symmetric_with(10, 10, NA))), "`H` must be finite"),
    list(quote(aux_factor(asymmetric)), "`H` must be symmetric"),
    list(quote(aux_factor(`[<-`(tridiagonal, 1, 3, 0.1))), "`H` must be symmetric"),
    list(quote(aux_factor(sparse_failing)),
         paste0("not positive definite: its trailing block H\\[i:n, i:n\\] from coordinate i = ", first_failing)),
    list(quote(aux_factor(failing)), paste0("from coordinate i = ", first_failing, " is not")),
    list(quote(aux_factor(sparse_failing, order = "fill-reducing")),
         "not positive definite: the factorisation in the fill-reducing order stops at coordinate [0-9]+$"),
    list(quote(aux_factor(-Matrix::Diagonal(3, 1) + 0 * Matrix::Matrix(diag(3), sparse = TRUE))),
         "from coordinate i = 3 is not"),
    list(quote(aux_factor(tridiagonal, order = "banded")), "`order` must be \"natural\" or \"fill-reducing\""),
    list(quote(rmvnorm_aux(-1, f)), "`n` must be a single non-negative whole number"),
    list(quote(rmvnorm_aux(2, f, mean = 1:3)), "`mean` must be one finite number or 10 of them"),
    list(quote(dmvnorm_aux(rep(0, 9), f)), "`x` must be 10 numbers or a matrix of 10 columns"),
    list(quote(dmvnorm_aux(matrix(0, 2, 11), f)), "`x` must be 10 numbers"),
    list(quote(dmvnorm_aux(`[<-`(x, 4, NA), f)), "`x` must be finite \\(no NA, NaN or Inf\\)"),
    list(quote(dmvnorm_aux(`[<-`(x, 4, Inf), f)), "`x` must be finite"),
    list(quote(dmvnorm_aux(x, f, log = NA)), "`log` must be TRUE or FALSE"),
    # x is checked first, as the list's function checks it
    list(quote(dmvnorm_aux(`[<-`(x, 4, NA), f, mean = "a", log = NA)), "`x` must be finite"),
    list(quote(condmvnorm_aux(f, rep(0, 10))), "coordinates 1 to m, with 1 <= m < 10"),
    list(quote(condmvnorm_aux(f, c(1, NaN))), "`given` must be finite"),
    list(quote(condmvnorm_aux(f, 1, cov = "yes")), "`cov` must be TRUE or FALSE"),
    list(quote(condmvnorm_set(f, 1:2, c(3, 11))), "`observed` must be coordinates from 1 to 10, not 11"),
    list(quote(condmvnorm_set(f, 1:2, c(0, 3))), "not 0"),
    list(quote(condmvnorm_set(f, 1:3, c(3, 5, 3))), "must not repeat a coordinate, but holds 3 twice"),
    list(quote(condmvnorm_set(f, 1, 2.5)), "`observed` must be from 1 to 9 whole numbers"),
    list(quote(condmvnorm_set(f, numeric(), integer())), "from 1 to 9 whole numbers"),
    list(quote(condmvnorm_set(f, x, 1:10)), "from 1 to 9 whole numbers"),
    list(quote(condmvnorm_set(f, 1:3, 1:2)), "`given` must be 2 numbers or a matrix of 2 columns"),
    list(quote(condmvnorm_set(list(), 1, 1)), "`f` must be a factor object of aux_factor\\(\\)"),
    list(quote(aux_variances(aux_quant(diag(3)))), "`f` must be a factor object"),
    list(quote(aux_selected_cov(diag(3))), "`f` must be a factor object"),
    list(quote(f[[0]]), "the element must be a single whole number from 1 to 11"),
    list(quote(f[[12]]), "from 1 to 11"),
    list(quote(f[[1.5]]), "from 1 to 11"),
    list(quote(f[["a"]]), "from 1 to 11"))
  for (case in cases) {
    label <- deparse(case[[1]])
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "simpleError")
    expect_match(conditionMessage(e), case[[2]], info = label)
    expect_identical(deparse(conditionCall(e)), label, info = label)
  }
})
