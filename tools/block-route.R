# Builds the package's native code with every input sent down the block route (the O(k^4)
# pass-by-pass algorithm) into a separate shared library, loads it, and returns an R function
# calling it, with the same arguments as aux_quant(). Used by the tests, which hold the two
# routes against each other, and by the benchmark.
load_block_route <- function(root = ".", dir = file.path(tempdir(), "block-route")) {
  lib <- file.path(dir, paste0("tesrin_block_route", .Platform$dynlib.ext))
  if (!file.exists(lib)) {
    dir.create(dir, showWarnings = FALSE, recursive = TRUE)
    sources <- list.files(file.path(root, "src"), pattern = "[.](cpp|h)$", full.names = TRUE)
    file.copy(sources, dir, overwrite = TRUE)
    includes <- vapply(c("Rcpp", "RcppArmadillo"),
                       function(p) shQuote(system.file("include", package = p)), "")
    writeLines(c(paste("PKG_CPPFLAGS = -DTESRIN_BLOCK_ROUTE_ONLY", paste0("-I", includes, collapse = " ")),
                 "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"),
               file.path(dir, "Makevars"))
    old <- setwd(dir)
    on.exit(setwd(old), add = TRUE)
    cpp <- basename(sources[grepl("[.]cpp$", sources)])
    log <- system2(file.path(R.home("bin"), "R"),
                   c("CMD", "SHLIB", "-o", basename(lib), cpp), stdout = TRUE, stderr = TRUE)
    if (!file.exists(basename(lib))) stop("building the block route failed:\n", paste(log, collapse = "\n"))
  }
  dll <- dyn.load(lib)
  entry <- getNativeSymbolInfo("Tesrin_aux_quant", dll)
  function(H, k = NROW(H)) .Call(entry, H, k)
}
