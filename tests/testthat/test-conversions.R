test_that("k is coerced the way R coerces to integer", {
  H <- random_precision(4)
  cases <- list(3L, 3, 3.9, TRUE + 2L, as.raw(3), complex(real = 3, imaginary = 0), factor("c", levels = c("a", "b", "c")))
  for (k in cases) expect_identical(aux_quant(H, k), aux_quant(H, 3L))
  expect_identical(aux_quant(diag(c(2, 3)), TRUE + TRUE), aux_quant(diag(c(2, 3)), 2L))
  # TRUE is k = 1
  expect_identical(conditionMessage(console_of(aux_quant(H, TRUE))$condition),
                   "Mat::operator(): index out of bounds")
})

test_that("R's own coercion warnings on k pass through, no more", {
  H <- random_precision(3)
  expect_warning(console_of(aux_quant(H, 1e10)), "NAs introduced by coercion to integer range")
  expect_warning(aux_quant(H, complex(real = 3, imaginary = 1)), "imaginary parts discarded")
  expect_silent(aux_quant(H, 3.7))
})

test_that("logical, integer, complex and raw matrices arrive as doubles", {
  Hd <- matrix(c(5, 2, 1, 2, 4, 1, 1, 1, 3), 3)
  expected <- aux_quant(Hd)
  expect_identical(aux_quant(matrix(as.integer(Hd), 3)), expected)
  expect_identical(aux_quant(matrix(as.raw(Hd), 3)), expected)
  expect_identical(aux_quant(matrix(complex(real = Hd), 3)), expected)
  expect_identical(aux_quant(diag(3) == 1), aux_quant(diag(3)))
  expect_warning(aux_quant(matrix(complex(real = Hd, imaginary = 1), 3)), "imaginary parts discarded")
})

test_that("doubles are copied bit for bit", {
  tiny <- 0.1 + 2^-55 * 3
  H <- matrix(c(1, tiny, tiny, 1), 2)
  expect_identical(aux_quant(H, 2)[[2]], tiny)
  # NA and NaN above the diagonal only reach the stored-entry quantities
  for (odd in list(NA_real_, NaN, Inf)) {
    H <- matrix(c(2, 1, odd, 3), 2)
    q <- aux_quant(H, 2)
    expect_equal(q[[1]], aux_quant(matrix(c(2, 1, 1, 3), 2))[[1]])
    expect_identical(q[[2]], 1 / 3)
  }
  expect_true(is.na(aux_quant(matrix(c(2, 1, NA, 3), 2))[[3]][1]))
})

test_that("an empty matrix passes the conversion and fails on the index", {
  seen <- console_of(aux_quant(matrix(numeric(), 0, 0), 2))
  expect_identical(conditionMessage(seen$condition), "Mat::operator(): index out of bounds")
  seen <- console_of(aux_quant(matrix(numeric(), 0, 2), 2))
  expect_identical(conditionMessage(seen$condition), "inv_sympd(): given matrix must be square sized")
})

# An object with a `dim` attribute R would never make, as unserialize() of a crafted stream
# gives it: the attribute is set without R's checks.
with_forged_dim <- function(data, dim) {
  stream <- rawToChar(serialize(structure(data, forged = dim), NULL, ascii = TRUE))
  unserialize(charToRaw(sub("\n6\nforged\n", "\n3\ndim\n", stream, fixed = TRUE)))
}

