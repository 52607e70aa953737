# Selected inversion on the factor of the Matrix package's Cholesky(): the entries of the
# inverse on the factor's pattern, mapped back through the factor's permutation, against the
# dense inverse solve(H), from the factor in compressed columns and from the factor object
# itself (a supernodal one read in its own layout); and the factors it refuses.

selected_inverse <- Tesrin:::selected_inverse
selected_variances <- Tesrin:::selected_variances

# The precision of a first-order Gaussian Markov random field on a rows x cols lattice, with
# `nugget` on the diagonal beyond the neighbour count of 4.
grid_precision <- function(rows, cols, nugget) {
  chain <- function(m) Matrix::bandSparse(m, k = 1, diagonals = list(rep(-1, m - 1)), symm = TRUE)
  Q <- Matrix::kronecker(Matrix::Diagonal(cols), chain(rows)) +
    Matrix::kronecker(chain(cols), Matrix::Diagonal(rows))
  Matrix::forceSymmetric(methods::as(Q + Matrix::Diagonal(rows * cols, 4 + nugget),
                                     "CsparseMatrix"))
}

# A random symmetric pattern of about `per_row` entries a row, made positive definite by a
# diagonal larger than each row's absolute sum.
random_sparse_precision <- function(n, per_row, seed) {
  set.seed(seed)
  A <- Matrix::rsparsematrix(n, n, nnz = n * per_row / 2, rand.x = function(k) runif(k, -1, 1))
  A <- A + Matrix::t(A)
  Matrix::forceSymmetric(A + Matrix::Diagonal(n, Matrix::rowSums(abs(A)) + 0.5))
}

# The largest error of S, the selected inverse of a factor of P H P' (P the permutation
# `perm`: entry (r, c) of P H P' is H(perm[r], perm[c])), against the inverse of H, relative to
# sqrt(Sigma(i, i) Sigma(j, j)): on the diagonal the entry itself, elsewhere the error of the
# correlation. Entries far below that scale (1e-9 of it on the random pattern) are not known to
# 1e-12 of themselves from solve(H) either: against the inverse refined by a Newton step, at
# n = 1200, solve(H) was 1.4e-10 off there and this function 1.4e-11.
pattern_error <- function(S, covariance, perm = seq_len(nrow(S))) {
  rows <- perm[S@i + 1L]
  cols <- perm[rep(seq_len(ncol(S)), diff(S@p))]
  scale <- sqrt(diag(covariance)[rows] * diag(covariance)[cols])
  max(abs(S@x - covariance[cbind(rows, cols)]) / scale)
}

test_that("selected inversion gives solve(H)'s entries on the factor's pattern", {
  skip_if_not_installed("Matrix")
  precisions <- list(
    "lattice 30 x 30" = grid_precision(30, 30, 0.1),
    "lattice 18 x 50, nugget 1e-3" = grid_precision(18, 50, 1e-3),
    "AR(3), n = 1000" = Matrix::forceSymmetric(Matrix::Matrix(
      autoregression_precision(1000, 3), sparse = TRUE)),
    "random sparse pattern, n = 900" = random_sparse_precision(900, 4, 1),
    "a single coordinate" = Matrix::forceSymmetric(Matrix::Matrix(matrix(2.5), sparse = TRUE))
  )
  factors <- expand.grid(perm = c(FALSE, TRUE), super = c(FALSE, TRUE))
  for (name in names(precisions)) {
    H <- precisions[[name]]
    covariance <- solve(as.matrix(H))
    for (f in seq_len(nrow(factors))) {
      label <- paste0(name, ", perm = ", factors$perm[f], ", super = ", factors$super[f])
      ch <- Matrix::Cholesky(H, LDL = FALSE, perm = factors$perm[f], super = factors$super[f])
      L <- methods::as(ch, "sparseMatrix")
      S <- selected_inverse(L)
      expect_s4_class(S, "dsCMatrix")
      expect_true(methods::validObject(S), label = label)
      expect_identical(list(S@uplo, S@i, S@p), list("L", L@i, L@p), label = label)
      perm <- ch@perm + 1L
      expect_lt(pattern_error(S, covariance, perm), 1e-12,
                label = paste(label, ": largest relative error"))
      variances <- numeric(nrow(H))
      variances[perm] <- Matrix::diag(S)
      expect_equal(variances, diag(covariance), tolerance = 1e-12, label = label)
      # the factor object as it is: the same pattern, and the diagonal alone
      from_factor <- selected_inverse(ch)
      expect_identical(list(from_factor@i, from_factor@p), list(L@i, L@p), label = label)
      expect_lt(pattern_error(from_factor, covariance, perm), 1e-12,
                label = paste(label, ", from the factor object: largest relative error"))
      variances[perm] <- selected_variances(ch)
      expect_equal(variances, diag(covariance), tolerance = 1e-12, label = label)
    }
  }
})

