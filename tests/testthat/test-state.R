# A precision matrix whose lower triangle is positive definite but whose last 2 x 2 trailing
# block, as stored, is singular: the call fails in its last pass, with the list nearly full.
late_failure <- function(n) {
  H <- random_precision(n)
  H[n - 1, n] <- H[n - 1, n - 1] * H[n, n] / H[n, n - 1]
  H
}

cells_in_use <- function() sum(gc()[, 1])

test_that("a late failure is the singular-block error", {
  seen <- console_of(aux_quant(late_failure(12)))
  expect_identical(conditionMessage(seen$condition),
                   "matrix multiplication: inverse of singular matrix; suggest to use solve() instead")
})

test_that("no R object outlives a call, failed or not", {
  H <- late_failure(80)
  good <- random_precision(80)
  for (i in 1:3) { # warm up
    console_of(aux_quant(H))
    aux_quant(good)
  }
  before <- cells_in_use()
  for (i in 1:50) {
    console_of(aux_quant(H))
    console_of(aux_quant(good, -i))
    console_of(aux_quant(good, 81))
    aux_quant(good)
  }
  # each leaked list would hold about 3300 doubles
  expect_lt(cells_in_use() - before, 20000)
})

test_that("the random-number scope is left after every call, failed or not", {
  late <- late_failure(5)
  calls <- list(quote(aux_quant(diag(2), 2)), quote(aux_quant(diag(2), 1)), quote(aux_quant(1:2)),
                quote(aux_quant(diag(2), -1)), quote(aux_quant(late)))
  for (call in calls) {
    # leaving the scope saves R's generator state, which creates .Random.seed
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    console_of(eval(call))
    expect_true(exists(".Random.seed", envir = globalenv()), label = deparse(call))
  }

  # no call moves the generator, and a later call still saves its state
  set.seed(7)
  state <- .Random.seed
  for (call in calls) console_of(eval(call))
  expect_identical(.Random.seed, state)
  expect_identical(runif(1), {set.seed(7); runif(1)})
})

test_that("negative and enormous k fail cleanly, allocating nothing sized by k", {
  H <- random_precision(4)
  for (k in list(-1L, -2L, NA_integer_, -.Machine$integer.max, 2147483646L, .Machine$integer.max)) {
    seen <- console_of(aux_quant(H, k))
    expect_s3_class(seen$condition, "C++Error")
  }
  expect_aux_equal(aux_quant(H, 4), reference_aux_quant(H, 4))
})

test_that("the list the factor route set up is released before the block route makes its own", {
  # symmetric, so that the factor is made in the copy's storage behind the list's middle slots,
  # and singular to working precision, so that the block route then serves the call. Under
  # gctorture every allocation collects first, so R's peak is that of the objects alive at once
  H <- conditioned_precision(100, 3e14)
  expect_identical(Tesrin:::aux_quant_plan(H)$route, "block")
  invisible(gc(reset = TRUE))
  before <- gc()["Vcells", "used"]
  gctorture(TRUE)
  q <- aux_quant(H)
  gctorture(FALSE)
  peak <- gc()["Vcells", "max used"] - before
  expect_lt(peak, 1.6 * sum(lengths(q))) # two lists alive at once would be twice it
})
