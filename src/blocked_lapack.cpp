// LAPACK's blocked dpotrf, dtrtri, dlauum, dpotri and dgetrf as loops of bounded BLAS calls
// with interrupt checks between them (see blocked_lapack.h). Indices are 0-based here; the
// comments name each call as the reference routine makes it.

#include "blocked_lapack.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstddef>
#include <string>

#if defined(__linux__)
#include <dlfcn.h>
#endif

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

int openblas_threads() {
#if defined(__linux__)
  using thread_count = int (*)();
  static const auto threads =
      reinterpret_cast<thread_count>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
  if (threads != nullptr) return threads();
#endif
  return 0;
}

// On a multi-threaded BLAS the work between checks grows with its threads, 5e8 flops a thread:
// a slice of 5e8 flops runs in a few milliseconds on 15 of them, and cutting the updates that
// fine made the loops up to 1.6 times as slow at n = 4000. On the idle machine such a stretch
// lasts about 0.05 s; where busy cores slow the threads, the checks by time in done() bound
// it instead (one slice then ran at about 1e10 flops a second on 15 threads).
pacer::pacer() : reference(openblas_threads() <= 1) {
  if (reference) {
    slice = stretch_flops / 2;
  } else {
    slice = between_checks = stretch_flops * openblas_threads();
  }
}

void pacer::done(double flops) {
  since_check += flops;
  const auto now = std::chrono::steady_clock::now();
  if (since_check < between_checks && now - last_check < check_interval) return;
  since_check = 0;
  last_check = now;
  Rcpp::checkUserInterrupt();
}

