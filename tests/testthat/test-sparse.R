# Sparse matrices of the Matrix package: those the banded route serves are read from their band
# alone, the others made dense. Either way the call must end as the call on as.matrix() ends,
# to the bit: the list, or the error with its class, message, call and console line.

# The precision of a first-order Gaussian Markov random field on an r x r lattice in natural
# order, bandwidth r, as the dsCMatrix of its upper triangle; `nugget` on the diagonal.
lattice_precision <- function(r, nugget = 0.1) {
  path <- Matrix::bandSparse(r, k = c(-1, 1), diagonals = list(rep(-1, r - 1), rep(-1, r - 1)))
  one <- Matrix::Diagonal(r)
  neighbours <- Matrix::kronecker(one, path) + Matrix::kronecker(path, one)
  Matrix::forceSymmetric(methods::as(neighbours + Matrix::Diagonal(r * r, 4 + nugget),
                                     "CsparseMatrix"))
}

# The dense matrix H as a Matrix object of the given class.
as_sparse <- function(H, class) methods::as(Matrix::Matrix(H, sparse = TRUE), class)

# crossprod(X) for X of n - 1 x n with random entries in its first `bandwidth` + 1 diagonals:
# positive semidefinite of rank n - 1, a band, and singular to rounding.
singular_band <- function(n, bandwidth, seed) {
  set.seed(seed)
  X <- matrix(0, n - 1, n)
  for (i in 1:(n - 1)) {
    columns <- i:min(n, i + bandwidth)
    X[i, columns] <- runif(length(columns), -1, 1)
  }
  crossprod(X)
}

# How the call ends: its value, what it printed and the condition it raised.
call_ending <- function(H, k, run = aux_quant) {
  value <- NULL
  seen <- console_of(value <- run(H, k))
  c(list(value = value), seen)
}