test_that("the variances and covariances of a factor object with a supernodal factor", {
  skip_if_not_installed("Matrix")
  # CHOLMOD's own choice of layout: supernodal for this lattice in the natural order
  H <- grid_precision(40, 40, 0.01)
  covariance <- solve(as.matrix(H))
  f <- aux_factor(H)
  expect_s4_class(f$factor, "dCHMsuper")
  expect_lt(max(abs(aux_variances(f) / diag(covariance) - 1)), 1e-12)
  S <- aux_selected_cov(f)
  expect_lt(pattern_error(methods::as(S, "CsparseMatrix"), covariance), 1e-12)
  expect_true(all(as.matrix(S)[as.matrix(H) != 0] != 0)) # H's pattern among S's places
})

test_that("dense, diagonal and one-coordinate factor objects are inverted on their whole pattern", {
  skip_if_not_installed("Matrix")
  # a dense H whose factor has an exact zero below the diagonal: its pattern is still the full
  # triangle, which a conversion dropping zeros would leave open
  with_zero <- matrix(c(4, 2, 0, 2, 5, 0, 0, 0, 3), 3)
  cases <- list(diag(3), matrix(2), with_zero, diag(c(1e-3, 1, 1e3)),
                Matrix::Matrix(matrix(2), sparse = TRUE), Matrix::Diagonal(3, 2) + 0 * with_zero)
  for (H in cases) {
    covariance <- solve(as.matrix(H))
    f <- aux_factor(H)
    expect_equal(unname(aux_variances(f)), diag(covariance), tolerance = 1e-14)
    S <- as.matrix(aux_selected_cov(f))
    expect_equal(unname(S[S != 0]), covariance[S != 0], tolerance = 1e-14)
    expect_identical(dim(S), dim(covariance))
  }
})

test_that("the factor comes as Matrix gives it: a CHMfactor, LDL' too, or a unit diagonal", {
  skip_if_not_installed("Matrix")
  H <- grid_precision(12, 9, 0.5)
  covariance <- solve(as.matrix(H))
  ldl <- Matrix::Cholesky(H, LDL = TRUE, super = FALSE)
  expect_lt(pattern_error(selected_inverse(ldl), covariance, ldl@perm + 1L), 1e-12)
  # a unit lower bidiagonal factor, stored without its diagonal, and as triplets
  unit <- Matrix::sparseMatrix(i = 2:6, j = 1:5, x = -0.5, dims = c(6, 6), triangular = TRUE)
  unit <- Matrix::diagN2U(Matrix::tril(unit + Matrix::Diagonal(6)))
  inverse <- solve(as.matrix(Matrix::tcrossprod(unit)))
  for (form in list(unit, methods::as(unit, "TsparseMatrix"))) {
    expect_lt(pattern_error(selected_inverse(form), inverse), 1e-14)
  }
  # a banded factor built directly: single columns with 40 rows below, the dense products'
  # path, and 20, the scalar recursions'
  for (bandwidth in c(20, 40)) {
    set.seed(bandwidth)
    banded <- Matrix::bandSparse(300, k = -(0:bandwidth), diagonals = c(list(rep(10, 300)),
      lapply(seq_len(bandwidth), function(d) runif(300 - d, -1, 1))))
    inverse <- solve(as.matrix(Matrix::tcrossprod(banded)))
    expect_lt(pattern_error(selected_inverse(banded), inverse), 1e-12,
              label = paste("bandwidth", bandwidth))
  }
  named <- L <- methods::as(Matrix::Cholesky(H, perm = FALSE), "sparseMatrix")
  named@Dimnames <- list(paste0("x", seq_len(nrow(H))), NULL)
  expect_identical(dimnames(selected_inverse(named)), rep(list(paste0("x", seq_len(nrow(H)))), 2))
})

