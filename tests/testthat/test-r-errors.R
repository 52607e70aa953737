# R's own errors during the call (memory running out while R coerces or expands H after the
# matrix copy was allocated, a long vector for k, a locked or malformed .Random.seed) reach the
# user unchanged, and the call still frees the copy, leaves the random-number scope and keeps
# nothing preserved. Memory is made to run out in a child R process whose address space is
# limited so that the copy fits and R's own allocation does not.

test_that("R's out-of-memory error in the coercion of H, or in allocating the list, unwinds cleanly", {
  n <- 6000
  # H, and the room left beyond its copy: none for the coerced H; for the list of the symmetric
  # route (a full band), whose columns below the diagonal take n^2 / 2 doubles, a quarter of it
  cases <- list(list(H = "matrix(TRUE, n, n)", room = 1.5),
                list(H = "diag(n); H[1, n] <- H[n, 1] <- 0.5", room = 1.25))
  for (case in cases) {
    script <- sprintf('
      library(Tesrin)
      vm_kb <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE)))
      n <- %d
      H <- %s
      if (!nzchar(Sys.getenv("LIMITED"))) { cat("size", vm_kb(), "\\n"); quit() }
      suppressWarnings(rm(".Random.seed", envir = globalenv()))
      e <- tryCatch(aux_quant(H), error = identity)
      cat("message:", conditionMessage(e), "\\n")
      cat("class:", class(e), "\\n")
      cat("scope left:", exists(".Random.seed", envir = globalenv()), "\\n")
      x <- tryCatch(numeric(length(H)), error = function(e) NULL)
      cat("copy freed:", !is.null(x), "\\n")
      rm(x); invisible(gc())
      cat("next call:", identical(aux_quant(diag(2)), aux_quant(diag(2))), "\\n")', n, case$H)
    out <- run_with_room_for(script, case$room / 1.5 * n * n)
    info <- paste(c(case$H, out), collapse = "\n")
    expect_true(any(grepl("^message: cannot allocate vector of size", out)), info = info)
    expect_true(any(grepl("^class: simpleError error condition", out)), info = info)
    expect_true("scope left: TRUE " %in% out, info = info)
    expect_true("copy freed: TRUE " %in% out, info = info)
    expect_true("next call: TRUE " %in% out, info = info)
  }
})

test_that("a coercion warning turned into an error unwinds the same way", {
  old <- options(warn = 2)
  on.exit(options(old))
  H <- random_precision(3)
  e <- tryCatch(aux_quant(H, 1e10), error = identity)
  expect_match(conditionMessage(e), "NAs introduced by coercion to integer range")
  expect_false(inherits(e, "C++Error"))
  options(old)
  expect_identical(aux_quant(H, 3), aux_quant(H))
})

test_that("the recorded call survives source references, call after call", {
  closure <- eval(parse(text = 'function(H) .Call("Tesrin_aux_quant", H, 5L, PACKAGE = "Tesrin")',
                        keep.source = TRUE))
  # the package's function as it is when installed with its sources kept
  env <- new.env()
  eval(parse(text = c("aux_quant <- ", deparse(Tesrin::aux_quant)), keep.source = TRUE), env)
  for (i in 1:3) {
    call <- conditionCall(console_of(closure(diag(3)))$condition)
    expect_identical(deparse(call), "closure(diag(3))")
    call <- conditionCall(console_of(env$aux_quant(diag(3), 5))$condition)
    expect_identical(deparse(call), "env$aux_quant(diag(3), 5)")
  }
})

test_that("R's errors in the random-number scope and in reading k unwind cleanly", {
  cells <- function() sum(gc()[, 1])
  scope_left <- function(expr) {
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    e <- tryCatch(expr, error = identity)
    list(e, exists(".Random.seed", envir = globalenv()))
  }
  # a long vector for k: R's own error, and the scope is still left
  seen <- scope_left(aux_quant(diag(2), 1:2^31))
  expect_match(conditionMessage(seen[[1]]), "long vectors not supported yet")
  expect_false(inherits(seen[[1]], "C++Error"))
  expect_true(seen[[2]])

  # a locked .Random.seed: leaving the scope fails with R's error, every time, and neither
  # the list of a success nor anything of a failure stays preserved
  H <- random_precision(300)
  set.seed(1)
  lockBinding(".Random.seed", globalenv())
  on.exit(unlockBinding(".Random.seed", globalenv()), add = TRUE)
  for (k in list(300, 5)) { # a success, a failure
    seen <- console_of(aux_quant(H, k))
    expect_match(conditionMessage(seen$condition), "locked binding")
    invisible(gc())
    before <- cells()
    for (i in 1:20) console_of(aux_quant(H, k))
    expect_lt(cells() - before, 20000) # a list of this H is about 45000 doubles
  }

  # two R errors in one call: k's coercion warning turned into an error, then leaving the
  # scope on the locked seed. The later reaches the user, and the earlier keeps nothing alive,
  # not even the caller's frame through its handler
  old <- options(warn = 2)
  caller <- function() {
    frame_data <- diag(300)
    tryCatch(aux_quant(frame_data, 1e10), error = function(e) e) # the handler holds the frame
  }
  expect_match(conditionMessage(caller()), "locked binding")
  invisible(gc())
  before <- cells()
  for (i in 1:20) caller()
  expect_lt(cells() - before, 20000) # each kept frame would hold 90000 doubles
  options(old)
  unlockBinding(".Random.seed", globalenv())
  on.exit()

  # a malformed .Random.seed: entering the scope fails, and it is not left either
  assign(".Random.seed", c(10403L, 1L), envir = globalenv())
  e <- tryCatch(aux_quant(diag(2)), error = identity)
  expect_match(conditionMessage(e), "'.Random.seed' has wrong length")
  expect_identical(get(".Random.seed", envir = globalenv()), c(10403L, 1L))
  rm(".Random.seed", envir = globalenv())
  expect_identical(aux_quant(diag(2)), aux_quant(diag(2)))
})

test_that("R's out-of-memory error while expanding a compact H frees the copy", {
  n <- 8000
  script <- sprintf('
    library(Tesrin)
    vm_kb <- function() as.numeric(gsub("[^0-9]", "", grep("^VmSize", readLines("/proc/self/status"), value = TRUE)))
    invisible(aux_quant(crossprod(matrix(rnorm(250000), 500)))) # the BLAS sets up its buffers
    H <- as.numeric(seq_len(%d^2)) # stored compactly, expanded when its data is reached
    dim(H) <- c(%d, %d)
    if (!nzchar(Sys.getenv("LIMITED"))) { cat("size", vm_kb(), "\\n"); quit() }
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
    before <- vm_kb()
    e <- tryCatch(aux_quant(H), error = identity)
    invisible(gc())
    cat("message:", conditionMessage(e), "\\n")
    cat("scope left:", exists(".Random.seed", envir = globalenv()), "\\n")
    cat("grown MB:", round((vm_kb() - before) / 1024), "\\n")', n, n, n)
  out <- run_with_room_for(script, n * n)
  info <- paste(out, collapse = "\n")
  expect_true(any(grepl("^message: cannot allocate vector of size", out)), info = info)
  expect_true("scope left: TRUE " %in% out, info = info)
  grown <- as.numeric(sub("grown MB: ", "", grep("^grown MB", out, value = TRUE)))
  expect_lt(grown, 100) # the copy, 488 MB, was freed
})
