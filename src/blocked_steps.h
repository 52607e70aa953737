// What the blocked loops of blocked_cholesky.cpp, blocked_lu.cpp and blocked_band.cpp share,
// defined in blocked_slices.cpp: the BLAS and LAPACK routines they call, as Fortran passes
// them, an element's address, LAPACK's block size, and the sliced updates that
// blocked_lapack.h does not export. Internal to those files.
#ifndef TESRIN_BLOCKED_STEPS_H
#define TESRIN_BLOCKED_STEPS_H

#include "blocked_lapack.h"
#include "work_counts.h"

#include <Rcpp.h>

#include <cstddef>

extern "C" {
// BLAS and LAPACK as Fortran passes them: every argument by reference, then the lengths of the
// character arguments.
void F77_NAME(dgemm)(const char* transa, const char* transb, const int* m, const int* n,
                     const int* k, const double* alpha, const double* A, const int* lda,
                     const double* B, const int* ldb, const double* beta, double* C,
                     const int* ldc, std::size_t, std::size_t);
void F77_NAME(dsyrk)(const char* uplo, const char* trans, const int* n, const int* k,
                     const double* alpha, const double* A, const int* lda, const double* beta,
                     double* C, const int* ldc, std::size_t, std::size_t);
void F77_NAME(dtrsm)(const char* side, const char* uplo, const char* transa, const char* diag,
                     const int* m, const int* n, const double* alpha, const double* A,
                     const int* lda, double* B, const int* ldb, std::size_t, std::size_t,
                     std::size_t, std::size_t);
void F77_NAME(dtrmm)(const char* side, const char* uplo, const char* transa, const char* diag,
                     const int* m, const int* n, const double* alpha, const double* A,
                     const int* lda, double* B, const int* ldb, std::size_t, std::size_t,
                     std::size_t, std::size_t);
void F77_NAME(dpotrf2)(const char* uplo, const int* n, double* A, const int* lda, int* info,
                       std::size_t);
void F77_NAME(dtrti2)(const char* uplo, const char* diag, const int* n, double* A,
                      const int* lda, int* info, std::size_t, std::size_t);
void F77_NAME(dlauu2)(const char* uplo, const int* n, double* A, const int* lda, int* info,
                      std::size_t);
void F77_NAME(dpotrf)(const char* uplo, const int* n, double* A, const int* lda, int* info,
                      std::size_t);
void F77_NAME(dtrtri)(const char* uplo, const char* diag, const int* n, double* A,
                      const int* lda, int* info, std::size_t, std::size_t);
void F77_NAME(dlauum)(const char* uplo, const int* n, double* A, const int* lda, int* info,
                      std::size_t);
void F77_NAME(dgetrf2)(const int* m, const int* n, double* A, const int* lda, int* pivots,
                       int* info);
void F77_NAME(dlaswp)(const int* n, double* A, const int* lda, const int* k1, const int* k2,
                      const int* pivots, const int* incx);
int F77_NAME(ilaenv)(const int* ispec, const char* name, const char* opts, const int* n1,
                     const int* n2, const int* n3, const int* n4, std::size_t, std::size_t);
}

namespace tesrin {
namespace blocked {

const double one = 1, minus_one = -1;

// The element (i, j) of the matrix at A with leading dimension ld.
inline double* at(double* A, int ld, int i, int j) {
  return A + i + static_cast<std::ptrdiff_t>(j) * ld;
}

// LAPACK's block size for `routine` with options `opts` on an n1 x n2 matrix (ilaenv 1), unless
// the pacer sets its own.
int block_size(const char* routine, const char* opts, int n1, int n2, const pacer& pace);

// C <- beta C + alpha op(A) op(A)' in the `uplo` triangle of the order-n C, A n x k or k x n.
void syrk(char uplo, char trans, int n, int k, double alpha, const double* A, double* C, int ld,
          pacer& pace);

// B <- op(T) B for the triangular T of order rows, B rows x cols, by slices of B's columns
// (the reference BLAS treats them independently), or by blocks of its rows where the pacer
// does not follow the reference algorithm and op(T) = T.
void trmm_left(char uplo, char trans, int rows, int cols, const double* T, double* B, int ld,
               pacer& pace);

}  // namespace blocked
}  // namespace tesrin

#endif
