# Conditioning on any coordinates from a covariance matrix against the Gaussian formulas written
# with solve(); the coordinates' names through every function over the list; and the end of a
# loop over the observed count, where one coordinate is left.

# A Matern 3/2 or exponential kernel of range 2 on 60 points of [0, 10] or of [0, 10]^2.
kernel_covariance <- function(kernel, dimension, n = 60) {
  set.seed(dimension)
  points <- if (dimension == 1) matrix(seq(0, 10, length.out = n)) else matrix(runif(2 * n, 0, 10), n)
  d <- unname(as.matrix(dist(points))) / 2
  switch(kernel, matern = (1 + sqrt(3) * d) * exp(-sqrt(3) * d), exponential = exp(-d))
}

# Observed and predicted coordinates of 60: scattered at random and in no order, interleaved,
# and both in decreasing order.
index_sets <- function(pattern) {
  set.seed(7)
  switch(pattern,
         scattered = {
           predicted <- sample(60, 9)
           list(observed = sample(setdiff(1:60, predicted)), predicted = predicted)
         },
         interleaved = list(observed = seq(1, 59, by = 2), predicted = seq(2, 60, by = 2)),
         reversed = list(observed = 60:21, predicted = 20:1))
}

test_that("conditioning on any coordinates agrees with the formulas written with solve()", {
  cases <- expand.grid(kernel = c("matern", "exponential"), dimension = 1:2,
                       pattern = c("scattered", "interleaved", "reversed"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    label <- function(what) paste(cases$kernel[i], cases$dimension[i], cases$pattern[i], what)
    S <- kernel_covariance(cases$kernel[i], cases$dimension[i])
    sets <- index_sets(cases$pattern[i])
    O <- sets$observed
    P <- sets$predicted
    mu <- sin(1:60)
    set.seed(i)
    x <- matrix(rnorm(3 * 60), 3) %*% chol(S) + rep(mu, each = 3)
    given <- x[, O]
    k <- condmvnorm_cov(S, given, O, P, mean = mu, cov = TRUE)
    covariance <- S[P, P] - S[P, O] %*% solve(S[O, O], S[O, P])
    expect_equal(k$mean, t(mu[P] + S[P, O] %*% solve(S[O, O], t(given) - mu[O])),
                 tolerance = 1e-10, label = label("means"))
    expect_equal(k$cov, covariance, tolerance = 1e-10, label = label("covariance"))
    expect_equal(k$sd, sqrt(diag(covariance)), tolerance = 1e-10, label = label("sd"))
    expect_equal(condmvnorm_cov(S, given[2, ], O, P, mean = mu)$mean, k$mean[2, ],
                 tolerance = 1e-14, label = label("means of one vector"))
    # the list of the conditional distribution: draws and densities in the order of P
    set.seed(i)
    draws <- rmvnorm_aux(2, k$q, mean = k$mean[1, ])
    set.seed(i)
    expect_equal(draws, rep(k$mean[1, ], each = 2) +
                   matrix(rnorm(2 * length(P)), 2, byrow = TRUE) %*% chol(covariance),
                 tolerance = 1e-10, label = label("conditional draws"))
    expect_equal(dmvnorm_aux(draws, k$q, mean = k$mean[1, ], log = TRUE),
                 -(length(P) * log(2 * pi) + c(determinant(covariance)$modulus) +
                     mahalanobis(draws, k$mean[1, ], covariance)) / 2,
                 tolerance = 1e-10, label = label("conditional log-densities"))
  }
  # the predicted coordinates by default: all the others, in increasing order
  S <- kernel_covariance("matern", 1)
  expect_equal(condmvnorm_cov(S, 1:5, c(40, 3, 17, 60, 8)),
               condmvnorm_cov(S, 1:5, c(40, 3, 17, 60, 8), setdiff(1:60, c(40, 3, 17, 60, 8))))
})

test_that("a predicted point that repeats an observed one has sd 0 and no list", {
  # the second point is the first again: its conditional variance is 1 - 1 * 1 = 0 exactly
  k <- condmvnorm_cov(matrix(1, 2, 2), 0.5, 1)
  expect_identical(k$mean, 0.5)
  expect_identical(k$sd, 0)
  expect_null(k$q)
  x <- c(0, 1, 2, 1)
  k <- condmvnorm_cov(exp(-abs(outer(x, x, "-"))), c(0.5, -1, 2), 1:3, 4)
  expect_equal(k$mean, -1)
  expect_lt(k$sd, 1e-7)
})

test_that("the coordinates' names reach draws, densities, means and standard deviations", {
  S <- Harman23.cor$cov
  vars <- colnames(S)
  q <- aux_quant_cov(S)
  expect_identical(rownames(q[[1]]), vars)
  expect_null(names(aux_quant(solve(S))))                   # the list itself stays unnamed
  expect_null(dimnames(aux_quant(solve(S))[[1]]))
  set.seed(1)
  x <- rmvnorm_aux(3, q)
  expect_identical(colnames(x), vars)
  expect_silent(none <- rmvnorm_aux(0, q))
  expect_identical(dimnames(none), list(NULL, vars))
  rownames(x) <- c("a", "b", "c")
  expect_named(dmvnorm_aux(x, q), c("a", "b", "c"))
  expect_named(dmvnorm_aux(x[1, ], q), NULL)
  ahead <- condmvnorm_aux(q, x[, 1:5], cov = TRUE)
  expect_identical(dimnames(ahead$mean), list(c("a", "b", "c"), vars[6:8]))
  expect_named(ahead$sd, vars[6:8])
  expect_identical(dimnames(ahead$cov), list(vars[6:8], vars[6:8]))
  expect_identical(colnames(rmvnorm_aux(1, ahead$q)), vars[6:8])
  expect_named(condmvnorm_aux(q, x[1, 1:5])$mean, vars[6:8])
  # kriging by names or positions, in the caller's order
  k <- condmvnorm_cov(S, x[, c("weight", "height")], c("weight", "height"),
                      c("chest.width", "forearm"), cov = TRUE)
  expect_identical(k, condmvnorm_cov(S, x[, c(5, 1)], c(5, 1), c(8, 3), cov = TRUE))
  expect_identical(colnames(k$mean), c("chest.width", "forearm"))
  expect_identical(rownames(k$mean), c("a", "b", "c"))
  expect_named(k$sd, c("chest.width", "forearm"))
  expect_identical(colnames(rmvnorm_aux(2, k$q, mean = k$mean[1, ])), c("chest.width", "forearm"))
  expect_named(dmvnorm_aux(x[, c(8, 3)], k$q, mean = k$mean[1, ]), c("a", "b", "c"))
  # from `mean` when the model has no names
  named_mean <- setNames(1:8, LETTERS[1:8])
  expect_identical(colnames(rmvnorm_aux(1, aux_quant(solve(S)), mean = named_mean)), LETTERS[1:8])
  expect_named(condmvnorm_cov(unname(S), 1:2, 1:2, 3, mean = named_mean)$sd, "C")
  expect_null(colnames(rmvnorm_aux(1, aux_quant(solve(S)))))
  # names that are not the coordinates' are refused rather than read in the wrong order
  expect_error(dmvnorm_aux(x[, 8:1], q), "column names of `x` must be those")
  expect_error(condmvnorm_cov(S, x[1, c(1, 5)], c(5, 1)), "names of `given` must be those")
})

test_that("conditioning on all but the last coordinate leaves a list that draws and densities take", {
  S <- kernel_covariance("matern", 1, n = 6)
  q <- aux_quant_cov(S)
  set.seed(2)
  y <- c(rmvnorm_aux(1, q))
  # the chain of one-coordinate conditionals adds up to the log-density of the whole vector
  chain <- dnorm(y[1], 0, sqrt(S[1, 1]), log = TRUE)
  for (m in 1:5) {
    step <- condmvnorm_aux(q, y[1:m])
    first <- list(matrix(step$sd[1]), matrix(-2 * log(step$sd[1])))
    chain <- chain + dmvnorm_aux(y[m + 1], first, mean = step$mean[1], log = TRUE)
  }
  expect_equal(chain, dmvnorm_aux(y, q, log = TRUE), tolerance = 1e-12)
  last <- condmvnorm_aux(q, y[1:5])
  expect_identical(lengths(last$q), c(1L, 1L))
  expect_identical(dim(last$q[[1]]), c(1L, 1L))
  expect_equal(dmvnorm_aux(y[6], last$q, mean = last$mean, log = TRUE),
               dnorm(y[6], last$mean, last$sd, log = TRUE))
  set.seed(3)
  draw <- rmvnorm_aux(4, last$q, mean = last$mean)
  set.seed(3)
  expect_equal(draw, matrix(last$mean + last$sd * rnorm(4)))
  # the same from the covariance matrix, the last point predicted from the others
  k <- condmvnorm_cov(S, y[1:5], 1:5)
  expect_equal(k$mean, last$mean, tolerance = 1e-12)
  expect_equal(k$q, last$q, tolerance = 1e-12)
})

test_that("condmvnorm_cov() checks its arguments with plain messages", {
  S <- kernel_covariance("matern", 1, n = 6)
  asymmetric <- S
  asymmetric[1, 2] <- 2
  cases <- list(
    list(quote(condmvnorm_cov(S[, 1:5], 1, 1)), "square numeric matrix"),
    list(quote(condmvnorm_cov(replace(S, 3, NaN), 1, 1)), "finite entries"),
    list(quote(condmvnorm_cov(replace(S, 30, Inf), 1, 1)), "finite entries"),
    list(quote(condmvnorm_cov(asymmetric, 1, 1)), "must be symmetric"),
    list(quote(condmvnorm_cov(`[<-`(`[<-`(diag(c(1e14, 1, 1)), 2, 3, 0.5), 3, 2, 0.9), 1, 1)),
         "must be symmetric"),                # each pair on the scale of its own coordinates
    list(quote(condmvnorm_cov(S, 1, 0)), "`observed` must be distinct coordinates"),
    list(quote(condmvnorm_cov(S, 1:2, c(2, 2))), "`observed` must be distinct coordinates"),
    list(quote(condmvnorm_cov(S, 1, 1.5)), "positions in 1 to 6$"),
    list(quote(condmvnorm_cov(S, 1, "a")), "`observed` must be distinct"),
    list(quote(condmvnorm_cov(S, 1, 1, 7)), "`predicted` must be distinct coordinates"),
    list(quote(condmvnorm_cov(S, 1, 1, c(2, 1))), "none of them observed"),
    list(quote(condmvnorm_cov(S, 1:6, 1:6)), "at least one coordinate"),
    list(quote(condmvnorm_cov(S, 1:2, 1:3)), "`given` must be 3 numbers"),
    list(quote(condmvnorm_cov(S, c(1, NA), 1:2)), "`given` must be finite"),
    list(quote(condmvnorm_cov(S, 1, 1, mean = 1:2)), "one finite number or 6"),
    list(quote(condmvnorm_cov(S, 1, 1, cov = NA)), "`cov` must be TRUE or FALSE"),
    list(quote(condmvnorm_cov(matrix(c(1, 2, 0, 2, 1, 0, 0, 0, 1), 3), 1:2, c(2, 1))),
         "`S\\[observed, observed\\]` is not positive definite.*order 2")
  )
  for (case in cases) {
    error <- tryCatch(eval(case[[1]]), error = identity)
    expect_match(conditionMessage(error), case[[2]], label = deparse(case[[1]]))
    expect_identical(conditionCall(error), case[[1]], label = deparse(case[[1]]))
  }
  # an asymmetry of rounding on the pair's own scale passes
  S <- diag(c(1e14, 1, 1))
  S[2, 3] <- S[3, 2] <- 0.5
  expect_equal(condmvnorm_cov(`[<-`(S, 3, 2, 0.5 * (1 + 10 * .Machine$double.eps)), 1, 2)$sd,
               condmvnorm_cov(S, 1, 2)$sd)
})
