// LAPACK's blocked factorisations and inverses, written out as loops of BLAS calls of bounded
// size with an interrupt check between them, so that a long one gives way to Ctrl-C within a
// fraction of a second instead of running to its end as one LAPACK call does. The pacer and
// the sliced updates are in blocked_slices.cpp, the Cholesky family (dpotrf, dtrtri, dlauum,
// dpotri) in blocked_cholesky.cpp, the LU with partial pivoting (dgetrf) in blocked_lu.cpp;
// blocked_steps.h is what those three share.
//
// Each follows the reference LAPACK routine it is named after step for step: the block size
// from ilaenv, the same BLAS calls in the same order on the same blocks, and the same
// unblocked or recursive kernel (dpotrf2, dtrti2, dlauu2, dgetrf2), called through LAPACK, on
// the diagonal blocks and panels. The large updates (dgemm, dtrmm) are made by slices of the
// columns or rows of their result, each of which the reference BLAS computes entry by entry
// exactly as in one call, so on the reference BLAS and LAPACK every factor and inverse is the
// same to the bit as the LAPACK routine's; the test tools/blocked-lapack.R holds them to that.
//
// On OpenBLAS nothing is bit-identical to its own routines: its dpotrf, dgetrf, dtrtri and
// dlauum (which these replace above a moderate order, lapack.h) are recursive and threaded
// algorithms of their own, and its dgemm may order the sums of one entry differently in a
// slice than in a whole call. On one OpenBLAS thread the loops are the reference algorithm
// over its BLAS. With more than one thread the Cholesky factorisation and the triangular
// inverse are right-looking instead (a block column finished, then one rank-nb update of
// everything to its right: a different order of the same sums, and for the inverse a
// different but equally stable algorithm), on diagonal blocks of order `panel` factorised or
// inverted by its own routines; dlauum and dgetrf keep the reference loops with a larger
// block size and its own routines on their diagonal blocks (pacer). Either way the factors
// agree with its routines to rounding, and the statuses, which come from the same pivots, are
// theirs wherever a pivot is not at the rounding level. Statuses mean what LAPACK's mean.
#ifndef TESRIN_BLOCKED_LAPACK_H
#define TESRIN_BLOCKED_LAPACK_H

#include <algorithm>
#include <chrono>

namespace tesrin {
namespace blocked {

// The number of threads of the OpenBLAS that R runs on, or 0 on another BLAS.
int openblas_threads();

// How the loops run, and the BLAS work between interrupt checks, in flops. The updates are cut
// into slices of about `slice` flops and a check follows the slice that takes the work since
// the last one past `between_checks`, so that no stretch does more than their sum: 7.5e8
// flops, about 0.45 s on one core of the reference BLAS, and 1e9 a thread on a multi-threaded
// OpenBLAS, whose threads share a narrow slice badly (it runs 5e8 flops in a few
// milliseconds, and with slices that small the loops cost up to 1.6 times the same loops
// uncut at n = 4000 on 15 threads). A check also follows any call that ends `check_interval`
// or more after the last one, whatever its flops: where other processes hold the cores, a
// multi-threaded BLAS runs many times below its speed at idle (1e10 flops a second on 15
// threads against a dozen busy cores), and two slices of 7.5e9 flops between checks lasted
// over a second. A stretch then lasts at most the interval and one call, and what the loops
// compute does not depend on when they check.
//
// With `reference` (on every BLAS but a multi-threaded OpenBLAS) the loops are the reference
// LAPACK's to the bit, as above. Otherwise they are tuned for a BLAS that shares each call
// among its threads and has routines of its own: the right-looking Cholesky factorisation and
// triangular inverse with updates of rank `panel`, and elsewhere block size `block` (larger
// ranks keep its threads busy), that BLAS's own dpotrf, dtrtri and dlauum on the diagonal
// blocks, and triangular products by blocks of rows. The test tool makes the slices tiny to
// cut every update into many.
// The work of one stretch between checks on one core: a routine of more runs as the blocked
// loop, one of less as LAPACK's own routine.
const double stretch_flops = 5e8;
const std::chrono::steady_clock::duration check_interval = std::chrono::milliseconds(100);

struct pacer {
  pacer();
  bool reference;
  double slice, between_checks = stretch_flops;
  int block = 1024;
  int panel = 256;  // the rank of the right-looking loops' updates
  double since_check = 0;
  std::chrono::steady_clock::time_point last_check = std::chrono::steady_clock::now();
  // Counts `flops` more work and checks for an interrupt once enough has been done, or once
  // check_interval has passed.
  void done(double flops);
};

// Cholesky factorisation A = U' U (uplo 'U') or A = L L' ('L') of the order-n matrix at A,
// leading dimension ld, in its `uplo` triangle, in place (dpotrf). Returns 0, or j + 1 when
// the leading minor of order j + 1 is not positive definite (the factorisation stops there).
int potrf(char uplo, int n, double* A, int ld, pacer& pace);

// The inverse of the non-unit triangular matrix in the `uplo` triangle of A, in place
// (dtrtri). Returns 0, or j + 1 when A(j, j) is exactly zero (A is then left as it was).
int trtri(char uplo, int n, double* A, int ld, pacer& pace);

// L' L for the lower triangle L of A, in A's lower triangle (dlauum, 'L').
void lauum_lower(int n, double* A, int ld, pacer& pace);

// The inverse of A = L L' from its Cholesky factor in the lower triangle of A, in the lower
// triangle (dpotri, 'L'): L^-1 by trtri(), then L^-T L^-1 by lauum_lower(). Returns trtri()'s
// status.
int potri_lower(int n, double* A, int ld, pacer& pace);

// Cholesky factorisation of the band matrix of order n and bandwidth kd in band storage at
// `band` (leading dimension ldab >= kd + 1), in place (dpbtrf): with uplo 'U', band(kd + i - j,
// j) = A(i, j) for j - kd <= i <= j, A = U' U; with 'L', band(i - j, j) = A(i, j) for
// j <= i <= j + kd, A = L L'. Returns 0, or j + 1 when the pivot of column j is not positive
// (a NaN pivot goes through, as in LAPACK's). blocked_band.cpp.
int pbtrf(char uplo, int n, int kd, double* band, int ldab, pacer& pace);

// LU factorisation with partial pivoting P A = L U of the order-n matrix at A, in place
// (dgetrf): L unit lower triangular below the diagonal, U upper triangular, and row i
// interchanged with row pivots[i] - 1 (1-based, as LAPACK's). Returns 0, or j + 1 for the
// first U(j, j) that is exactly zero; the factorisation is completed all the same.
int getrf(int n, double* A, int ld, int* pivots, pacer& pace);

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

// The sliced BLAS updates the loops are made of, for other blocked loops too; every matrix is
// a block of one with leading dimension ld.
// C <- C + alpha op(A) op(B) (dgemm), C rows x cols and `inner` the shared dimension, by
// slices of C's columns, or of its rows `by_rows`.
void gemm(char transa, char transb, int rows, int cols, int inner, double alpha,
          const double* A, const double* B, double* C, int ld, bool by_rows, pacer& pace);
// B <- alpha op(T)^-1 B (side 'L') or alpha B op(T)^-1 ('R') for the triangle T, B rows x cols
// (dtrsm), by slices of B's columns (side 'L') or rows ('R').
void trsm(char side, char uplo, char trans, char diag, int rows, int cols, double alpha,
          const double* T, double* B, int ld, pacer& pace);

}  // namespace blocked
}  // namespace tesrin

#endif
