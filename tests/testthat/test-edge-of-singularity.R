# Structured matrices at the edge of singularity (helper-families.R), whose pivots in one order
# hide their conditioning, against the block route and the 256-bit reference. The release
# check tools/edge-of-singularity.R draws thousands of them; these are a few of each family.

# `bound`: the error ratio each case is held to, 10 but where the conditional standard
# deviations are known to lose more: the factor routes take them from the reversed Cholesky
# pivots, whose cancellation grows with H(i,i) cond_var(i), where the block route's Schur
# complements of S lose with S(i,i) / cond_var(i); on graded L D L' factors near the singular
# threshold the first is the larger.
edge_cases <- read.table(header = TRUE, text = "
  family            n   parameter  seed    reversed  asymmetry    bound
  autoregression    27  2          1       FALSE     none         10
  autoregression    29  2          1       FALSE     beyond       10
  autoregression    30  2          1       FALSE     allowance    10
  autoregression    26  2.32       41325   FALSE     none         10
  autoregression    40  1.6        1       FALSE     eigenvector  10
  autoregression    30  2          1       TRUE      allowance    10
  autoregression    25  2.58       992312  FALSE     allowance    10
  autoregression    11  1.87       634829  FALSE     eigenvector  10
  autoregression    15  1.2        841567  FALSE     allowance    10
  autoregression    12  1.1        3       TRUE      none         10
  kahan_crossprod   22  0.615      390847  TRUE      none         10
  kahan_crossprod   30  0.6        2       FALSE     beyond       10
  kahan_crossprod   11  0.497      208099  TRUE      eigenvector  10
  kahan_crossprod   11  0.424      267474  FALSE     allowance    10
  kahan_tcrossprod  35  0.536      339461  FALSE     none         10
  kahan_tcrossprod  42  0.914      366901  FALSE     eigenvector  10
  kahan_tcrossprod  12  1.2        5       FALSE     allowance    10
  kahan_tcrossprod  20  0.333      918634  FALSE     eigenvector  10
  graded_ldl        30  1e-18      4       FALSE     none         10
  graded_ldl        8   1.24e-12   102031  TRUE      allowance    10
  graded_ldl        14  1e-6       6       FALSE     eigenvector  20
  graded_ldl        19  7.89e-11   497848  FALSE     none         20
  overflow_pair     3   300        1       FALSE     none         10
  overflow_pair     20  300        2       FALSE     none         10
  overflow_pair     40  300        3       FALSE     allowance    10
  overflow_pair     12  80         7       TRUE      none         10
  unit_triangular   42  2.35       340342  FALSE     allowance    10
  unit_triangular   37  2.16       477931  FALSE     beyond       10
  unit_triangular   16  1.03       163749  FALSE     eigenvector  10
  unit_triangular   20  0.5        8       TRUE      none         10
  rise_and_fall     35  2.71       814354  FALSE     beyond       10
  rise_and_fall     41  3          594452  TRUE      none         10
  rise_and_fall     12  2.33       728494  FALSE     eigenvector  10
  rise_and_fall     15  1.5        9       TRUE      allowance    10
")

# How each case ends on both routes, computed once for both tests.
edge_ends <- local({
  ends <- NULL
  function() {
    if (is.null(ends)) {
      by_blocks <- block_route()
      ends <<- lapply(seq_len(nrow(edge_cases)), function(i) {
        case <- as.list(edge_cases[i, names(edge_cases) != "bound"])
        H <- do.call(family_case, case)
        list(label = do.call(case_label, case), case = case, H = H,
             package = call_end(aux_quant, H), blocks = call_end(by_blocks, H))
      })
    }
    ends
  }
})

test_that("calls at the edge of singularity end as the block route ends", {
  for (e in edge_ends()) {
    expect_identical(e$package[-1], e$blocks[-1], info = e$label)
    must <- known_end(e$case)
    if (!is.null(must)) {
      expect_identical(e$package[-1], must, info = e$label)
      expect_identical(e$blocks[-1], must, info = e$label)
    }
  }
})

test_that("lists at the edge of singularity are within their bound of the block route's error", {
  skip_if_not_installed("Rmpfr")
  floor <- 32 * .Machine$double.eps # a block route exact by luck
  for (e in edge_ends()) {
    if (e$case$n > 25 || e$package$verdict != "list" || e$blocks$verdict != "list") next
    # NaN where the lower triangle is positive definite to rounding only
    reference <- suppressWarnings(mp_aux_quant(e$H))
    ratios <- error_ratios(e$package$value, e$blocks$value, reference, floor)
    bound <- edge_cases$bound[match(e$label, vapply(edge_ends(), `[[`, "", "label"))]
    expect_true(all(ratios <= bound),
                label = sprintf("%s: error ratios %s", e$label,
                                paste(names(ratios), signif(ratios, 3), collapse = ", ")))
  }
})

# Matrices that an estimate of ||H_s^-1|| calls well-conditioned: a null direction orthogonal to
# every probe of LAPACK's estimator (e / n, sign vectors, unit vectors, the alternating vector),
# in a dense H and inside a band; and scalings into the subnormal range, where the forward
# factorisation fails although the reversed one succeeds. The decisions rest on bounds, so these
# end as the block route ends.
fooling_cases <- list(
  "exactly singular, the null direction missed by the probes" = matrix(c(
     0.75, -0.25, 0,  0,  1.25,  1.25,
    -0.25,  0.75, 0,  0,  1.25,  1.25,
     0,     0,    9,  0,  0,     0,
     0,     0,    0, 25,  0,     0,
     1.25,  1.25, 0,  0, 18.75, -6.25,
     1.25,  1.25, 0,  0, -6.25, 18.75), 6, byrow = TRUE),
  "the same inside a band" = local({
    b <- (diag(4) - tcrossprod(c(1, 1, -1, -1)) / 4) * outer(c(3, 5, 10, 5), c(3, 5, 10, 5))
    H <- diag(52)
    H[22:25, 22:25] <- b
    H
  }),
  "the same, nearly singular, with an asymmetry under the allowance" = local({
    b <- (diag(4) - tcrossprod(c(1, 1, -1, -1)) / 4 + diag(1e-9, 4)) *
      outer(c(3, 5, 10, 5), c(3, 5, 10, 5))
    H <- diag(c(2, 3, 5, 7, 11, 13))
    H[2:5, 2:5] <- b
    H[2, 5] <- H[2, 5] * (1 + 2^-50)
    H
  }),
  "positive definite, scaled into the subnormal range" = matrix(c(781, -88, -88, 10), 2) * 2^-1074,
  "a subnormal coordinate in an identity" = local({
    H <- diag(30)
    H[30, 30] <- 1e-316
    H[1, 30] <- H[30, 1] <- sqrt(1 - 1e-12) * 1e-158
    H
  }),
  # at n = 1000 a correlation of 1 - 5e-13 is within what the order of n alone lets the
  # forward factorisation lose: outside the normal range, the pass-by-pass route decides
  "the same at n = 1000" = local({
    H <- diag(1000)
    H[1000, 1000] <- 1e-316
    H[1, 1000] <- H[1000, 1] <- sqrt(1 - 1e-12) * 1e-158
    H
  }),
  "correlations scaled to 1e-300" = cov2cor(crossprod(matrix(c(1, 2, 0, 1, 1, 3, 2, 0, 1), 3))) * 1e-300
)

test_that("calls that an estimate would misjudge end as the block route ends", {
  by_blocks <- block_route()
  for (label in names(fooling_cases)) {
    H <- fooling_cases[[label]]
    package <- call_end(aux_quant, H)
    blocks <- call_end(by_blocks, H)
    expect_identical(package[-1], blocks[-1], info = label)
  }
})
