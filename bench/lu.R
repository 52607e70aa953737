# The stored-entry route's LU without pivoting (src/lu_without_pivoting.cpp) against LAPACK's
# dgetrf of the same order, timed side by side in this R process on its BLAS (run it under
# tools/openblas.sh for OpenBLAS): medians of the per-measurement ratios. The two take turns
# at going first, since a multi-threaded BLAS can run the first call after a pause slower
# (its threads asleep). The elimination is built from the package's own sources with the route
# around it left out.
#   Rscript bench/lu.R [n ...]   (from the repository root; default 1000 2000 4000)
args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1000, 2000, 4000)

src <- normalizePath("src")
lines <- readLines(file.path(src, "lu_without_pivoting.cpp"))
cut <- grep("^[^/ ].*\\bstored_entry_factor\\(", lines)[1] # the route around the elimination
dir <- file.path(tempdir(), "lu-bench")
dir.create(dir, showWarnings = FALSE)
source("tools/blocked-lapack-run.R") # blocked_includes()
writeLines(c(sprintf('#include "%s"', file.path(src, "memory.cpp")), blocked_includes("."),
             lines[seq_len(cut - 1)], "}  // namespace tesrin", '
extern "C" {
void F77_NAME(dgetrf)(const int*, const int*, double*, const int*, int*, int*);
}
// [[Rcpp::depends(RcppArmadillo)]]
// [[Rcpp::export]]
Rcpp::NumericVector lu_seconds(Rcpp::NumericMatrix H, bool lapack_first) {
  arma::mat A(H.begin(), H.nrow(), H.ncol());
  arma::mat B = A;
  const int n = H.nrow();
  int info = 0;
  std::vector<int> pivots(n);
  bool factored = false;
  double ours = 0, lapack = 0;
  for (int turn = 0; turn < 2; ++turn) {
    const auto start = std::chrono::steady_clock::now();
    const bool lapack_turn = (turn == 0) == lapack_first;
    if (lapack_turn) {
      F77_CALL(dgetrf)(&n, &n, B.memptr(), &n, pivots.data(), &info);
    } else {
      factored = tesrin::lu_without_pivoting(A);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (lapack_turn ? lapack : ours) = seconds;
  }
  if (!factored || info != 0) Rcpp::stop("a factorisation failed");
  return Rcpp::NumericVector::create(ours, lapack);
}'), file.path(dir, "lu.cpp"))
Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(src), " -include chrono -include vector"))
Rcpp::sourceCpp(file.path(dir, "lu.cpp"))

rows <- list()
for (n in sizes) {
  set.seed(n)
  H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n)
  H[upper.tri(H)] <- H[upper.tri(H)] * (1 + 1e-6 * runif(n * (n - 1) / 2))
  lu_seconds(H, TRUE)
  reps <- if (n <= 1000) 15 else if (n <= 2000) 9 else 5
  times <- t(vapply(seq_len(reps), function(i) lu_seconds(H, i %% 2 == 0), numeric(2)))
  rows[[length(rows) + 1]] <- data.frame(
    blas = basename(La_library()), n = n, lu_without_pivoting = median(times[, 1]),
    dgetrf = median(times[, 2]), ratio = median(times[, 1] / times[, 2]))
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
