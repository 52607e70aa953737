// LAPACK's blocked Cholesky family as loops of bounded BLAS calls with interrupt checks
// between them (see blocked_lapack.h): dpotrf, dtrtri, dlauum ('L') and dpotri ('L'), the
// reference loops and, on a multi-threaded BLAS, the right-looking ones, with the kernels on
// their diagonal blocks. Indices are 0-based here; the comments name each call as the
// reference routine makes it.

#include "blocked_steps.h"

#include <algorithm>

namespace tesrin {
namespace blocked {

namespace {

// The kernels on a diagonal block of order n, through LAPACK: the unblocked or recursive ones
// the reference routine calls (dpotrf2, dtrti2, dlauu2), or, where the pacer does not follow
// it, the whole routine of the BLAS at hand (dpotrf, dtrtri, dlauum), which a multi-threaded
// BLAS runs on all its threads.
int potrf2(char uplo, int n, double* A, int ld, const pacer& pace) {
  int info = 0;
  if (pace.reference) {
    F77_CALL(dpotrf2)(&uplo, &n, A, &ld, &info, 1);
  } else {
    F77_CALL(dpotrf)(&uplo, &n, A, &ld, &info, 1);
  }
  return info;
}

int trti2(char uplo, int n, double* A, int ld, const pacer& pace) {
  const char non_unit = 'N';
  int info = 0;
  if (pace.reference) {
    F77_CALL(dtrti2)(&uplo, &non_unit, &n, A, &ld, &info, 1, 1);
  } else {
    F77_CALL(dtrtri)(&uplo, &non_unit, &n, A, &ld, &info, 1, 1);
  }
  return info;
}

void lauu2_lower(int n, double* A, int ld, const pacer& pace) {
  const char lower = 'L';
  int info = 0;
  if (pace.reference) {
    F77_CALL(dlauu2)(&lower, &n, A, &ld, &info, 1);
  } else {
    F77_CALL(dlauum)(&lower, &n, A, &ld, &info, 1);
  }
}

// ---- on a multi-threaded BLAS -----------------------------------------------------------------
//
// Where the pacer does not follow the reference algorithm, the factorisation and the inverse
// are right-looking: each block column is finished as soon as it is reached and everything
// to its right updated by one rank-nb product, which a multi-threaded BLAS shares among its
// threads as well as a product of order n. Every slice of that update is a product of n rows
// or columns by the width of a slice, and a rank of nb, never the thin ones of the reference
// loops, which repack an operand of order n for a few rows.

// The upper triangle of the order-n C at C less U' U, U the nb x n block at U: by slices of
// C's columns, each the block above the slice's diagonal block (dgemm) and that block (dsyrk).
// The lower triangle, with `lower`, less L L' for the n x nb block L: the same transposed.
void rank_update(bool lower, int n, int nb, const double* panel, double* C, int ld,
                 pacer& pace) {
  const char no_trans = 'N', trans = 'T';
  const int width = std::max(nb, static_cast<int>(pace.slice / (2.0 * n * nb)));
  for (int c = 0; c < n; c += width) {
    const int w = std::min(width, n - c), others = lower ? n - c - w : c;
    double* diagonal = at(C, ld, c, c);
    if (lower) {
      const double* rows = panel + c;
      syrk('L', 'N', w, nb, minus_one, rows, diagonal, ld, pace);
      if (others > 0) {
        F77_CALL(dgemm)(&no_trans, &trans, &others, &w, &nb, &minus_one, rows + w, &ld, rows,
                        &ld, &one, diagonal + w, &ld, 1, 1);
      }
    } else {
      const double* columns = panel + static_cast<std::ptrdiff_t>(c) * ld;
      syrk('U', 'T', w, nb, minus_one, columns, diagonal, ld, pace);
      if (others > 0) {
        F77_CALL(dgemm)(&trans, &no_trans, &others, &w, &nb, &minus_one, panel, &ld, columns,
                        &ld, &one, at(C, ld, 0, c), &ld, 1, 1);
      }
    }
    pace.done(2.0 * others * w * nb);
  }
}

// The Cholesky factorisation, right-looking: for j = 0, nb, ...: the diagonal block by the
// BLAS's own dpotrf, the block row to its right (the block column below it) solved against
// it (dtrsm), then the trailing matrix less its product (rank_update()).
int potrf_right_looking(char uplo, int n, double* A, int ld, pacer& pace) {
  const int nb = pace.panel;
  const bool upper = uplo == 'U';
  for (int j = 0; j < n; j += nb) {
    const int jb = std::min(nb, n - j), rest = n - j - jb;
    double* diagonal = at(A, ld, j, j);
    const int info = potrf2(uplo, jb, diagonal, ld, pace);
    if (info != 0) return info + j;
    pace.done(jb * (jb * (jb / 3.0)));
    if (rest == 0) break;
    double* beside = upper ? at(A, ld, j, j + jb) : at(A, ld, j + jb, j);
    if (upper) {
      trsm('L', 'U', 'T', 'N', jb, rest, one, diagonal, beside, ld, pace);
    } else {
      trsm('R', 'L', 'T', 'N', rest, jb, one, diagonal, beside, ld, pace);
    }
    rank_update(!upper, rest, jb, beside, at(A, ld, j + jb, j + jb), ld, pace);
  }
  return 0;
}

// The triangular inverse, right-looking (Gauss-Jordan by blocks). Upper: after blocks
// 0..k-1, the leading block holds U00^-1 and the block row above the rest U00^-1 U0r; block k
// then takes Z = U11^-1 U12 (dtrsm), the block above the rest less U00^-1 U01 Z (dgemm, rank
// nb), the block above it U00^-1 U01 times -U11^-1 (dtrsm), and U11 its own inverse (the
// BLAS's dtrtri), which is inv([U00 U01; 0 U11]) [U02; U12] and that inverse. Lower: the same
// transposed.
void trtri_right_looking(char uplo, int n, double* A, int ld, pacer& pace) {
  const int nb = pace.panel;
  for (int k = 0; k < n; k += nb) {
    const int kb = std::min(nb, n - k), rest = n - k - kb;
    double* diagonal = at(A, ld, k, k);
    if (uplo == 'U') {
      double* right = at(A, ld, k, k + kb);
      trsm('L', 'U', 'N', 'N', kb, rest, one, diagonal, right, ld, pace);
      gemm('N', 'N', k, rest, kb, minus_one, at(A, ld, 0, k), right, at(A, ld, 0, k + kb), ld,
           false, pace);
      trsm('R', 'U', 'N', 'N', k, kb, minus_one, diagonal, at(A, ld, 0, k), ld, pace);
    } else {
      double* below = at(A, ld, k + kb, k);
      trsm('R', 'L', 'N', 'N', rest, kb, one, diagonal, below, ld, pace);
      gemm('N', 'N', rest, k, kb, minus_one, below, at(A, ld, k, 0), at(A, ld, k + kb, 0), ld,
           true, pace);
      trsm('L', 'L', 'N', 'N', kb, k, minus_one, diagonal, at(A, ld, k, 0), ld, pace);
    }
    trti2(uplo, kb, diagonal, ld, pace);
    pace.done(kb * (kb * (kb / 3.0)));
  }
}

}  // namespace

// For j = 0, nb, 2 nb, ...: the diagonal block updated by the blocks above it (left of it),
// factorised by dpotrf2, then the block row to its right (the block column below it) updated
// by dgemm and solved against it by dtrsm.
int potrf(char uplo, int n, double* A, int ld, pacer& pace) {
  if (n <= 0) return 0;
  if (!pace.reference) return potrf_right_looking(uplo, n, A, ld, pace);
  const char opts[2] = {uplo, '\0'};
  const int nb = block_size("DPOTRF", opts, n, -1, pace);
  if (nb <= 1 || nb >= n) return potrf2(uplo, n, A, ld, pace);
  const bool upper = uplo == 'U';
  for (int j = 0; j < n; j += nb) {
    const int jb = std::min(nb, n - j), rest = n - j - jb;
    double* diagonal = at(A, ld, j, j);
    if (upper) {
      syrk('U', 'T', jb, j, minus_one, at(A, ld, 0, j), diagonal, ld, pace);
    } else {
      syrk('L', 'N', jb, j, minus_one, at(A, ld, j, 0), diagonal, ld, pace);
    }
    const int info = potrf2(uplo, jb, diagonal, ld, pace);
    if (info != 0) return info + j;
    pace.done(jb * jb * jb / 3.0);
    if (rest == 0) continue;
    if (upper) {
      gemm('T', 'N', jb, rest, j, minus_one, at(A, ld, 0, j), at(A, ld, 0, j + jb),
           at(A, ld, j, j + jb), ld, false, pace);
      trsm('L', 'U', 'T', 'N', jb, rest, one, diagonal, at(A, ld, j, j + jb), ld, pace);
    } else {
      gemm('N', 'T', rest, jb, j, minus_one, at(A, ld, j + jb, 0), at(A, ld, j, 0),
           at(A, ld, j + jb, j), ld, true, pace);
      trsm('R', 'L', 'T', 'N', rest, jb, one, diagonal, at(A, ld, j + jb, j), ld, pace);
    }
  }
  return 0;
}

// Upper: for j = 0, nb, ...: the block column above the diagonal block times the inverse
// found so far (dtrmm), times minus the diagonal block's inverse (dtrsm), then that block
// inverted by dtrti2. Lower: the same from the last block backwards, below the diagonal.
int trtri(char uplo, int n, double* A, int ld, pacer& pace) {
  if (n <= 0) return 0;
  for (int j = 0; j < n; ++j) {
    if (*at(A, ld, j, j) == 0) return j + 1;
  }
  if (!pace.reference) {
    trtri_right_looking(uplo, n, A, ld, pace);
    return 0;
  }
  const char opts[3] = {uplo, 'N', '\0'};
  const int nb = block_size("DTRTRI", opts, n, -1, pace);
  if (nb <= 1 || nb >= n) return trti2(uplo, n, A, ld, pace);
  if (uplo == 'U') {
    for (int j = 0; j < n; j += nb) {
      const int jb = std::min(nb, n - j);
      trmm_left('U', 'N', j, jb, A, at(A, ld, 0, j), ld, pace);
      trsm('R', 'U', 'N', 'N', j, jb, minus_one, at(A, ld, j, j), at(A, ld, 0, j), ld, pace);
      trti2('U', jb, at(A, ld, j, j), ld, pace);
      pace.done(jb * jb * jb / 3.0);
    }
  } else {
    for (int j = (n - 1) / nb * nb; j >= 0; j -= nb) {
      const int jb = std::min(nb, n - j), rest = n - j - jb;
      trmm_left('L', 'N', rest, jb, at(A, ld, j + jb, j + jb), at(A, ld, j + jb, j), ld, pace);
      trsm('R', 'L', 'N', 'N', rest, jb, minus_one, at(A, ld, j, j), at(A, ld, j + jb, j), ld,
           pace);
      trti2('L', jb, at(A, ld, j, j), ld, pace);
      pace.done(jb * jb * jb / 3.0);
    }
  }
  return 0;
}

// For i = 0, nb, ...: the block row left of the diagonal block times that block's transpose
// (dtrmm), the block itself by dlauu2, then both plus the products of the block column below
// (dgemm, dsyrk).
void lauum_lower(int n, double* A, int ld, pacer& pace) {
  if (n <= 0) return;
  const int nb = block_size("DLAUUM", "L", n, -1, pace);
  if (nb <= 1 || nb >= n) return lauu2_lower(n, A, ld, pace);
  for (int i = 0; i < n; i += nb) {
    const int ib = std::min(nb, n - i), rest = n - i - ib;
    double* diagonal = at(A, ld, i, i);
    trmm_left('L', 'T', ib, i, diagonal, at(A, ld, i, 0), ld, pace);
    lauu2_lower(ib, diagonal, ld, pace);
    pace.done(ib * ib * ib / 3.0);
    if (rest == 0) continue;
    gemm('T', 'N', ib, i, rest, one, at(A, ld, i + ib, i), at(A, ld, i + ib, 0), at(A, ld, i, 0),
         ld, false, pace);
    syrk('L', 'T', ib, rest, one, at(A, ld, i + ib, i), diagonal, ld, pace);
  }
}

int potri_lower(int n, double* A, int ld, pacer& pace) {
  if (n <= 0) return 0;
  const int info = trtri('L', n, A, ld, pace);
  if (info != 0) return info;
  lauum_lower(n, A, ld, pace);
  return 0;
}

}  // namespace blocked
}  // namespace tesrin
