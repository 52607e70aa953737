// Native entries for the test suite alone, reached by .Call and exported from no R function:
// the bounds on ||H_s^-1|| that the route choice reads, each computed from the factorisation it
// is read off, the blocked factorisations beside the LAPACK routines they follow, and the work
// counts of the last call (work_counts.h). They
// call the core's own functions, so that the suite holds those to the truth directly rather
// than through the decisions that rest on them.

#include "blocked_lapack.h"
#include "lapack.h"
#include "routes.h"

#include <limits>
#include <vector>

extern "C" {
void F77_NAME(dpotrf)(const char*, const int*, double*, const int*, int*, std::size_t);
void F77_NAME(dgetrf)(const int*, const int*, double*, const int*, int*, int*);
void F77_NAME(dlauum)(const char*, const int*, double*, const int*, int*, std::size_t);
}

namespace {

using arma::uword;
using tesrin::inverse_bounds;

SEXP pair_of(const inverse_bounds& bounds) {
  return Rcpp::NumericVector::create(Rcpp::Named("one_norm") = bounds.one_norm,
                                     Rcpp::Named("two_norm") = bounds.two_norm);
}

// The bounds of the Cholesky factor of the reversed lower triangle of H_m; infinite where
// it fails or leaves the normal range.
inverse_bounds cholesky_bounds(const arma::mat& H, uword m) {
  arma::mat F;
  const arma::vec diagonal = H.submat(0, 0, m - 1, m - 1).diag();
  if (!tesrin::reverse_cholesky(H, m, F) || !tesrin::in_normal_range(diagonal, F.diag())) {
    return inverse_bounds();
  }
  tesrin::invert_factor(F);
  return tesrin::cholesky_inverse_bounds(F, tesrin::reversed_root_diagonal(diagonal));
}

// The bounds of the elimination without pivoting of the reversed stored entries of H_m: from
// its multipliers, then from the inverses of both factors; infinite where it fails.
void stored_entry_bounds(const arma::mat& H, uword m, inverse_bounds& multipliers,
                         inverse_bounds& inverses) {
  arma::mat A;
  tesrin::rotate(H, m, A, false);
  const arma::vec d = arma::sqrt(A.diag());
  if (!tesrin::lu_without_pivoting(A)) return;
  const arma::vec pivot = A.diag();
  std::vector<std::vector<double>> rows(m);
  std::vector<const double*> upper_rows(m);
  for (uword c = 0; c < m; ++c) {
    for (uword r = c + 1; r < m; ++r) rows[c].push_back(A(c, r));
    upper_rows[c] = rows[c].data();
  }
  tesrin::invert_factor(A);
  multipliers = tesrin::lu_inverse_bounds_from_multipliers(A, d, pivot, upper_rows);
  tesrin::lapack::trtri_unit_lower(A);
  inverses = tesrin::lu_inverse_bounds(A, d);
}

}  // namespace

// Tesrin_test_bounds(H, k): the bounds on ||(H_m)_s^-1||_1 and _2, m = k, as each factor gives
// them: "cholesky" (the lower triangle's reversed factor), "multipliers" and "inverses" (the
// stored entries' elimination), and for H of its reading's bandwidth, the band's bounds on H
// and on H_m, "cheap" (the comparison matrix's, where finite) and "refined" (read off F^-1 as
// well). NA where a bound does not apply.
extern "C" SEXP Tesrin_test_bounds(SEXP matrix, SEXP k) {
  BEGIN_RCPP
  const Rcpp::NumericMatrix values(matrix);
  arma::mat H(values.begin(), values.nrow(), values.ncol());
  const uword n = H.n_rows, m = Rcpp::as<int>(k);
  if (H.n_cols != n || m < 2 || m > n) throw std::invalid_argument("H square, 2 <= k <= n");
  inverse_bounds multipliers, inverses;
  stored_entry_bounds(H, m, multipliers, inverses);
  const tesrin::matrix_reading reading = tesrin::read_matrix(H.memptr(), n, m);
  Rcpp::List band;
  const double inf = std::numeric_limits<double>::infinity();
  for (const double sufficient : {inf, 0.0}) {
    arma::mat copy = H;
    tesrin::banded_factors factors(copy, m, reading.bandwidth, reading.leading_bandwidth,
                                   sufficient, sufficient);
    const inverse_bounds none;
    band.push_back(pair_of(factors.factored() ? factors.bounds() : none));
    band.push_back(pair_of(factors.factored() ? factors.leading_bounds() : none));
  }
  band.names() = Rcpp::CharacterVector::create("cheap", "leading_cheap", "refined",
                                               "leading_refined");
  return Rcpp::List::create(Rcpp::Named("cholesky") = pair_of(cholesky_bounds(H, n)),
                            Rcpp::Named("leading_cholesky") = pair_of(cholesky_bounds(H, m)),
                            Rcpp::Named("multipliers") = pair_of(multipliers),
                            Rcpp::Named("inverses") = pair_of(inverses),
                            Rcpp::Named("band") = band,
                            Rcpp::Named("bandwidth") = double(reading.bandwidth));
  END_RCPP
}

