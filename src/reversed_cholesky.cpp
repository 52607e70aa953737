// The reversed Cholesky factorisation: H_m turned by 180 degrees and factorised, which turns
// the trailing blocks of H_m into leading blocks of the factorisation, and what its factor
// gives directly: the conditional variances and the log-pivots.

#include "lapack.h"
#include "routes.h"

#include <cmath>

namespace tesrin {

// A(a, b) = H(m-1-a, m-1-b): the trailing blocks of H_m become the leading blocks of A. With
// `upper_only`, only a <= b is written, which reads the lower triangle of H and nothing else.
void rotate(const arma::mat& H, uword m, arma::mat& A, bool upper_only) {
  A.set_size(m, m);
  for (uword b = 0; b < m; ++b) {
    const double* column = H.colptr(m - 1 - b);
    double* rotated = A.colptr(b);
    const uword rows = upper_only ? b + 1 : m;
    for (uword a = 0; a < rows; ++a) rotated[a] = column[m - 1 - a];
  }
}

// F in the upper triangle of F; false when a diagonal entry of H_m is not finite or the
// factorisation fails. Below the diagonal the entries are finite already: the caller refuses
// any other lower triangle.
bool reverse_cholesky(const arma::mat& H, uword m, arma::mat& F) {
  for (uword j = 0; j < m; ++j) {
    if (!std::isfinite(H(j, j))) return false;
  }
  rotate(H, m, F, true);
  return lapack::potrf('U', F) == 0;
}

// Pivots are measured against the diagonal entry they replace: F(a,a)^2 / A(a,a) =
// 1 / (A(a,a) A_a^-1(a,a)) with A_a the leading block that ends at a.
double smallest_pivot_ratio(const arma::mat& F, const arma::vec& h_diagonal) {
  const uword m = F.n_rows;
  double smallest = 1;
  for (uword a = 0; a < m; ++a) {
    const double ratio = F(a, a) * F(a, a) / h_diagonal(m - 1 - a);
    if (!(ratio >= smallest)) smallest = ratio;  // NaN too
  }
  return smallest;
}

// G = F', so log |G(a,a) F(a,a)| = 2 log F(a,a).
arma::vec cholesky_log_pivots(const arma::mat& F) { return 2 * arma::log(F.diag()); }

// With the factor of the whole H, S = V V' (V = F^-1, reversed) is the Cholesky factorisation
// of S, so the Schur complements of S are cond_var(i) = 1 / F(n-1-i, n-1-i)^2. The last entry
// is left to finish().
void variances_from_factor(const arma::mat& F, arma::vec& cond_var) {
  const uword n = F.n_rows;
  for (uword i = 0; i + 1 < cond_var.n_elem; ++i) {
    const double pivot = F(n - 1 - i, n - 1 - i);
    cond_var(i) = 1 / (pivot * pivot);
  }
}

}  // namespace tesrin
