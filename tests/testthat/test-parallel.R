# The functions keep no state between calls: a grid of covariance models run on two R worker
# processes through future.apply gives exactly what the same calls give one after the other.

test_that("a grid of covariance models on two multisession workers gives the serial results", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  x <- seq(0, 10, length.out = 120)
  d <- abs(outer(x, x, "-"))
  set.seed(4)
  y <- rnorm(120)
  grid <- expand.grid(range = c(0.5, 1, 2), nugget = c(1e-4, 1e-2))
  fit <- function(i) {
    S <- (1 + sqrt(3) * d / grid$range[i]) * exp(-sqrt(3) * d / grid$range[i]) +
      diag(grid$nugget[i], nrow(d))
    q <- aux_quant_cov(S)
    list(loglik = dmvnorm_aux(y, q, log = TRUE),
         ahead = condmvnorm_aux(q, y[1:100], cov = TRUE),
         kriged = condmvnorm_cov(S, y[-(1:20)], 21:120, 20:1),
         worker = Sys.getpid())
  }
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  on_workers <- future.apply::future_lapply(seq_len(nrow(grid)), fit)
  serial <- lapply(seq_len(nrow(grid)), fit)
  workers <- unique(vapply(on_workers, `[[`, 0, "worker"))
  expect_length(workers, 2)
  expect_false(Sys.getpid() %in% workers)
  drop_worker <- function(results) lapply(results, `[`, c("loglik", "ahead", "kriged"))
  expect_identical(drop_worker(on_workers), drop_worker(serial))
})