// Tesrin_test_blocked(routine, A, uplo, slice, between): the blocked "potrf" (triangle `uplo`),
// "getrf", "lauum" (L' L of the lower triangle L, whatever `uplo`) or "pbtrf" (A the band
// storage of triangle `uplo`, kd + 1 rows) on a copy of A, its updates in slices of `slice`
// flops and an interrupt check once `between` flops have been done since the last (NA: the
// package's own), and LAPACK's own dpotrf, dgetrf, dlauum or dpbtrf on another:
// list(blocked = list(factor, status, pivots), lapack = the same); the blocked loop's checks
// are the work counts' (Tesrin_test_work_counts()).
extern "C" SEXP Tesrin_test_blocked(SEXP routine, SEXP matrix, SEXP uplo, SEXP slice,
                                    SEXP between) {
  BEGIN_RCPP
  tesrin::reset_work_counts();
  const std::string name = Rcpp::as<std::string>(routine);
  const char u = Rcpp::as<std::string>(uplo)[0];
  const double width = Rcpp::as<double>(slice), checks_after = Rcpp::as<double>(between);
  Rcpp::List out;
  for (const bool lapack : {false, true}) {
    Rcpp::NumericMatrix A = Rcpp::clone(Rcpp::NumericMatrix(matrix));
    const int n = A.nrow();
    Rcpp::IntegerVector pivots(name == "getrf" ? n : 0);
    tesrin::blocked::pacer pace;
    if (!ISNAN(width)) pace.slice = width;
    if (!ISNAN(checks_after)) pace.between_checks = checks_after;
    int info = 0;
    if (name == "pbtrf") {  // A is the band storage, of kd + 1 rows
      int columns = A.ncol(), kd = n - 1;
      if (lapack) {
        char triangle = u;
        arma::blas_int order = columns, width = kd, ld = n, status = 0;
        arma::lapack::pbtrf(&triangle, &order, &width, A.begin(), &ld, &status);
        info = status;
      } else {
        info = tesrin::blocked::pbtrf(u, columns, kd, A.begin(), n, pace);
      }
    } else if (name == "potrf" && lapack) {
      F77_CALL(dpotrf)(&u, &n, A.begin(), &n, &info, 1);
    } else if (name == "potrf") {
      info = tesrin::blocked::potrf(u, n, A.begin(), n, pace);
    } else if (name == "lauum" && lapack) {
      F77_CALL(dlauum)("L", &n, A.begin(), &n, &info, 1);
    } else if (name == "lauum") {
      tesrin::blocked::lauum_lower(n, A.begin(), n, pace);
    } else if (lapack) {
      F77_CALL(dgetrf)(&n, &n, A.begin(), &n, pivots.begin(), &info);
    } else {
      info = tesrin::blocked::getrf(n, A.begin(), n, pivots.begin(), pace);
    }
    out.push_back(Rcpp::List::create(Rcpp::Named("factor") = A, Rcpp::Named("status") = info,
                                     Rcpp::Named("pivots") = pivots));
  }
  out.names() = Rcpp::CharacterVector::create("blocked", "lapack");
  return out;
  END_RCPP
}

// Tesrin_test_work_counts(): what the last call of an entry point cost, by the counts of
// work_counts.h: c(cubic_factorisations, band_factorisations, dense_copies, interrupt_checks,
// checks_by_time, longest_stretch).
extern "C" SEXP Tesrin_test_work_counts() {
  BEGIN_RCPP
  const tesrin::work_counts& w = tesrin::work;
  return Rcpp::NumericVector::create(Rcpp::Named("cubic_factorisations") = w.cubic_factorisations,
                                     Rcpp::Named("band_factorisations") = w.band_factorisations,
                                     Rcpp::Named("dense_copies") = w.dense_copies,
                                     Rcpp::Named("interrupt_checks") = w.interrupt_checks,
                                     Rcpp::Named("checks_by_time") = w.checks_by_time,
                                     Rcpp::Named("longest_stretch") = w.longest_stretch);
  END_RCPP
}

// Tesrin_test_pacer(): the blocked loops' pace on this BLAS, c(reference, slice,
// between_checks): whether they are the reference LAPACK's loops, and the flops of a slice and
// between checks (5e8 a thread on a multi-threaded OpenBLAS).
extern "C" SEXP Tesrin_test_pacer() {
  BEGIN_RCPP
  const tesrin::blocked::pacer pace;
  return Rcpp::NumericVector::create(Rcpp::Named("reference") = pace.reference,
                                     Rcpp::Named("slice") = pace.slice,
                                     Rcpp::Named("between_checks") = pace.between_checks);
  END_RCPP
}
