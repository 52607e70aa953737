// The Cholesky factorisation of a band matrix in band storage (dpbtrf) as LAPACK's own loop of
// BLAS calls, with the pacer's interrupt checks between its steps: one LAPACK call of order
// 40000 and bandwidth 500 runs for two seconds on one core. dpbtrf is the reference LAPACK's
// code on every BLAS (OpenBLAS has no routine of its own), so the loop makes its calls in its
// order on the same blocks, and the factor and the status are the routine's to the bit on any
// BLAS. Indices are 0-based here; the comments name each call as the routine makes it.

#include "blocked_steps.h"

#include <algorithm>
#include <cmath>

extern "C" {
void F77_NAME(dscal)(const int* n, const double* alpha, double* x, const int* incx);
void F77_NAME(dsyr)(const char* uplo, const int* n, const double* alpha, const double* x,
                    const int* incx, double* A, const int* lda, std::size_t);
void F77_NAME(dpotf2)(const char* uplo, const int* n, double* A, const int* lda, int* info,
                      std::size_t);
}

namespace tesrin {
namespace blocked {

namespace {

// The columns are processed a run at a time between the pacer's counts.
const int columns_per_count = 256;

// The unblocked factorisation (dpbtf2), a column at a time: its pivot's square root, the
// column below it scaled, and the rank-one update of the kn x kn block that follows. band(i, j)
// is the element (i, j) of the band storage; the diagonal is row kd ('U') or row 0 ('L').
int unblocked(char uplo, int n, int kd, double* band, int ldab, pacer& pace) {
  const int kld = std::max(1, ldab - 1), unit = 1;
  const int diagonal = uplo == 'U' ? kd : 0;
  double flops = 0;
  for (int j = 0; j < n; ++j) {
    double* pivot = at(band, ldab, diagonal, j);
    if (*pivot <= 0) return j + 1;  // as dpbtf2: a NaN pivot goes through
    *pivot = std::sqrt(*pivot);
    const int kn = std::min(kd, n - j - 1);
    if (kn > 0) {
      const double inverse = one / *pivot;
      if (uplo == 'U') {  // the row of F to the right of the pivot, in the band's rows
        F77_CALL(dscal)(&kn, &inverse, at(band, ldab, kd - 1, j + 1), &kld);
        F77_CALL(dsyr)("U", &kn, &minus_one, at(band, ldab, kd - 1, j + 1), &kld,
                       at(band, ldab, kd, j + 1), &kld, 1);
      } else {
        F77_CALL(dscal)(&kn, &inverse, at(band, ldab, 1, j), &unit);
        F77_CALL(dsyr)("L", &kn, &minus_one, at(band, ldab, 1, j), &unit,
                       at(band, ldab, 0, j + 1), &kld, 1);
      }
    }
    flops += kn * (kn + 2.0);
    if (j % columns_per_count == columns_per_count - 1) {
      pace.done(flops);
      flops = 0;
    }
  }
  pace.done(flops);
  return 0;
}

// One step of the blocked loop for 'U', after the diagonal block A11 (columns i..i + ib - 1)
// is factorised: with A12 (ib x i2) and A13 (ib x i3, whose upper triangle lies outside the
// band and is held in `work`, ld 33), A22 and A23 and A33 updated.
void step_upper(int kd, double* band, int ldab, int i, int ib, int i2, int i3, double* work) {
  const int ld = ldab - 1, ldwork = 33;
  double* a11 = at(band, ldab, kd, i);
  if (i2 > 0) {
    F77_CALL(dtrsm)("L", "U", "T", "N", &ib, &i2, &one, a11, &ld, at(band, ldab, kd - ib, i + ib),
                    &ld, 1, 1, 1, 1);  // A12
    F77_CALL(dsyrk)("U", "T", &i2, &ib, &minus_one, at(band, ldab, kd - ib, i + ib), &ld, &one,
                    at(band, ldab, kd, i + ib), &ld, 1, 1);  // A22
  }
  if (i3 > 0) {
    for (int jj = 0; jj < i3; ++jj) {  // the lower triangle of A13 into the work array
      for (int r = jj; r < ib; ++r) work[r + jj * ldwork] = *at(band, ldab, r - jj, jj + i + kd);
    }
    F77_CALL(dtrsm)("L", "U", "T", "N", &ib, &i3, &one, a11, &ld, work, &ldwork, 1, 1, 1,
                    1);  // A13
    if (i2 > 0) {
      F77_CALL(dgemm)("T", "N", &i2, &i3, &ib, &minus_one, at(band, ldab, kd - ib, i + ib), &ld,
                      work, &ldwork, &one, at(band, ldab, ib, i + kd), &ld, 1, 1);  // A23
    }
    F77_CALL(dsyrk)("U", "T", &i3, &ib, &minus_one, work, &ldwork, &one,
                    at(band, ldab, kd, i + kd), &ld, 1, 1);  // A33
    for (int jj = 0; jj < i3; ++jj) {  // and back
      for (int r = jj; r < ib; ++r) *at(band, ldab, r - jj, jj + i + kd) = work[r + jj * ldwork];
    }
  }
}

// The same for 'L': A21 (i2 x ib), A31 (i3 x ib, its upper triangle in `work`), A22, A32, A33.
void step_lower(int kd, double* band, int ldab, int i, int ib, int i2, int i3, double* work) {
  const int ld = ldab - 1, ldwork = 33;
  double* a11 = at(band, ldab, 0, i);
  if (i2 > 0) {
    F77_CALL(dtrsm)("R", "L", "T", "N", &i2, &ib, &one, a11, &ld, at(band, ldab, ib, i), &ld, 1,
                    1, 1, 1);  // A21
    F77_CALL(dsyrk)("L", "N", &i2, &ib, &minus_one, at(band, ldab, ib, i), &ld, &one,
                    at(band, ldab, 0, i + ib), &ld, 1, 1);  // A22
  }
  if (i3 > 0) {
    for (int jj = 0; jj < ib; ++jj) {  // the upper triangle of A31 into the work array
      for (int r = 0; r <= std::min(jj, i3 - 1); ++r) {
        work[r + jj * ldwork] = *at(band, ldab, kd - jj + r, jj + i);
      }
    }
    F77_CALL(dtrsm)("R", "L", "T", "N", &i3, &ib, &one, a11, &ld, work, &ldwork, 1, 1, 1,
                    1);  // A31
    if (i2 > 0) {
      F77_CALL(dgemm)("N", "T", &i3, &i2, &ib, &minus_one, work, &ldwork, at(band, ldab, ib, i),
                      &ld, &one, at(band, ldab, kd - ib, i + ib), &ld, 1, 1);  // A32
    }
    F77_CALL(dsyrk)("L", "N", &i3, &ib, &minus_one, work, &ldwork, &one,
                    at(band, ldab, 0, i + kd), &ld, 1, 1);  // A33
    for (int jj = 0; jj < ib; ++jj) {  // and back
      for (int r = 0; r <= std::min(jj, i3 - 1); ++r) {
        *at(band, ldab, kd - jj + r, jj + i) = work[r + jj * ldwork];
      }
    }
  }
}

}  // namespace

int pbtrf(char uplo, int n, int kd, double* band, int ldab, pacer& pace) {
  const int ispec = 1, none = -1;
  const char options[] = {uplo, '\0'};
  const int nb = std::min(32, F77_CALL(ilaenv)(&ispec, "DPBTRF", options, &n, &kd, &none, &none,
                                               6, 1));  // 32 at most: the work array's order
  if (nb <= 1 || nb > kd) return unblocked(uplo, n, kd, band, ldab, pace);
  double work[33 * 32] = {0};  // its triangle outside A13 (A31) stays zero
  const int ld = ldab - 1;
  for (int i = 0; i < n; i += nb) {
    const int ib = std::min(nb, n - i);
    int info = 0;
    F77_CALL(dpotf2)(&uplo, &ib, at(band, ldab, uplo == 'U' ? kd : 0, i), &ld, &info, 1);
    if (info != 0) return i + info;
    if (i + ib >= n) break;
    const int i2 = std::min(kd - ib, n - i - ib), i3 = std::min(ib, n - i - kd);
    if (uplo == 'U') {
      step_upper(kd, band, ldab, i, ib, i2, i3, work);
    } else {
      step_lower(kd, band, ldab, i, ib, i2, i3, work);
    }
    const double b = ib;
    pace.done(b * b * b / 3 + (i2 + i3) * b * b + (i2 + i3) * (i2 + i3) * b);
  }
  return 0;
}

}  // namespace blocked
}  // namespace tesrin
