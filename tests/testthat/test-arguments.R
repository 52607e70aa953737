# Every check of the R functions' arguments, one table per function: each input that a check
# refuses (one for each part of its condition, and at its boundary), with the message it must
# give, word for word, and the user's call it must name; and beside each table the inputs at the same
# boundaries that pass. A check removed or widened lets one of the refused inputs through.

expect_refused <- function(cases) {
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    label <- deparse(case[[1]], width.cutoff = 500)
    expect_s3_class(e, "simpleError")
    if (!inherits(e, "error")) next
    expect_identical(conditionMessage(e), case[[2]], label = label)
    expect_identical(conditionCall(e), case[[1]], label = label)
  }
}
expect_accepted <- function(calls) {
  for (call in calls) expect_error(eval(call), NA, label = deparse(call, width.cutoff = 500))
}

eps <- .Machine$double.eps
q <- aux_quant_cov(Harman23.cor$cov) # 8 coordinates
last <- length(q)

test_that("aux_quant_cov() refuses every S its checks refuse", {
  square <- "`S` must be a square numeric matrix of order at least 2"
  symmetric <- "`S` must be symmetric: only its upper triangle is read"
  finite <- "`S` must have finite entries (no NA, NaN or Inf)"
  expect_refused(list(
    list(quote(aux_quant_cov(c(1, 0, 0, 1))), square),
    list(quote(aux_quant_cov(matrix("a", 2, 2))), square),
    list(quote(aux_quant_cov(matrix(TRUE, 2, 2))), square),
    list(quote(aux_quant_cov(matrix(1:6, 2))), square),
    list(quote(aux_quant_cov(matrix(1))), square),
    list(quote(aux_quant_cov(matrix(0, 0, 0))), square),
    list(quote(aux_quant_cov(diag(c(1, NA)))), finite),
    list(quote(aux_quant_cov(diag(c(1, NaN)))), finite),
    list(quote(aux_quant_cov(diag(c(1, Inf)))), finite),
    list(quote(aux_quant_cov(diag(c(-Inf, 1)))), finite),
    # the allowance is 100 eps of each pair's own scale, sqrt(S[i, i] S[j, j]), not of the
    # largest entry or the largest variance
    list(quote(aux_quant_cov(matrix(c(1, 3, 3 + 200 * eps, 1), 2))), symmetric),
    list(quote(aux_quant_cov(matrix(c(2, 0, 400 * eps, 2), 2))), symmetric),
    list(quote(aux_quant_cov(`[<-`(`[<-`(diag(c(1e14, 1, 1)), 2, 3, 0.5), 3, 2, 0.5 + 200 * eps))),
         symmetric),
    list(quote(aux_quant_cov(`[<-`(`[<-`(diag(3), 2, 3, 0.5), 3, 2, 0.9))), symmetric),
    list(quote(aux_quant_cov(matrix(c(1, 2, 2, 1), 2))),
         "`S` is not positive definite (its leading minor of order 2 is not positive)"),
    list(quote(aux_quant_cov(diag(c(1, 1, 0)))),
         "`S` is not positive definite (its leading minor of order 3 is not positive)")))
  # rounding asymmetry on the pair's own scale passes, and only the upper triangle is read
  S <- `[<-`(`[<-`(diag(c(1e14, 1, 1)), 2, 3, 0.5), 3, 2, 0.5)
  expect_identical(aux_quant_cov(`[<-`(S, 3, 2, 0.5 * (1 + 10 * eps))), aux_quant_cov(S))
  # variances of 1e6: an asymmetry of 4.7e-10, 4 eps of the entry, within the pair's allowance of
  # 2.2e-8 (but not within 100 eps)
  expect_accepted(list(quote(aux_quant_cov(matrix(c(2, 0, 100 * eps, 2), 2))),
                       quote(aux_quant_cov(matrix(c(1e6, 5e5 * (1 + 4 * eps), 5e5, 1e6), 2))),
                       quote(aux_quant_cov(matrix(1:4, 2) * 0 + diag(2))),
                       quote(aux_quant_cov(Matrix::Matrix(diag(2))))))
})

