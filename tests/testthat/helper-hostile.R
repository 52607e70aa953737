# Generated arguments for aux_quant(): every R type for H and k, odd dims and entries.
hostile_entries <- function(n) {
  pool <- c(NA, NaN, Inf, -Inf, 1e308, -1e308, 1e-308, 5e-324, 0, -1, 1, 2)
  switch(sample(6, 1),
         rnorm(n),
         sample(pool, n, replace = TRUE),
         rnorm(n) * 10^sample(-300:300, 1),
         ifelse(runif(n) < 0.1, sample(pool, n, replace = TRUE), rnorm(n)),
         rep(sample(pool, 1), n),
         runif(n))
}

hostile_matrix <- function() {
  n <- sample(c(0, 1, 2, 3, 5, sample(150:300, 1)), 1, prob = c(1, 2, 3, 3, 3, 0.3))
  m <- if (runif(1) < 0.85) n else sample(c(0:4, n + 1), 1)
  shape <- switch(sample(7, 1),
                  "spd", "spd", "asymmetric", "indefinite", "entries", "spd_odd", "vector")
  X <- switch(shape,
    spd = , spd_odd = {
      A <- matrix(rnorm(n * m), n, m)
      M <- crossprod(A) + diag(m)
      if (shape == "spd_odd" && length(M)) M[sample(length(M), 1)] <- sample(c(NA, NaN, Inf, 0), 1)
      if (nrow(M) != n || ncol(M) != m) matrix(hostile_entries(n * m), n, m) else M
    },
    asymmetric = {
      M <- crossprod(matrix(rnorm(n * n), n)) + diag(n)
      M + matrix(runif(n * n), n)
    },
    indefinite = {
      M <- crossprod(matrix(rnorm(n * n), n))
      M - diag(n) * sample(c(0, 1, 1e3), 1)
    },
    entries = matrix(hostile_entries(n * m), n, m),
    vector = hostile_entries(n))
  switch(sample(12, 1),
         matrix(as.integer(pmin(pmax(X, -1e6), 1e6)), NROW(X)),
         matrix(as.logical(X), NROW(X)),
         matrix(as.complex(X), NROW(X)),
         { r <- X; r[!is.finite(r)] <- 0; matrix(as.raw(abs(r) %% 256), NROW(X)) },
         matrix(as.character(X), NROW(X)),
         matrix(as.list(X), NROW(X)),
         { a <- X; dim(a) <- c(length(a), 1, 1); a },
         as.data.frame(matrix(X, NROW(X))),
         NULL,
         X, X, X)
}

hostile_count <- function(n) {
  choices <- list(-1L, 0L, 1L, 2L, n, n + 1, NA, NA_real_, -.Machine$integer.max,
                  .Machine$integer.max, 2147483646L, 1e10, -1e10, 2.5, n - 0.5, TRUE, FALSE,
                  "2", list(2), NULL, integer(), 1:2, as.raw(2), complex(real = 2), NaN, Inf,
                  factor("b", levels = c("a", "b")))
  choices[[sample(length(choices), 1)]]
}

# The classes and texts of every error the module raises.
module_messages <- c(
  "expecting a single value", "not compatible with requested type", "not a matrix",
  "inv_sympd(): given matrix must be square sized",
  "inv_sympd(): matrix is singular or not positive definite",
  "Mat::operator(): index out of bounds",
  "matrix multiplication: inverse of singular matrix; suggest to use solve() instead")
module_classes <- c("Rcpp::not_compatible", "Rcpp::not_a_matrix", "std::logic_error",
                    "std::runtime_error", "std::invalid_argument")

# One generated call: "list" or the error class it ended with; stops on anything else.
hostile_call <- function() {
  H <- hostile_matrix()
  k <- if (runif(1) < 0.3) NROW(H) else hostile_count(NROW(H))
  before <- H
  sink(tempfile())
  got <- tryCatch(suppressWarnings(aux_quant(H, k)), error = identity)
  sink()
  if (!identical(H, before)) stop("H was changed")
  if (inherits(got, "error")) {
    ok <- identical(class(got)[-1], c("C++Error", "error", "condition")) &&
      class(got)[1] %in% module_classes &&
      (conditionMessage(got) %in% module_messages ||
         grepl("^k must not be negative", conditionMessage(got)))
    if (!ok) stop("unexpected error: ", paste(class(got), collapse = "/"), ": ", conditionMessage(got))
    return(class(got)[1])
  }
  kk <- suppressWarnings(as.integer(if (is.factor(k)) unclass(k) else k))
  ok <- is.list(got) && length(got) == kk + 1 && all(vapply(got, is.double, TRUE)) &&
    identical(dim(got[[1]]), c(kk, 1L)) && identical(dim(got[[kk + 1]]), c(kk, 1L)) &&
    length(got[[kk]]) == 1 && is.null(dim(got[[kk]]))
  if (!ok) stop("a list of the wrong shape")
  "list"
}
