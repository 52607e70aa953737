// LAPACK's blocked dgetrf, the LU factorisation with partial pivoting of the block route, as
// a loop of bounded BLAS calls with interrupt checks between them (see blocked_lapack.h).
// Indices are 0-based here; the comments name each call as the reference routine makes it.

#include "blocked_steps.h"

#include <algorithm>

namespace tesrin {
namespace blocked {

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