test_that("selected inversion refuses what is not a Cholesky factor, naming the call", {
  skip_if_not_installed("Matrix")
  L <- methods::as(Matrix::Cholesky(grid_precision(6, 5, 0.5), perm = FALSE, super = FALSE),
                   "sparseMatrix")
  with_x <- function(at, value) {
    L@x[at] <- value
    L
  }
  general <- methods::as(L, "generalMatrix")
  above <- general
  above[1, 2] <- 0.5
  no_diagonal <- Matrix::sparseMatrix(i = c(2, 2, 3), j = c(1, 2, 3), x = c(1, 2, 3))
  not_closed <- Matrix::sparseMatrix(i = c(1, 2, 3, 2, 3), j = c(1, 1, 1, 2, 3),
                                     x = c(2, 1, 1, 2, 2), triangular = TRUE)
  # columns 1 and 2 one supernode, rows 3 and 4 below it, L(4, 3) missing
  not_closed_below_supernode <- Matrix::sparseMatrix(
    i = c(1:4, 2:4, 3, 4), j = c(1, 1, 1, 1, 2, 2, 2, 3, 4), x = c(2, 1, 1, 1, 2, 1, 1, 2, 2),
    triangular = TRUE)
  # a supernodal factor's slots changed: the first two entries of its first block, in column 1
  supernodal <- Matrix::Cholesky(grid_precision(6, 5, 0.5), perm = FALSE, super = TRUE)
  with_block <- function(at, value) {
    supernodal@x[at] <- value
    supernodal
  }
  second_row <- supernodal@s[2] + 1
  # columns 1 and 2 one supernode with rows 3 and 4 below it, column 3 without row 4
  not_closed_supernodal <- methods::new("dCHMsuper", Dim = c(4L, 4L), super = c(0L, 2L, 3L, 4L),
    pi = c(0L, 4L, 5L, 6L), px = c(0L, 8L, 9L, 10L), s = c(0:3, 2L, 3L),
    x = c(2, 1, 1, 1, 0, 2, 1, 1, 2, 2), colcount = c(4L, 3L, 1L, 1L), perm = 0:3,
    type = supernodal@type)
  cases <- list(
    "supernodal, NaN" = list(with_block(2, NaN),
                             paste0("entry \\(", second_row, ", 1\\) is not")),
    "supernodal, zero diagonal" = list(with_block(1, 0), "must be positive: entry \\(1, 1\\)"),
    "supernodal, pattern not closed" = list(not_closed_supernodal,
                                            "pattern lacks entries below column 3"),
    "upper triangular" = list(Matrix::t(L), "not an upper triangular one"),
    "symmetric" = list(Matrix::crossprod(L), "not a symmetric matrix"),
    "dense" = list(as.matrix(L), "must be a lower triangular Cholesky factor"),
    "not square" = list(general[, -1], "must be a lower triangular Cholesky factor"),
    "an entry above the diagonal" = list(above, "its column 2 has an entry above the diagonal"),
    "no diagonal entry" = list(no_diagonal, "its column 1 has .* no diagonal entry"),
    "NaN" = list(with_x(7, NaN), "`L` must have finite entries"),
    "NA" = list(with_x(2, NA), "entry \\(2, 1\\) is not"),
    "Inf on the diagonal" = list(with_x(L@p[4] + 1, Inf), "entry \\(4, 4\\) is not"),
    "zero diagonal" = list(with_x(L@p[3] + 1, 0), "must be positive: entry \\(3, 3\\)"),
    "negative diagonal" = list(with_x(1, -1), "must be positive: entry \\(1, 1\\)"),
    "pattern not closed" = list(not_closed, "pattern lacks entries below column 2"),
    "pattern not closed below a supernode" = list(not_closed_below_supernode,
                                                  "pattern lacks entries below column 3")
  )
  for (name in names(cases)) {
    error <- tryCatch(selected_inverse(cases[[name]][[1]], call = quote(variances(f))),
                      error = identity)
    expect_s3_class(error, "simpleError")
    expect_match(conditionMessage(error), cases[[name]][[2]], label = name)
    expect_identical(conditionCall(error), quote(variances(f)), label = name)
  }
})

test_that("selected inversion gives way to Ctrl-C between supernodes", {
  skip_if_not_installed("Matrix")
  skip_on_cran()
  skip_on_os("windows")
  # a banded factor of order 8000 and bandwidth 800, built directly: no supernode of more
  # than a column, about 2.5 s of inversion, checked about every 25 ms
  dir <- tempfile("selinv")
  dir.create(dir)
  files <- file.path(dir, c("pid", "started", "result.rds"))
  child <- sprintf('
    set.seed(1)
    L <- Matrix::bandSparse(8000, k = -(0:800), diagonals = c(list(rep(800, 8000)),
      lapply(1:800, function(d) runif(8000 - d, -1, 1))))
    writeLines(as.character(Sys.getpid()), "%1$s")
    writeLines("", "%2$s")
    began <- Sys.time()
    seen <- tryCatch({
      Tesrin:::selected_inverse(L)
      "finished"
    }, interrupt = function(condition) "interrupt")
    saveRDS(list(seen = seen, seconds = as.numeric(difftime(Sys.time(), began, units = "secs")),
                 next_call = Matrix::diag(Tesrin:::selected_inverse(L[1:3, 1:3]))),
            "%3$s")', files[1], files[2], files[3])
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(child)), wait = FALSE,
          stdout = FALSE, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  on.exit(if (file.exists(files[1])) tools::pskill(as.integer(readLines(files[1])), tools::SIGKILL),
          add = TRUE)
  deadline <- Sys.time() + 60
  while (!file.exists(files[2]) && Sys.time() < deadline) Sys.sleep(0.02)
  expect_true(file.exists(files[2]), label = "the child started")
  Sys.sleep(0.5)
  tools::pskill(as.integer(readLines(files[1])), tools::SIGINT)
  deadline <- Sys.time() + 30
  while (!file.exists(files[3]) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.2) # saveRDS finishing
  result <- readRDS(files[3])
  expect_identical(result$seen, "interrupt")
  expect_lt(result$seconds, 1.5)
  expect_equal(result$next_call, 1 / 800^2 * c(1, 1, 1), tolerance = 1e-2)
})