# The checks of `q` that rmvnorm_aux(), dmvnorm_aux() and condmvnorm_aux() share, each call
# with the q given.
list_cases <- function(call) {
  with_q <- function(value) {
    call[[which(vapply(as.list(call), identical, NA, quote(q)))]] <- value
    call
  }
  shape <- "`q` must be the list of aux_quant(H) or aux_quant_cov(S) of n coordinates"
  numbers <- paste0(shape, ": numbers, with n entries in q[[1]] and q[[n + 1]] and n - i in q[[i + 1]]")
  positive <- "the standard deviations q[[1]] must be finite and positive"
  follow <- paste("the log-determinants q[[n + 1]] do not follow from the standard deviations q[[1]]:",
                  "a list of aux_quant(H, k) with k < nrow(H) describes coordinate k given all the",
                  "others, not a model of k coordinates: use aux_quant(H) with k = nrow(H), or",
                  "aux_quant_cov(solve(H)[1:k, 1:k]) for the first k coordinates alone")
  # log det H moved by `times` the allowance, 1e-3 (1 + |log det H|)
  logdet <- function(times) replace(q, last, list(replace(q[[last]], 1, q[[last]][1] + times * 1e-3 * (1 + abs(q[[last]][1])))))
  list(
    list(with_q(c(q[[1]])), shape),
    list(with_q(q[1:2]), numbers),
    # the one-coordinate list, list(sd, log det), is the shortest
    list(with_q(list(1)), shape),
    list(with_q(list(1, 2, 3)), numbers),
    list(with_q(list(1, 2)), follow),
    list(with_q(list(matrix(0), matrix(Inf))), positive),
    list(with_q(replace(q, 2, list("a"))), numbers),
    list(with_q(q[-2]), numbers),
    list(with_q(replace(q, last, list(q[[last]][-1]))), numbers),
    list(with_q(replace(q, 1, list(replace(q[[1]], 3, 0)))), positive),
    list(with_q(replace(q, 1, list(-q[[1]]))), positive),
    list(with_q(replace(q, 1, list(replace(q[[1]], 3, Inf)))), positive),
    list(with_q(replace(q, 1, list(replace(q[[1]], 3, NA)))), positive),
    list(with_q(replace(q, 3, list(q[[3]] * NA))), "the coefficients q[[2]] to q[[n]] must be finite"),
    list(with_q(replace(q, last - 1, list(Inf))), "the coefficients q[[2]] to q[[n]] must be finite"),
    list(with_q(replace(q, last, list(replace(q[[last]], 2, NaN)))), follow),
    list(with_q(logdet(1.1)), follow),
    list(with_q(aux_quant(solve(Harman23.cor$cov), 4)), follow))
}

test_that("rmvnorm_aux() refuses every argument its checks refuse", {
  whole <- "`n` must be a single non-negative whole number"
  expect_refused(c(list(
    list(quote(rmvnorm_aux("2", q)), whole),
    list(quote(rmvnorm_aux(1:2, q)), whole),
    list(quote(rmvnorm_aux(numeric(0), q)), whole),
    list(quote(rmvnorm_aux(NA_real_, q)), whole),
    list(quote(rmvnorm_aux(Inf, q)), whole),
    list(quote(rmvnorm_aux(-1, q)), whole),
    list(quote(rmvnorm_aux(1.5, q)), whole),
    list(quote(rmvnorm_aux(2, q, mean = "a")), "`mean` must be one finite number or 8 of them"),
    list(quote(rmvnorm_aux(2, q, mean = 1:3)), "`mean` must be one finite number or 8 of them"),
    list(quote(rmvnorm_aux(2, q, mean = numeric(0))), "`mean` must be one finite number or 8 of them"),
    list(quote(rmvnorm_aux(2, q, mean = c(1:7, NA))), "`mean` must be one finite number or 8 of them"),
    list(quote(rmvnorm_aux(2, q, mean = Inf)), "`mean` must be one finite number or 8 of them")),
    list_cases(quote(rmvnorm_aux(2, q)))))
  expect_accepted(list(quote(rmvnorm_aux(0, q)), quote(rmvnorm_aux(2L, q, mean = 1:8)),
                       quote(rmvnorm_aux(1, replace(q, last, list(replace(q[[last]], 1, q[[last]][1] + 0.9e-3 * (1 + abs(q[[last]][1])))))))))
})

