# run(routine, A, uplo, lapack, slice, between, block): one of the blocked routines of
# src/blocked_*.cpp ("potrf", "trtri", "potri" (lower) or "getrf") on a copy of A, with
# the pacer's slice, between_checks and block (NA: the package's own; a block > 0 is also the
# right-looking loops' panel), or the LAPACK routine it
# follows when `lapack`; returns list(result, status, pivots, seconds), the seconds those of
# the routine alone. Built from the package's
# sources by load_blocked_run(root); used by tools/blocked-lapack.R, bench/blocked.R and
# bench/checks.R.
# The #include lines of the blocked loops' sources, src/blocked_*.cpp, for a build of them
# outside the package.
blocked_includes <- function(root) {
  files <- list.files(file.path(root, "src"), pattern = "^blocked_.*[.]cpp$", full.names = TRUE)
  paste(sprintf('#include "%s"', normalizePath(files)), collapse = "\n")
}

load_blocked_run <- function(root) {
  code <- sprintf('
%s
#include <Rcpp.h>
#include <chrono>
#include <cstddef>

extern "C" {
void F77_NAME(dpotrf)(const char*, const int*, double*, const int*, int*, std::size_t);
void F77_NAME(dpotri)(const char*, const int*, double*, const int*, int*, std::size_t);
void F77_NAME(dtrtri)(const char*, const char*, const int*, double*, const int*, int*,
                      std::size_t, std::size_t);
void F77_NAME(dgetrf)(const int*, const int*, double*, const int*, int*, int*);
}

// [[Rcpp::export]]
Rcpp::List run(std::string routine, Rcpp::NumericMatrix A, std::string uplo, bool lapack,
               double slice, double between, double block) {
  Rcpp::NumericMatrix B = Rcpp::clone(A);
  const int n = B.nrow();
  const char u = uplo[0], non_unit = \'N\';
  int info = 0;
  Rcpp::IntegerVector pivots(n);
  tesrin::blocked::pacer pace;
  if (!ISNAN(slice)) pace.slice = slice;
  if (!ISNAN(between)) pace.between_checks = between;
  if (!ISNAN(block)) {
    pace.reference = block == 0;  // 0: the reference algorithm and block size
    if (block > 0) pace.block = pace.panel = block;
  }
  const auto start = std::chrono::steady_clock::now();
  if (routine == "potrf") {
    if (lapack) F77_CALL(dpotrf)(&u, &n, B.begin(), &n, &info, 1);
    else info = tesrin::blocked::potrf(u, n, B.begin(), n, pace);
  } else if (routine == "trtri") {
    if (lapack) F77_CALL(dtrtri)(&u, &non_unit, &n, B.begin(), &n, &info, 1, 1);
    else info = tesrin::blocked::trtri(u, n, B.begin(), n, pace);
  } else if (routine == "potri") {
    if (lapack) F77_CALL(dpotri)("L", &n, B.begin(), &n, &info, 1);
    else info = tesrin::blocked::potri_lower(n, B.begin(), n, pace);
  } else {
    if (lapack) F77_CALL(dgetrf)(&n, &n, B.begin(), &n, pivots.begin(), &info);
    else info = tesrin::blocked::getrf(n, B.begin(), n, pivots.begin(), pace);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Rcpp::List::create(B, info, pivots, seconds);
}', blocked_includes(root))
  Sys.setenv(PKG_LIBS = "$(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)")
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(file.path(root, "src"))))
  Rcpp::sourceCpp(code = code, env = environment())
  run
}

# A table of two ways of running the blocked routines, timed side by side in this R process:
# for each order n, on H = a well-conditioned random symmetric positive-definite matrix (potrf,
# getrf) and its Cholesky factor R (trtri on R, potri on t(R)), `reps(n)` measurements, each
# calling both of `ways` (two functions of the routine, the input and its uplo, giving
# seconds); the medians of their seconds and of their ratios, the first over the second.
time_side_by_side <- function(sizes, routines, ways, reps) {
  rows <- list()
  for (n in sizes) {
    set.seed(n)
    H <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n)
    R <- chol(H)
    inputs <- list(potrf = list(H, "U"), trtri = list(R, "U"), potri = list(t(R), "L"),
                   getrf = list(H, "U"))[routines]
    for (routine in names(inputs)) {
      A <- inputs[[routine]][[1]]
      uplo <- inputs[[routine]][[2]]
      times <- t(vapply(seq_len(reps(n)), function(i) {
        vapply(ways, function(way) way(routine, A, uplo), 0)
      }, numeric(2)))
      row <- data.frame(blas = basename(La_library()), n = n, routine = routine)
      row[names(ways)] <- as.list(apply(times, 2, median))
      row$ratio <- median(times[, 1] / times[, 2])
      rows[[length(rows) + 1]] <- row
    }
  }
  print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
}