test_that("sparse matrices end as their dense copies end, for every k", {
  skip_if_not_installed("Matrix")
  lattice <- lattice_precision(16) # n = 256, bandwidth 16: the widest band taken
  ar3 <- autoregression_precision(64, 3)
  walk <- function(nugget) random_walk_precision(48, 2, nugget)
  unit_lower <- Matrix::diagN2U(Matrix::tril(Matrix::bandSparse(
    64, k = 0:2, diagonals = list(rep(1, 64), rep(0.3, 63), rep(-0.2, 62)))))
  negative_zeros <- Matrix::sparseMatrix(i = c(1:40, 2:40), j = c(1:40, 1:39),
                                         x = c(1:40, rep(-0, 39)))
  inputs <- list(
    "lattice, dsCMatrix of the upper triangle" = lattice,
    "lattice, dsCMatrix of the lower triangle" = Matrix::forceSymmetric(lattice, "L"),
    "lattice, dgCMatrix" = methods::as(lattice, "generalMatrix"),
    "lattice, dgTMatrix" = methods::as(methods::as(lattice, "generalMatrix"), "TsparseMatrix"),
    "lattice, dsTMatrix" = methods::as(lattice, "TsparseMatrix"),
    "lattice, dgRMatrix" = methods::as(methods::as(lattice, "generalMatrix"), "RsparseMatrix"),
    "lattice, its upper triangle as a dtCMatrix" = Matrix::triu(lattice),
    "lattice, its lower triangle as a dtCMatrix" = Matrix::tril(lattice),
    "lattice of 20 x 20, not symmetric enough" = {
      Q <- methods::as(lattice_precision(20), "generalMatrix")
      Q[1, 2] <- -1 - 1e-9
      Q
    },
    "a unit lower triangular dtCMatrix" = unit_lower,
    "AR(2), n = 160" = as_sparse(autoregression_precision(160, 2), "CsparseMatrix"),
    "AR(10), n = 160, the widest band taken" = as_sparse(autoregression_precision(160, 10), "CsparseMatrix"),
    "AR(11), n = 160, too wide a band" = as_sparse(autoregression_precision(160, 11), "CsparseMatrix"),
    "AR(3), an entry at 4 above only" = as_sparse(with_entry(ar3, 4, 0.05, "upper"), "generalMatrix"),
    "AR(3), an entry at 4 below only" = as_sparse(with_entry(ar3, 4, 0.05, "lower"), "generalMatrix"),
    "AR(3), an entry at 5 above only: too wide" = as_sparse(with_entry(ar3, 5, 0.05, "upper"), "generalMatrix"),
    "AR(3), a rounding entry at 4 above" = as_sparse(with_entry(ar3, 4, 1e-17, "upper"), "generalMatrix"),
    "AR(3), asymmetric within the band" = as_sparse(with_entry(ar3, 1, 0.05, "upper"), "generalMatrix"),
    "AR(3), asymmetric by rounding" = as_sparse(with_entry(ar3, 2, ar3[32, 34] * (1 + 1e-15), "upper"), "generalMatrix"),
    "AR(3), NaN below" = as_sparse(with_entry(ar3, 2, NaN, "lower"), "generalMatrix"),
    "AR(3), Inf above" = as_sparse(with_entry(ar3, 1, Inf, "upper"), "generalMatrix"),
    "AR(3), NA on the diagonal" = as_sparse(with_entry(ar3, 0, NA, "upper"), "generalMatrix"),
    "AR(3), a zero on the diagonal" = as_sparse(with_entry(ar3, 0, 0, "upper"), "generalMatrix"),
    "AR(3), overflowing asymmetry" = as_sparse(with_entry(ar3, 1, 1e308, "upper") * 10, "generalMatrix"),
    "random walk of order 2, nugget 1e-8" = as_sparse(walk(1e-8), "CsparseMatrix"),
    "random walk of order 2, nugget 1e-12" = as_sparse(walk(1e-12), "CsparseMatrix"),
    "random walk of order 2, nugget 1e-13" = as_sparse(walk(1e-13), "CsparseMatrix"),
    "random walk of order 2, nugget 0" = as_sparse(walk(0), "CsparseMatrix"),
    "random walk of order 2, nugget -1e-8" = as_sparse(walk(-1e-8), "CsparseMatrix"),
    "diagonal with -0 stored below it" = negative_zeros,
    "AR(3), zeros stored far beyond the band, in the last columns" = {
      Q <- as_sparse(ar3, "generalMatrix")
      s <- Matrix::summary(Q)
      Matrix::sparseMatrix(i = c(s$i, 1, 2, 64), j = c(s$j, 64, 63, 1), x = c(s$x, 0, -0, 0),
                           dims = c(64, 64))
    },
    "AR(3) times 1e-8, an entry above moved by 1e-10 of itself" =
      as_sparse(with_entry(ar3 * 1e-8, 2, ar3[32, 34] * 1e-8 * (1 + 1e-10), "upper"), "generalMatrix"),
    "AR(3) times 1e150" = as_sparse(ar3 * 1e150, "CsparseMatrix"),
    "AR(3), coordinates scaled from 2^-400 to 2^400" = {
      D <- 2^round(seq(-200, 200, length.out = 64))
      as_sparse(D * t(D * ar3), "CsparseMatrix")
    },
    "AR(3), asymmetric by rounding in columns 32 and 33 only" = {
      Q <- ar3
      Q[30, 32:33] <- Q[30, 32:33] * (1 + 1e-12)
      as_sparse(Q, "generalMatrix")
    },
    "AR(3), asymmetric by rounding in its last column only" =
      as_sparse(`[<-`(ar3, 62, 64, ar3[62, 64] * (1 + 1e-12)), "generalMatrix"),
    "AR(3), column 20 empty" = as_sparse(`[<-`(`[<-`(ar3, , 20, 0), 20, , 0), "generalMatrix"),
    "AR(3), columns 20 to 23 the identity's" = {
      Q <- ar3
      Q[, 20:23] <- Q[20:23, ] <- 0
      Q[cbind(20:23, 20:23)] <- 1
      as_sparse(Q, "generalMatrix")
    },
    # indefinite with a positive diagonal: lambda_min -0.098, which the band's factorisation
    # proves, and -1e-14, within rounding of zero, which only the dense call decides
    "tridiagonal 1.9 and -1, indefinite" = Matrix::bandSparse(
      64, k = 0:1, diagonals = list(rep(1.9, 64), rep(-1, 63)), symmetric = TRUE),
    "tridiagonal 2 - 2 cos(pi / 65) - 1e-14 and -1" = Matrix::bandSparse(
      64, k = 0:1, diagonals = list(rep(2 * cos(pi / 65) - 1e-14, 64), rep(-1, 63)),
      symmetric = TRUE),
    # its reversed band factorisation succeeds, while the dense call finds it not positive
    # definite: the reversed factor proves the forward one only with a bound on ||H_s^-1||
    "singular to rounding, the reversed factorisation succeeding" =
      as_sparse(singular_band(64, 2, 2), "CsparseMatrix"),
    "the lattice as a logical lsCMatrix" = lattice != 0,
    "the lattice's pattern, an nsCMatrix" = methods::as(lattice, "nMatrix"),
    "a 64 x 63 dgCMatrix" = as_sparse(ar3, "generalMatrix")[, 1:63],
    "3 x 3" = as_sparse(matrix(c(2, 1, 0, 1, 2, 1, 0, 1, 2), 3), "CsparseMatrix"),
    "1 x 1" = as_sparse(matrix(2), "generalMatrix"))
  # the back substitutions as the package makes them, and by blocks of orders 28 and 7 (or b)
  for (mode in c("", "panels 7")) {
    for (label in names(inputs)) {
      Q <- inputs[[label]]
      n <- nrow(Q)
      dense <- as.matrix(Q)
      # counts outside 2..n too, which the band's factorisation may settle without the copy
      for (k in unique(c(0, 1, 2, 3, n %/% 2, n - 1, n, n + 1))) {
        expect_identical(call_ending(Q, k, back_substitution(mode)),
                         call_ending(dense, k, back_substitution(mode)),
                         label = sprintf("%s, k = %d, %s", label, k, mode))
      }
    }
  }
  # k as the dense call converts it, and refuses it
  H <- lattice_precision(16)
  for (k in list(0, 1, 257, -1, NA, 2.9, TRUE, "3", NULL, 1:2, 1e10)) {
    expect_identical(suppressWarnings(call_ending(H, k)), suppressWarnings(call_ending(as.matrix(H), k)),
                     label = paste("k =", deparse(k)))
  }
  expect_identical(aux_quant(H), aux_quant(as.matrix(H)))
})