test_that("dmvnorm_aux() refuses every argument its checks refuse", {
  width <- "`x` must be 8 numbers or a matrix of 8 columns, one row per observation"
  finite <- "`x` must be finite (no NA, NaN or Inf)"
  log <- "`log` must be TRUE or FALSE"
  expect_refused(c(list(
    list(quote(dmvnorm_aux(as.character(1:8), q)), width),
    list(quote(dmvnorm_aux(1:7, q)), width),
    list(quote(dmvnorm_aux(1:9, q)), width),
    list(quote(dmvnorm_aux(matrix(0, 2, 7), q)), width),
    list(quote(dmvnorm_aux(matrix(0, 8, 2), q)), width),
    list(quote(dmvnorm_aux(c(1:7, NA), q)), finite),
    list(quote(dmvnorm_aux(c(1:7, NaN), q)), finite),
    list(quote(dmvnorm_aux(`[<-`(matrix(0, 2, 8), 2, 8, -Inf), q)), finite),
    list(quote(dmvnorm_aux(1:8, q, mean = 1:2)), "`mean` must be one finite number or 8 of them"),
    list(quote(dmvnorm_aux(1:8, q, log = NA)), log),
    list(quote(dmvnorm_aux(1:8, q, log = "yes")), log),
    list(quote(dmvnorm_aux(1:8, q, log = c(TRUE, FALSE))), log),
    list(quote(dmvnorm_aux(1:8, q, log = logical(0))), log)),
    list_cases(quote(dmvnorm_aux(1:8, q)))))
  expect_accepted(list(quote(dmvnorm_aux(matrix(0, 0, 8), q)), quote(dmvnorm_aux(1:8, q, log = TRUE))))
})

test_that("condmvnorm_aux() refuses every argument its checks refuse", {
  given <- "`given` must hold the values of coordinates 1 to m, with 1 <= m < 8"
  cov <- "`cov` must be TRUE or FALSE"
  expect_refused(c(list(
    list(quote(condmvnorm_aux(q, numeric(0))), given),
    list(quote(condmvnorm_aux(q, matrix(0, 2, 0))), given),
    list(quote(condmvnorm_aux(q, 1:8)), given),
    list(quote(condmvnorm_aux(q, matrix(0, 1, 9))), given),
    list(quote(condmvnorm_aux(q, c("1", "2"))), "`given` must be 2 numbers or a matrix of 2 columns, one row per observation"),
    list(quote(condmvnorm_aux(q, c(1, Inf))), "`given` must be finite (no NA, NaN or Inf)"),
    list(quote(condmvnorm_aux(q, matrix(c(1, NA), 1))), "`given` must be finite (no NA, NaN or Inf)"),
    list(quote(condmvnorm_aux(q, 1:2, mean = NA_real_)), "`mean` must be one finite number or 8 of them"),
    list(quote(condmvnorm_aux(q, 1:2, mean = 1:7)), "`mean` must be one finite number or 8 of them"),
    list(quote(condmvnorm_aux(q, 1:2, cov = NA)), cov),
    list(quote(condmvnorm_aux(q, 1:2, cov = 1)), cov),
    list(quote(condmvnorm_aux(q, 1:2, cov = c(TRUE, TRUE))), cov)),
    list_cases(quote(condmvnorm_aux(q, 1:2)))))
  expect_accepted(list(quote(condmvnorm_aux(q, 1)), quote(condmvnorm_aux(q, 1:7, cov = TRUE)),
                       quote(condmvnorm_aux(q, matrix(0, 3, 7)))))
})

test_that("aux_quant() refuses the Matrix objects its dense copies are refused for, alike", {
  skip_if_not_installed("Matrix")
  ending <- function(H, k) {
    seen <- console_of(aux_quant(H, k))
    list(class(seen$condition), conditionMessage(seen$condition), seen$stdout)
  }
  not_square <- Matrix::sparseMatrix(i = 1:2, j = 1:2, x = c(1, 1), dims = c(2, 3))
  cases <- list(list(not_square, 2), list(methods::as(not_square, "TsparseMatrix"), 2),
                list(Matrix::Matrix(matrix(1, 2, 3)), 2), list(methods::as(not_square != 0, "nMatrix"), 2),
                list(Matrix::Diagonal(3), 4), list(Matrix::Diagonal(3, c(1, 0, 1)), 3),
                list(Matrix::Matrix(diag(3) != 0), 1))
  for (case in cases) {
    expect_identical(ending(case[[1]], case[[2]]), ending(as.matrix(case[[1]]), case[[2]]),
                     label = paste(class(case[[1]]), "k =", case[[2]]))
  }
})
