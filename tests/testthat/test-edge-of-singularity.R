# Structured matrices at the edge of singularity (helper-families.R), whose pivots in one order
# hide their conditioning, against the block route and the 256-bit reference. The release
# check tools/edge-of-singularity.R draws thousands of them; these are a few of each family.

edge_cases <- read.table(header = TRUE, text = "
  family            n   parameter  seed    reversed  asymmetry
  autoregression    27  2          1       FALSE     none
  autoregression    29  2          1       FALSE     beyond
  autoregression    30  2          1       FALSE     allowance
  autoregression    26  2.32       41325   FALSE     none
  autoregression    40  1.6        1       FALSE     eigenvector
  autoregression    30  2          1       TRUE      allowance
  autoregression    25  2.58       992312  FALSE     allowance
  autoregression    11  1.87       634829  FALSE     eigenvector
  autoregression    15  1.2        841567  FALSE     allowance
  autoregression    12  1.1        3       TRUE      none
  kahan_crossprod   22  0.615      390847  TRUE      none
  kahan_crossprod   30  0.6        2       FALSE     beyond
  kahan_crossprod   11  0.497      208099  TRUE      eigenvector
  kahan_crossprod   11  0.424      267474  FALSE     allowance
  kahan_tcrossprod  35  0.536      339461  FALSE     none
  kahan_tcrossprod  42  0.914      366901  FALSE     eigenvector
  kahan_tcrossprod  12  1.2        5       FALSE     allowance
  kahan_tcrossprod  20  0.333      918634  FALSE     eigenvector
  graded_ldl        30  1e-18      4       FALSE     none
  graded_ldl        8   1.24e-12   102031  TRUE      allowance
  graded_ldl        14  1e-6       6       FALSE     eigenvector
  graded_ldl        19  7.89e-11   497848  FALSE     none
  overflow_pair     3   300        1       FALSE     none
  overflow_pair     20  300        2       FALSE     none
  overflow_pair     40  300        3       FALSE     allowance
  overflow_pair     12  80         7       TRUE      none
  unit_triangular   42  2.35       340342  FALSE     allowance
  unit_triangular   37  2.16       477931  FALSE     beyond
  unit_triangular   16  1.03       163749  FALSE     eigenvector
  unit_triangular   20  0.5        8       TRUE      none
  rise_and_fall     35  2.71       814354  FALSE     beyond
  rise_and_fall     41  3          594452  TRUE      none
  rise_and_fall     12  2.33       728494  FALSE     eigenvector
  rise_and_fall     15  1.5        9       TRUE      allowance
")

# How each case ends on both routes, computed once for both tests.
edge_ends <- local({
  ends <- NULL
  function() {
    if (is.null(ends)) {
      by_blocks <- block_route()
      ends <<- lapply(seq_len(nrow(edge_cases)), function(i) {
        case <- as.list(edge_cases[i, ])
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

test_that("lists at the edge of singularity are within 10 times the block route's error", {
  skip_if_not_installed("Rmpfr")
  floor <- 32 * .Machine$double.eps # a block route exact by luck
  for (e in edge_ends()) {
    if (e$case$n > 25 || e$package$verdict != "list" || e$blocks$verdict != "list") next
    # NaN where the lower triangle is positive definite to rounding only
    reference <- suppressWarnings(mp_aux_quant(e$H))
    ratios <- error_ratios(e$package$value, e$blocks$value, reference, floor)
    expect_true(all(ratios <= 10),
                label = sprintf("%s: error ratios %s", e$label,
                                paste(names(ratios), signif(ratios, 3), collapse = ", ")))
  }
})
