# Builds the package's native code with a compile-time setting into a separate shared library,
# loads it, and returns it. Used by the tests and the benchmarks:
# - load_block_route(): every input sent down the block route (the O(k^4) pass-by-pass
#   algorithm), as an R function with the same arguments as aux_quant(), which the tests hold
#   the other routes against;
# - load_back_substitution(width): the banded route's back substitutions by blocks of orders
#   max(4 width, b) and max(width, b) and chunks of `width` columns, whatever the bandwidth b
#   (0: the scalar loop), as an R function like aux_quant(), dense or sparse.
load_variant <- function(root, define, name, dir = file.path(tempdir(), name)) {
  lib <- file.path(dir, paste0("tesrin_", name, .Platform$dynlib.ext))
  if (!file.exists(lib)) {
    dir.create(dir, showWarnings = FALSE, recursive = TRUE)
    sources <- list.files(file.path(root, "src"), pattern = "[.](cpp|h)$", full.names = TRUE)
    file.copy(sources, dir, overwrite = TRUE)
    includes <- vapply(c("Rcpp", "RcppArmadillo"),
                       function(p) shQuote(system.file("include", package = p)), "")
    writeLines(c(paste("PKG_CPPFLAGS =", define, paste0("-I", includes, collapse = " ")),
                 "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"),
               file.path(dir, "Makevars"))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    cpp <- basename(sources[grepl("[.]cpp$", sources)])
    log <- system2(file.path(R.home("bin"), "R"),
                   c("CMD", "SHLIB", "-o", basename(lib), cpp), stdout = TRUE, stderr = TRUE,
                   env = "MAKEFLAGS=-j4")
    if (!file.exists(basename(lib))) stop("building ", name, " failed:\n", paste(log, collapse = "\n"))
  }
  dyn.load(lib)
}

load_block_route <- function(root = ".", dir = file.path(tempdir(), "block-route")) {
  dll <- load_variant(root, "-DTESRIN_BLOCK_ROUTE_ONLY", "block_route", dir)
  entry <- getNativeSymbolInfo("Tesrin_aux_quant", dll)
  function(H, k = NROW(H)) .Call(entry, H, k)
}

load_back_substitution <- function(width, root = ".") {
  dll <- load_variant(root, paste0("-DTESRIN_PANEL_WIDTH=", width), paste0("panels_", width))
  dense <- getNativeSymbolInfo("Tesrin_aux_quant", dll)
  sparse <- getNativeSymbolInfo("Tesrin_aux_quant_sparse", dll)
  function(H, k = NROW(H)) {
    if (inherits(H, "Matrix")) {
      columns <- Tesrin:::compressed_columns(H)
      if (!is.null(columns)) {
        return(.Call(sparse, columns@Dim, columns@p, columns@i, columns@x, k))
      }
      H <- as.matrix(H)
    }
    .Call(dense, H, k)
  }
}