test_that("sparse calls leave the random-number state as dense calls do", {
  skip_if_not_installed("Matrix")
  H <- lattice_precision(16)
  for (k in list(256, 1, -1)) {
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    console_of(aux_quant(H, k))
    expect_true(exists(".Random.seed", envir = globalenv()))
    set.seed(3)
    state <- .Random.seed
    console_of(aux_quant(H, k))
    expect_identical(.Random.seed, state)
  }
})

test_that("a sparse banded matrix is never made dense, for any k it serves", {
  skip_if_not_installed("Matrix")
  # n = 20000: room for the list of k = 3, the band and the band factors, not for a tenth of
  # the dense copy (3.2 GB). Then for each k, an asymmetry of 1e-13 in column k + 1, within
  # the allowance of the whole H and beyond that of H_k: a reading of H_k that took in one
  # column more would decline the band
  script <- '
    library(Tesrin)
    vm_kb <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE)))
    n <- 20000
    H <- Matrix::bandSparse(n, k = 0:2, diagonals = list(rep(2, n), rep(-0.5, n - 1), rep(0.1, n - 2)),
                            symmetric = TRUE)
    s <- Matrix::summary(H) # and a zero stored far beyond the band, which does not widen it
    H <- Matrix::sparseMatrix(i = c(s$i, 1), j = c(s$j, n), x = c(s$x, 0), dims = c(n, n),
                              symmetric = TRUE)
    invisible(aux_quant(H[1:100, 1:100]))
    if (!nzchar(Sys.getenv("LIMITED"))) { cat("size", vm_kb(), "\\n"); quit() }
    q <- tryCatch(aux_quant(H, 3), error = conditionMessage)
    cat("ends:", if (is.list(q)) "list" else q, "\\n")
    block <- as.matrix(H[2:3, 1:3])
    cat("x_1 as defined:", isTRUE(all.equal(c(q[[2]]), solve(block[, 2:3], block[, 1]))), "\\n")
    G <- methods::as(H, "generalMatrix")
    for (k in c(2, 3, 4, 100, 2000)) {
      Q <- G
      Q[k - 1, k + 1] <- Q[k - 1, k + 1] * (1 + 1e-12)
      q <- tryCatch(aux_quant(Q, k), error = conditionMessage)
      cat("k =", k, "ends:", if (is.list(q)) "list" else q, "\\n")
    }'
  out <- run_with_room_for(script, 2e7)
  info <- paste(out, collapse = "\n")
  expect_true("ends: list " %in% out, info = info)
  expect_true("x_1 as defined: TRUE " %in% out, info = info)
  for (k in c(2, 3, 4, 100, 2000)) expect_true(paste("k =", k, "ends: list ") %in% out, info = info)
})

