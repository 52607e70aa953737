// The LAPACK work each cubic route of aux_quant() cannot avoid, timed on R's own LAPACK and
// BLAS: a factorisation of order n and the inverse of its triangular factor, on a copy of H.
//   lu:       dgetrf (the flops of an LU without pivoting) and dtrtri of U, for the list; dpotrf
//             of the lower triangle and dtrtri of its factor (the stored-entry route factorises
//             the lower triangle too, for the conditional variances and the
//             not-positive-definite error, and its bounds read the factor's inverse)
//   cholesky: dpotrf of the upper triangle and dtrtri of the factor
// Each returns c(factorisation = seconds, [cholesky = seconds, cholesky_inverse = seconds,]
// inverse = seconds), the copies left out; the status of any routine other than 0 is an R
// error. Loaded by bench/floor.R.
#define USE_FC_LEN_T
#include <R.h>
#include <R_ext/Lapack.h>
#include <Rinternals.h>

#include <algorithm>
#include <chrono>

#ifndef FCONE
#define FCONE
#endif

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// c(factorisation, inverse), or c(factorisation, cholesky, cholesky_inverse, inverse) where
// cholesky >= 0.
SEXP times(double factorisation, double inverse, double cholesky = -1,
           double cholesky_inverse = 0) {
  const int count = cholesky >= 0 ? 4 : 2;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, count));
  REAL(out)[0] = factorisation;
  SET_STRING_ELT(names, 0, Rf_mkChar("factorisation"));
  if (count == 4) {
    REAL(out)[1] = cholesky;
    SET_STRING_ELT(names, 1, Rf_mkChar("cholesky"));
    REAL(out)[2] = cholesky_inverse;
    SET_STRING_ELT(names, 2, Rf_mkChar("cholesky_inverse"));
  }
  REAL(out)[count - 1] = inverse;
  SET_STRING_ELT(names, count - 1, Rf_mkChar("inverse"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

// A copy of the square double matrix H, and its order, in memory R frees after the call (so
// an error leaves nothing behind).
double* copy_of(SEXP H, int* n) {
  if (!Rf_isMatrix(H) || TYPEOF(H) != REALSXP || Rf_nrows(H) != Rf_ncols(H)) {
    Rf_error("H must be a square double matrix");
  }
  *n = Rf_nrows(H);
  double* A = reinterpret_cast<double*>(R_alloc(XLENGTH(H), sizeof(double)));
  std::copy(REAL(H), REAL(H) + XLENGTH(H), A);
  return A;
}

// The seconds of dtrtri of the `uplo` triangle of A (order n), in place.
double inverse_seconds(double* A, int n, const char* uplo = "U") {
  int ld = std::max(n, 1), info = 0;
  const auto start = std::chrono::steady_clock::now();
  F77_CALL(dtrtri)(uplo, "N", &n, A, &ld, &info FCONE FCONE);
  const double seconds = seconds_since(start);
  if (info != 0) Rf_error("dtrtri: status %d", info);
  return seconds;
}

}  // namespace

extern "C" SEXP floor_lu(SEXP H) {
  int n = 0, info = 0;
  double* A = copy_of(H, &n);
  int ld = std::max(n, 1);
  int* pivots = reinterpret_cast<int*>(R_alloc(ld, sizeof(int)));
  const auto start = std::chrono::steady_clock::now();
  F77_CALL(dgetrf)(&n, &n, A, &ld, pivots, &info);
  const double factorisation = seconds_since(start);
  if (info != 0) Rf_error("dgetrf: status %d", info);
  double* L = copy_of(H, &n);
  const auto cholesky_start = std::chrono::steady_clock::now();
  F77_CALL(dpotrf)("L", &n, L, &ld, &info FCONE);
  const double cholesky = seconds_since(cholesky_start);
  if (info != 0) Rf_error("dpotrf: status %d", info);
  const double cholesky_inverse = inverse_seconds(L, n, "L");
  return times(factorisation, inverse_seconds(A, n), cholesky, cholesky_inverse);
}

extern "C" SEXP floor_cholesky(SEXP H) {
  int n = 0, info = 0;
  double* A = copy_of(H, &n);
  int ld = std::max(n, 1);
  const auto start = std::chrono::steady_clock::now();
  F77_CALL(dpotrf)("U", &n, A, &ld, &info FCONE);
  const double factorisation = seconds_since(start);
  if (info != 0) Rf_error("dpotrf: status %d", info);
  return times(factorisation, inverse_seconds(A, n));
}