namespace {

const double one = 1, minus_one = -1;

// The element (i, j) of the matrix at A with leading dimension ld.
double* at(double* A, int ld, int i, int j) {
  return A + i + static_cast<std::ptrdiff_t>(j) * ld;
}

// LAPACK's block size for `routine` with options `opts` on an n1 x n2 matrix (ilaenv 1), unless
// the pacer sets its own.
int block_size(const char* routine, const char* opts, int n1, int n2, const pacer& pace) {
  if (!pace.reference) return pace.block;
  const int ispec = 1, none = -1;
  return F77_CALL(ilaenv)(&ispec, routine, opts, &n1, &n2, &none, &none,
                          std::char_traits<char>::length(routine),
                          std::char_traits<char>::length(opts));
}

// update(first, count) on consecutive slices of `total` columns or rows of a result, at
// `flops_per_unit` a column or row, with pace.done() after each: as few as keep each within
// pace.slice flops (or one column or row), and of widths that differ by one at most. A last
// slice much narrower than the others is a call too small for a multi-threaded BLAS to share
// well: with slices of the full width and the rest, the LU's checks cost 4 to 5 % at n = 4000
// on OpenBLAS (15 threads), against 1 to 3 % with equal ones.
template <class Update>
void in_slices(int total, double flops_per_unit, pacer& pace, Update update) {
  if (total <= 0) return;
  long long slices = 1;
  if (flops_per_unit * total > pace.slice) {
    const long long width = std::max(1, static_cast<int>(pace.slice / flops_per_unit));
    slices = (total + width - 1) / width;
  }
  for (long long s = 0; s < slices; ++s) {
    const int first = static_cast<int>(total * s / slices);
    const int count = static_cast<int>(total * (s + 1) / slices) - first;
    update(first, count);
    pace.done(flops_per_unit * count);
  }
}

// C <- beta C + alpha op(A) op(A)' in the `uplo` triangle of the order-n C, A n x k or k x n.
void syrk(char uplo, char trans, int n, int k, double alpha, const double* A, double* C, int ld,
          pacer& pace) {
  F77_CALL(dsyrk)(&uplo, &trans, &n, &k, &alpha, A, &ld, &one, C, &ld, 1, 1);
  pace.done(1.0 * n * n * k);
}

// B <- T B for the triangular T of order rows, B rows x cols, by blocks of B's rows, each the
// product of its diagonal block of T (dtrmm) plus that of T's block row beside it with the
// rows of B not yet overwritten (dgemm): from the top for an upper T, from the bottom for a
// lower one. It keeps B's full width in every call, where slices of its columns would leave
// a multi-threaded BLAS a few columns to share among its threads.
void trmm_by_rows(char uplo, int rows, int cols, const double* T, double* B, int ld,
                  pacer& pace) {
  const char left = 'L', no_trans = 'N', non_unit = 'N';
  const int height = std::max(1, static_cast<int>(pace.slice / (2.0 * cols * rows)));
  const bool upper = uplo == 'U';
  for (int done = 0; done < rows; done += height) {
    const int h = std::min(height, rows - done), first = upper ? done : rows - done - h;
    const int others = upper ? rows - first - h : first;  // the rows of B it also reads
    const double* diagonal = T + first + static_cast<std::ptrdiff_t>(first) * ld;
    F77_CALL(dtrmm)(&left, &uplo, &no_trans, &non_unit, &h, &cols, &one, diagonal, &ld,
                    B + first, &ld, 1, 1, 1, 1);
    if (others > 0) {
      const int beside = upper ? first + h : 0;
      F77_CALL(dgemm)(&no_trans, &no_trans, &h, &cols, &others, &one,
                      T + first + static_cast<std::ptrdiff_t>(beside) * ld, &ld, B + beside, &ld,
                      &one, B + first, &ld, 1, 1);
    }
    pace.done((h + 2.0 * others) * h * cols);
  }
}

// B <- op(T) B for the triangular T of order rows, B rows x cols, by slices of B's columns
// (the reference BLAS treats them independently), or by blocks of its rows where the pacer
// does not follow the reference algorithm and op(T) = T.
void trmm_left(char uplo, char trans, int rows, int cols, const double* T, double* B, int ld,
               pacer& pace) {
  if (rows <= 0 || cols <= 0) return;
  if (!pace.reference && trans == 'N') return trmm_by_rows(uplo, rows, cols, T, B, ld, pace);
  const char left = 'L', non_unit = 'N';
  in_slices(cols, 1.0 * rows * rows, pace, [&](int first, int count) {
    F77_CALL(dtrmm)(&left, &uplo, &trans, &non_unit, &rows, &count, &one, T, &ld,
                    B + static_cast<std::ptrdiff_t>(first) * ld, &ld, 1, 1, 1, 1);
  });
}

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

void gemm(char transa, char transb, int rows, int cols, int inner, double alpha,
          const double* A, const double* B, double* C, int ld, bool by_rows, pacer& pace) {
  if (rows <= 0 || cols <= 0) return;
  if (by_rows) {  // rows of op(A) are columns of A when it is transposed
    in_slices(rows, 2.0 * cols * inner, pace, [&](int first, int count) {
      const double* A_rows = transa == 'N' ? A + first : A + static_cast<std::ptrdiff_t>(first) * ld;
      F77_CALL(dgemm)(&transa, &transb, &count, &cols, &inner, &alpha, A_rows, &ld, B, &ld, &one,
                      C + first, &ld, 1, 1);
    });
  } else {
    in_slices(cols, 2.0 * rows * inner, pace, [&](int first, int count) {
      const double* B_cols = transb == 'N' ? B + static_cast<std::ptrdiff_t>(first) * ld : B + first;
      F77_CALL(dgemm)(&transa, &transb, &rows, &count, &inner, &alpha, A, &ld, B_cols, &ld, &one,
                      C + static_cast<std::ptrdiff_t>(first) * ld, &ld, 1, 1);
    });
  }
}

void trsm(char side, char uplo, char trans, char diag, int rows, int cols, double alpha,
          const double* T, double* B, int ld, pacer& pace) {
  if (rows <= 0 || cols <= 0) return;
  if (side == 'L') {
    in_slices(cols, 1.0 * rows * rows, pace, [&](int first, int count) {
      F77_CALL(dtrsm)(&side, &uplo, &trans, &diag, &rows, &count, &alpha, T, &ld,
                      B + static_cast<std::ptrdiff_t>(first) * ld, &ld, 1, 1, 1, 1);
    });
  } else {
    in_slices(rows, 1.0 * cols * cols, pace, [&](int first, int count) {
      F77_CALL(dtrsm)(&side, &uplo, &trans, &diag, &count, &cols, &alpha, T, &ld, B + first, &ld,
                      1, 1, 1, 1);
    });
  }
}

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

// For j = 0, nb, ...: the panel of columns j.. factorised by dgetrf2, its interchanges applied
// to the columns left and right of it (dlaswp), the block row to its right solved against its
// unit lower triangle (dtrsm) and the trailing matrix updated (dgemm).
int getrf(int n, double* A, int ld, int* pivots, pacer& pace) {
  if (n <= 0) return 0;
  const int nb = block_size("DGETRF", " ", n, n, pace);
  int info = 0;
  if (nb <= 1 || nb >= n) {
    F77_CALL(dgetrf2)(&n, &n, A, &ld, pivots, &info);
    return info;
  }
  const int increment = 1;
  for (int j = 0; j < n; j += nb) {
    const int jb = std::min(nb, n - j), rows = n - j, rest = n - j - jb;
    int panel_info = 0;
    F77_CALL(dgetrf2)(&rows, &jb, at(A, ld, j, j), &ld, pivots + j, &panel_info);
    if (info == 0 && panel_info > 0) info = panel_info + j;
    for (int i = j; i < j + jb; ++i) pivots[i] += j;
    pace.done(1.0 * rows * jb * jb);
    const int k1 = j + 1, k2 = j + jb;
    F77_CALL(dlaswp)(&j, A, &ld, &k1, &k2, pivots, &increment);
    if (rest == 0) continue;
    F77_CALL(dlaswp)(&rest, at(A, ld, 0, j + jb), &ld, &k1, &k2, pivots, &increment);
    trsm('L', 'L', 'N', 'U', jb, rest, one, at(A, ld, j, j), at(A, ld, j, j + jb), ld, pace);
    gemm('N', 'N', rest, rest, jb, minus_one, at(A, ld, j + jb, j), at(A, ld, j, j + jb),
         at(A, ld, j + jb, j + jb), ld, false, pace);
  }
  return info;
}

}  // namespace blocked
}  // namespace tesrin
