// Thin wrappers of the LAPACK and BLAS routines the numerical core calls, through Armadillo's
// declarations: each takes whole matrices (or the block at a given corner), calls one routine
// and returns its status, so that every failure is exactly what the routine reports. An empty
// matrix is left alone with status 0. The factorisations and inverses of cubic cost run as
// LAPACK's routine where their whole work fits in one stretch between interrupt checks, and
// otherwise as the same blocked algorithm with checks between its BLAS calls
// (blocked_lapack.h), whose factors are the routine's to the bit on the reference BLAS.
#ifndef TESRIN_LAPACK_H
#define TESRIN_LAPACK_H

#include "aux_quant.h"
#include "blocked_lapack.h"

#include <cstddef>

extern "C" {
// BLAS's triangular matrix-vector product, which Armadillo does not declare; the lengths of the
// character arguments follow, as Fortran passes them.
void F77_NAME(dtrmv)(const char* uplo, const char* trans, const char* diag,
                     const arma::blas_int* n, const double* A, const arma::blas_int* lda,
                     double* x, const arma::blas_int* incx, std::size_t, std::size_t, std::size_t);
// BLAS's triangular matrix-matrix product and solve, likewise.
void F77_NAME(dtrmm)(const char* side, const char* uplo, const char* transa, const char* diag,
                     const arma::blas_int* m, const arma::blas_int* n, const double* alpha,
                     const double* A, const arma::blas_int* lda, double* B,
                     const arma::blas_int* ldb, std::size_t, std::size_t, std::size_t,
                     std::size_t);
void F77_NAME(dtrsm)(const char* side, const char* uplo, const char* transa, const char* diag,
                     const arma::blas_int* m, const arma::blas_int* n, const double* alpha,
                     const double* A, const arma::blas_int* lda, double* B,
                     const arma::blas_int* ldb, std::size_t, std::size_t, std::size_t,
                     std::size_t);
}

