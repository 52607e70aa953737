# The block route, built from the package's sources when the tests run from a source tree.
block_route <- local({
  built <- NULL
  function() {
    root <- testthat::test_path("..", "..")
    if (!file.exists(file.path(root, "tools", "block-route.R")) ||
        !file.exists(file.path(root, "src", "aux_quant.cpp"))) {
      testthat::skip("the package sources are not here")
    }
    if (is.null(built)) {
      source(file.path(root, "tools", "block-route.R"), local = TRUE)
      built <<- load_block_route(root)
    }
    built
  }
})