test_that("compressed columns that do not describe a matrix are refused", {
  # the slots of the 2 x 2 identity, each spoilt once
  sparse_call <- function(dim = c(2L, 2L), p = c(0L, 1L, 2L), i = c(0L, 1L), x = c(1, 1)) {
    tryCatch(.Call("Tesrin_aux_quant_sparse", dim, p, i, x, 2L, PACKAGE = "Tesrin"),
             error = conditionMessage)
  }
  expect_type(sparse_call(), "list")
  spoilt <- list(list(i = c(0L, 2L)), list(i = c(-1L, 1L)), list(p = c(0L, 2L, 1L)),
                 list(p = c(1L, 1L, 2L)), list(p = c(0L, 1L, 3L)), list(x = 1),
                 list(dim = c(-1L, 2L)), list(dim = c(2, 2)), list(dim = 2L),
                 list(dim = c(2L, 1L)), list(i = c(0, 1)))
  for (slots in spoilt) {
    expect_identical(do.call(sparse_call, slots), "malformed compressed columns",
                     label = deparse(slots))
  }
})

test_that("a sparse call that only a dense copy could decide is refused where the copy cannot fit", {
  skip_if_not_installed("Matrix")
  # n = 60000 in a child with room for 3.2 GB beyond its start: the dense copy alone would take
  # 28.8 GB. The count's errors, and the not-positive-definite one that the band proves, come
  # without it; a call that needs the dense routes ends with an error saying so; none kills the
  # process, and the next call works.
  script <- '
    library(Tesrin)
    vm_kb <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE)))
    n <- 60000
    band <- function(diagonal) Matrix::bandSparse(n, k = 0:1, symmetric = TRUE,
                                                  diagonals = list(rep(diagonal, n), rep(-1, n - 1)))
    H <- band(2.1)
    invisible(aux_quant(band(2.1)[1:100, 1:100]))
    if (!nzchar(Sys.getenv("LIMITED"))) { cat("size", vm_kb(), "\\n"); quit() }
    ends <- function(H, k) {
      value <- NULL
      out <- capture.output(value <- tryCatch(aux_quant(H, k), error = identity))
      cat(if (inherits(value, "error")) conditionMessage(value) else "list", "\\n")
    }
    upper_nan <- methods::as(H, "generalMatrix")
    upper_nan[2, 3] <- NaN
    ends(H, 1); ends(H, NA); ends(H, 0); ends(H, n + 1); ends(band(1.9), n); ends(band(1.9), 3)
    ends(upper_nan, 3)
    # n = 12000, not a band: the dense call would need 3.5 n^2 doubles, 4.03 GB, more than the
    # room, though its copy alone (1.15 GB) would fit; with -1 at both ends of its diagonal, a
    # dense call would end at its first pivot
    corners <- Matrix::sparseMatrix(i = c(1:12000, 1), j = c(1:12000, 12000),
                                    x = c(-1, rep(2, 11998), -1, 0.5), symmetric = TRUE)
    ends(corners, 3)
    ends(H, 3)'
  out <- run_with_room_for(script, 2^28)
  index <- "Mat::operator(): index out of bounds "
  refused <- grep("its band does not decide this call: the dense call would need", out, value = TRUE)
  expect_identical(out, c(index, "k must not be negative or NA, but is NA ", index, index,
                          rep("inv_sympd(): matrix is singular or not positive definite ", 2),
                          refused[1], refused[2], "list "))
  expect_match(refused[2], "of order 12000, .* would need 4.03 GB")
})

test_that("the plan of a sparse call is read back as that of a dense one", {
  skip_if_not_installed("Matrix")
  lattice <- lattice_precision(16)
  expect_identical(Tesrin:::aux_quant_plan(lattice)$route, "banded")
  asymmetric <- methods::as(lattice, "generalMatrix")
  asymmetric[1, 2] <- -1 - 1e-9 # not symmetric enough for the band: the dense routes decide
  for (k in c(3, 256)) {
    expect_identical(Tesrin:::aux_quant_plan(asymmetric, k),
                     Tesrin:::aux_quant_plan(as.matrix(asymmetric), k))
  }
  expect_identical(Tesrin:::aux_quant_plan(asymmetric)$trailing, "stored entries")
})