test_that("forged dims: whole counts are taken, anything else is not a matrix", {
  H <- with_forged_dim(c(2, 0.5, 0.5, 1), c(2, 2))
  expect_identical(typeof(attr(H, "dim")), "double")
  expect_identical(aux_quant(H), aux_quant(matrix(c(2, 0.5, 0.5, 1), 2)))
  expect_identical(aux_quant(with_forged_dim(c(2, 0.5, 0.5, 1), c(2.9, 2.2)), 2),
                   aux_quant(matrix(c(2, 0.5, 0.5, 1), 2)))
  # fewer elements than the dims ask for: the entries left over are 0, here H(2, 2)
  short <- console_of(aux_quant(with_forged_dim(c(2, 0.5, 0.5), c(2, 2))))
  expect_identical(short$stdout, paste0("\nerror: ", not_pd, "\n"))
  # an identity short of its last entry, over memory that a call of the same order has just
  # left positive doubles in: H(n, n) is 0 all the same, every time
  for (n in c(3, 5, 8, 12)) {
    for (i in 1:5) {
      invisible(aux_quant(diag(2, n)))
      short <- console_of(aux_quant(with_forged_dim(c(diag(n))[-n^2], c(n, n))))
      expect_identical(short$stdout, paste0("\nerror: ", not_pd, "\n"), label = paste("n =", n))
    }
  }
  # the same over the very memory of a full identity of twice the scale: R frees a large
  # vector at gc() and malloc() hands its block to the next vector of that size, the short one;
  # for odd n both are the same block, and the short one's missing last entry lies where the
  # freed one held its H(n, n) = 2
  for (n in c(5, 9, 11)) {
    stream <- serialize(with_forged_dim(c(diag(n))[-n^2], c(n, n)), NULL)
    for (i in 1:5) {
      freed <- c(diag(2, n)) + 0
      rm(freed)
      invisible(gc())
      short <- console_of(aux_quant(unserialize(stream)))
      expect_identical(short$stdout, paste0("\nerror: ", not_pd, "\n"), label = paste("n =", n))
    }
  }
  refused <- list(c(NaN, 2), c(NA, 2), c(-1, 2), c(2, -0.5), c(Inf, 2), c(2, -Inf), c(2^32, 2),
                  c(NA_integer_, 2L), c(2L, NA_integer_))
  for (dim in refused) {
    e <- tryCatch(aux_quant(with_forged_dim(c(1, 0, 0, 1), dim), 2), error = identity)
    expect_s3_class(e, "Rcpp::not_a_matrix")
    expect_identical(conditionMessage(e), "not a matrix", label = deparse(dim))
  }
})

test_that("H of 2^32 - 1 entries is read, one of 2^32 is too large", {
  # compact sequences of doubles, which R stores as their length alone: the count is refused
  # before any copy is made; the copy of 2^32 - 1 doubles (34 GB) is tried, in a child with
  # room for 12 MB, and runs out of memory
  too_large <- paste("Mat::init(): requested size is too large; suggest to compile in C++11 mode",
                     "or enable ARMA_64BIT_WORD")
  compact <- function(rows, cols) {
    H <- as.numeric(seq_len(rows * cols))
    dim(H) <- c(rows, cols) # in place: dim<- on a copy would expand it
    H
  }
  e <- console_of(aux_quant(compact(65536, 65536), 2))$condition
  expect_identical(class(e), c("std::logic_error", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(e), too_large)
  skip_if_not_installed("Matrix")
  sparse <- function(rows, cols) Matrix::sparseMatrix(i = 1, j = 1, x = 1, dims = c(rows, cols))
  expect_identical(conditionMessage(console_of(aux_quant(sparse(65536, 65536), 2))$condition),
                   too_large)
  expect_identical(conditionMessage(console_of(aux_quant(sparse(65537, 65535), 2))$condition),
                   not_square)
  script <- '
    library(Tesrin)
    vm_kb <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE)))
    H <- as.numeric(seq_len(65537 * 65535))
    dim(H) <- c(65537L, 65535L)
    if (!nzchar(Sys.getenv("LIMITED"))) { cat("size", vm_kb(), "\\n"); quit() }
    printed <- capture.output(e <- tryCatch(aux_quant(H, 2), error = identity))
    cat("class:", class(e)[1], "\\n")
    cat(printed, sep = "\\n")'
  expect_identical(run_with_room_for(script, 1e6),
                   c("class: std::bad_alloc ", "", "error: arma::memory::acquire(): out of memory"))
})
