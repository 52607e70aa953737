# Builds bench/floor.cpp against R's LAPACK and BLAS and returns its two timers:
#   floor <- load_floor(".")
#   floor$lu(H)        seconds of dgetrf and dtrtri of U, and of dpotrf of the lower triangle
#                      and dtrtri of its factor, of order nrow(H), on copies of H
#   floor$cholesky(H)  seconds of dpotrf and of dtrtri
# Each returns the seconds of each routine; a route's LAPACK floor is their sum, to which
# memory_floor() adds the passes over memory that no route avoids.
load_floor <- function(root = ".", dir = file.path(tempdir(), "floor")) {
  lib <- file.path(dir, paste0("tesrin_floor", .Platform$dynlib.ext))
  if (!file.exists(lib)) {
    dir.create(dir, showWarnings = FALSE, recursive = TRUE)
    file.copy(file.path(root, "bench", "floor.cpp"), dir, overwrite = TRUE)
    writeLines("PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)", file.path(dir, "Makevars"))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    log <- system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", basename(lib), "floor.cpp"),
                   stdout = TRUE, stderr = TRUE)
    if (!file.exists(basename(lib))) stop("building the floor failed:\n", paste(log, collapse = "\n"))
  }
  dll <- dyn.load(lib)
  lu <- getNativeSymbolInfo("floor_lu", dll)
  cholesky <- getNativeSymbolInfo("floor_cholesky", dll)
  list(lu = function(H) .Call(lu, H), cholesky = function(H) .Call(cholesky, H))
}

# What every call must do at least besides its LAPACK work: copy H and allocate and write the
# list it returns, of the same shapes.
memory_floor <- function(H) {
  n <- nrow(H)
  copy <- H
  copy[1] <- H[1] # now a copy
  c(list(matrix(0, n, 1)), lapply(n - seq_len(n - 2), function(r) matrix(0, r, 1)), list(0),
    list(matrix(0, n, 1)))
}
