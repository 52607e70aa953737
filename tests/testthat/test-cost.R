# What each route costs where the cost is what a caller sees: the R memory it holds at its
# peak, by R's own accounting, against the list it returns. The factorisations' own matrices
# are the module's (outside R's heap); the list's slots are R's, and every route allocates each
# of them once, so R's peak is the list's size, within 5 % and 8 cells of bookkeeping a slot.
# (The number of cubic factorisations per route would need a counter in the module, and is
# not held here.)

test_that("each route holds no more R memory at its peak than the list it returns", {
  n <- 1000
  H <- random_precision(n)
  asymmetric <- H
  asymmetric[upper.tri(H)] <- H[upper.tri(H)] * (1 + 1e-6)
  unstable <- random_precision(200)
  unstable[upper.tri(unstable)] <- 50 * unstable[upper.tri(unstable)] + 30
  band <- autoregression_precision(n, 3)
  cases <- list(list(H, n, "whole factor"), list(H, 600, "leading factor"),
                list(asymmetric, n, "stored entries"), list(asymmetric, 600, "stored entries"),
                list(band, n, "band"), list(band, 300, "band"),
                list(unstable, 200, "block solves"))
  for (case in cases) {
    H <- case[[1]]
    k <- case[[2]]
    label <- sprintf("%s, n = %d, k = %d", case[[3]], nrow(H), k)
    expect_identical(Tesrin:::aux_quant_plan(H, k)$trailing, case[[3]], label = label)
    invisible(gc(reset = TRUE))
    before <- gc()["Vcells", "used"]
    q <- aux_quant(H, k)
    peak <- gc()["Vcells", "max used"] - before
    list_cells <- sum(lengths(q))
    expect_lte(peak, 1.05 * list_cells + 8 * k, label = paste(label, ": R's peak"))
    rm(q)
  }
})