namespace tesrin {
namespace lapack {

using arma::blas_int;

// Whether a routine of `flops` operations runs as the blocked loop with interrupt checks.
inline bool paced(double flops) { return flops > blocked::stretch_flops; }

// Before a routine of `flops` operations that runs as one LAPACK call: an interrupt check
// where the cubic work since the last one and the call's would together pass a stretch, as a
// factorisation and its inverse of 4e8 flops each in a row would.
inline void unpaced(double flops) {
  if (work.stretch_flops + flops > blocked::stretch_flops) check_interrupt();
  count_flops(flops);
}

// Cholesky factorisation of one triangle ('L' or 'U') of A, in place (dpotrf). The status is
// also j + 1 when the factor's diagonal entry j is NaN or not positive, which reference LAPACK
// reports as a failed factorisation and some other implementations let through.
inline blas_int potrf(char uplo, arma::mat& A) {
  if (A.n_rows == 0) return 0;
  blas_int n = A.n_rows, info = 0;
  count_cubic(n);
  blocked::pacer pace;
  if (paced(n * (n * (n / 3.0)))) {
    info = blocked::potrf(uplo, n, A.memptr(), n, pace);
  } else {
    unpaced(n * (n * (n / 3.0)));
    arma::lapack::potrf(&uplo, &n, A.memptr(), &n, &info);
  }
  for (arma::uword j = 0; info == 0 && j < A.n_rows; ++j) {
    if (!(A.at(j, j) > 0)) info = j + 1;  // NaN too
  }
  return info;
}

// The inverse of A from its Cholesky factor in the lower triangle, in place (dpotri).
inline blas_int potri_lower(arma::mat& A) {
  if (A.n_rows == 0) return 0;
  char lower = 'L';
  blas_int n = A.n_rows, info = 0;
  count_cubic(n);
  blocked::pacer pace;
  if (paced(n * (n * (2 * n / 3.0)))) return blocked::potri_lower(n, A.memptr(), n, pace);
  unpaced(n * (n * (2 * n / 3.0)));
  arma::lapack::potri(&lower, &n, A.memptr(), &n, &info);
  return info;
}

// Cholesky factorisation of the band matrix in band storage `band` (kd + 1 rows), in place
// (dpbtrf, blocked_lapack.h for the layout): LAPACK's routine where its n (kd + 1)^2 flops fit
// in one stretch between interrupt checks, the same loop with checks between its steps
// otherwise. The status is the routine's: a NaN pivot goes through.
inline blas_int pbtrf(char uplo, arma::mat& band) {
  blas_int n = band.n_cols, kd = band.n_rows - 1, ldab = band.n_rows, info = 0;
  if (n == 0) return 0;
  const double flops = n * (kd + 1.0) * (kd + 1.0);
  blocked::pacer pace;
  if (paced(flops)) return blocked::pbtrf(uplo, n, kd, band.memptr(), ldab, pace);
  unpaced(flops);
  arma::lapack::pbtrf(&uplo, &n, &kd, band.memptr(), &ldab, &info);
  return info;
}

// A <- A^-1 for the upper triangle of A, with a non-unit diagonal (dtrtri).
inline blas_int trtri_upper(arma::mat& A) {
  char upper = 'U', non_unit = 'N';
  blas_int n = A.n_rows, info = 0;
  count_cubic(n);
  blocked::pacer pace;
  if (paced(n * (n * (n / 3.0)))) return blocked::trtri(upper, n, A.memptr(), n, pace);
  unpaced(n * (n * (n / 3.0)));
  arma::lapack::trtri(&upper, &non_unit, &n, A.memptr(), &n, &info);
  return info;
}

// A <- A^-1 for the unit lower triangle of A (dtrtri); the diagonal and the upper triangle are
// left alone. The unit diagonal is made explicit for the inversion, which then runs as the
// blocked non-unit one, interruptible (multiplying by 1 changes no bit).
inline blas_int trtri_unit_lower(arma::mat& A) {
  char lower = 'L', non_unit = 'N';
  blas_int n = A.n_rows, info = 0;
  const arma::vec diagonal = A.diag();
  A.diag().ones();
  count_cubic(n);
  blocked::pacer pace;
  if (paced(n * (n * (n / 3.0)))) {
    info = blocked::trtri(lower, n, A.memptr(), n, pace);
  } else {
    unpaced(n * (n * (n / 3.0)));
    arma::lapack::trtri(&lower, &non_unit, &n, A.memptr(), &n, &info);
  }
  A.diag() = diagonal;
  return info;
}

// LU factorisation with partial pivoting of A, in place (dgetrf).
inline blas_int getrf(arma::mat& A, arma::Col<blas_int>& pivots) {
  blas_int n = A.n_rows, info = 0;
  pivots.set_size(A.n_rows);
  count_cubic(n);
  blocked::pacer pace;
  if (paced(n * (n * (2 * n / 3.0)))) return blocked::getrf(n, A.memptr(), n, pivots.memptr(), pace);
  unpaced(n * (n * (2 * n / 3.0)));
  arma::lapack::getrf(&n, &n, A.memptr(), &n, pivots.memptr(), &info);
  return info;
}

// b <- the solution of A x = b by LU with partial pivoting; A is overwritten (dgesv: getrf(),
// then dgetrs where it succeeded).
inline blas_int gesv(arma::mat& A, arma::vec& b) {
  char no_trans = 'N';
  blas_int n = A.n_rows, one = 1, info = 0;
  arma::Col<blas_int> pivots;
  info = getrf(A, pivots);
  if (info == 0) {
    arma::lapack::getrs(&no_trans, &n, &one, A.memptr(), &n, pivots.memptr(), b.memptr(), &n,
                        &info);
  }
  return info;
}

// B <- L^-1 B, L the unit lower triangle of the order-n block at `L` and B the n x width
// block at `B`, both in a matrix with leading dimension ld (dtrtrs).
inline blas_int trtrs_unit_lower(blas_int n, blas_int width, const double* L, double* B,
                                 blas_int ld) {
  char lower = 'L', no_trans = 'N', unit = 'U';
  blas_int info = 0;
  arma::lapack::trtrs(&lower, &no_trans, &unit, &n, &width, L, &ld, B, &ld, &info);
  return info;
}

// C <- C - A B, with A rows x inner, B inner x cols and C rows x cols, all blocks of matrices
// with leading dimension ld (dgemm).
inline void gemm_subtract(blas_int rows, blas_int cols, blas_int inner, const double* A,
                          const double* B, double* C, blas_int ld) {
  char no_trans = 'N';
  const double minus_one = -1, one = 1;
  arma::blas::gemm(&no_trans, &no_trans, &rows, &cols, &inner, &minus_one, A, &ld, B, &ld, &one,
                   C, &ld);
}

// x <- op(T)^-1 x for the `uplo` triangle T of A, op(T) = T or T' (`trans` 'N' or 'T'),
// with a unit diagonal when `diag` is 'U' (dtrtrs with one right-hand side).
inline blas_int trtrs_vector(char uplo, char trans, char diag, const arma::mat& A, double* x) {
  blas_int n = A.n_rows, one = 1, info = 0;
  arma::lapack::trtrs(&uplo, &trans, &diag, &n, &one, A.memptr(), &n, x, &n, &info);
  return info;
}

// x <- op(T) x for the upper triangle T of A, op(T) = T or T' (`trans` 'N' or 'T'), with a
// non-unit diagonal (dtrmv).
inline void trmv_upper(char trans, const arma::mat& A, double* x) {
  char upper = 'U', non_unit = 'N';
  blas_int n = A.n_rows, one = 1;
  F77_CALL(dtrmv)(&upper, &trans, &non_unit, &n, A.memptr(), &n, x, &one, 1, 1, 1);
}

}  // namespace lapack
}  // namespace tesrin

#endif
