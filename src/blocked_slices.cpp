// The pacing of the blocked loops and the sliced BLAS updates they are made of: how many
// threads the BLAS runs, the pacer that counts the work and checks for an interrupt, and the
// products and solves (dgemm, dtrsm, dsyrk, dtrmm) cut into slices of bounded work, each
// followed by pace.done() (see blocked_lapack.h).

#include "blocked_steps.h"

#include <algorithm>
#include <string>

#if defined(__linux__)
#include <dlfcn.h>
#endif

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
// it instead (one slice then ran at about 1e10 flops a second on 15 threads). The cubic work
// done since the last check, by another loop or a LAPACK call just before, counts toward the
// first check.
pacer::pacer() : reference(openblas_threads() <= 1), since_check(work.stretch_flops) {
  if (reference) {
    slice = stretch_flops / 2;
  } else {
    slice = between_checks = stretch_flops * openblas_threads();
  }
}

void pacer::done(double flops) {
  count_flops(flops);
  since_check += flops;
  const auto now = std::chrono::steady_clock::now();
  if (since_check < between_checks && now - last_check < check_interval) return;
  if (since_check < between_checks) ++work.checks_by_time;
  since_check = 0;
  last_check = now;
  check_interrupt();
}

int block_size(const char* routine, const char* opts, int n1, int n2, const pacer& pace) {
  if (!pace.reference) return pace.block;
  const int ispec = 1, none = -1;
  return F77_CALL(ilaenv)(&ispec, routine, opts, &n1, &n2, &none, &none,
                          std::char_traits<char>::length(routine),
                          std::char_traits<char>::length(opts));
}

void syrk(char uplo, char trans, int n, int k, double alpha, const double* A, double* C, int ld,
          pacer& pace) {
  F77_CALL(dsyrk)(&uplo, &trans, &n, &k, &alpha, A, &ld, &one, C, &ld, 1, 1);
  pace.done(1.0 * n * n * k);
}

namespace {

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

}  // namespace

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

}  // namespace blocked
}  // namespace tesrin
