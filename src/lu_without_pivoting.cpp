// The stored-entry route's factorisation: A = J H_m J = G F by Gaussian elimination without
// pivoting, G unit lower triangular (stored below the diagonal) and F upper triangular, with
// the guard that accepts it only where it is as good as a pivoted one. LAPACK has no
// elimination without pivoting, so it is written here: the right-looking blocked form, all
// BLAS-3 but the narrowest columns.

#include "lapack.h"
#include "routes.h"

#include <algorithm>
#include <cmath>

namespace tesrin {

namespace {

// Pivots below this fraction of the diagonal entry they replace mean a block singular to
// working precision: the pass-by-pass solves decide those.
const double singular_pivot = 1e-13;

// One step of the blocked elimination: with D the diagonal block of A of order `order` at
// (`first`, `first`) and C the columns `column`..`column + width - 1`, the rows of D in C are
// solved against the unit lower triangle of D, and the rows below D in C are updated:
// C(below) -= A(below, D's columns) C(D's rows).
void solve_and_update(arma::mat& A, uword first, uword order, uword column, uword width) {
  const arma::blas_int ld = A.n_rows, below = A.n_rows - first - order;
  lapack::trtrs_unit_lower(order, width, A.colptr(first) + first, A.colptr(column) + first, ld);
  if (below == 0) return;
  lapack::gemm_subtract(below, width, order, A.colptr(first) + first + order,
                        A.colptr(column) + first, A.colptr(column) + first + order, ld);
}

// The panel of columns `first`..`first + width - 1`, rows `first`.., factorised recursively:
// its left half, then its right half solved and updated against the left, then factorised.
// False at the first pivot that is zero or not finite.
bool eliminate_panel(arma::mat& A, uword first, uword width) {
  const uword m = A.n_rows;
  if (width <= 8) {
    for (uword c = first; c < first + width; ++c) {
      const double pivot = A(c, c);
      if (pivot == 0 || !std::isfinite(pivot)) return false;
      double* multipliers = A.colptr(c);
      for (uword r = c + 1; r < m; ++r) multipliers[r] /= pivot;
      for (uword t = c + 1; t < first + width; ++t) {
        double* column = A.colptr(t);
        const double above = column[c];
        for (uword r = c + 1; r < m; ++r) column[r] -= multipliers[r] * above;
      }
    }
    return true;
  }
  const uword left = width / 2;
  if (!eliminate_panel(A, first, left)) return false;
  solve_and_update(A, first, left, first + left, width - left);
  return eliminate_panel(A, first + left, width - left);
}

// Its guard. Gaussian elimination without pivoting has a backward error bounded by
// m eps |G| |F| entry by entry, so it is as good as the pivoted one when |G| |F| stays at the
// scale of A. With d(a) = sqrt(A(a,a)), a symmetric positive-definite A has
// (|G| |F|)(a,b) <= d(a) d(b) (Cauchy-Schwarz on the columns of its Cholesky factor), so the
// scaled row sums rho(a) = sum_b (|G| |F|)(a,b) / (d(a) d(b)) are at most m; the nearly
// symmetric matrices callers pass stay far below (solve(S) of the kernels: under 0.1 m).
// We accept a growth up to 4 m, beyond which the factorisation may lose digits a pivoted one
// keeps, and every pivot at least `singular_pivot` of the diagonal entry it replaces, so that
// blocks that are singular to working precision are left to the pass-by-pass solves to
// decide. rho is computed as |G| (|F| (1/d)), in O(m^2).
bool stable_factorisation(const arma::mat& factored, const arma::vec& d) {
  const uword m = factored.n_rows;
  arma::vec upper_sums(m, arma::fill::zeros);  // |F| (1/d)
  for (uword b = 0; b < m; ++b) {
    const double* column = factored.colptr(b);
    for (uword a = 0; a <= b; ++a) upper_sums[a] += std::abs(column[a]) / d[b];
  }
  arma::vec rho = upper_sums;  // |G| |F| (1/d), with G's unit diagonal
  for (uword b = 0; b < m; ++b) {
    const double* column = factored.colptr(b);
    for (uword a = b + 1; a < m; ++a) rho[a] += std::abs(column[a]) * upper_sums[b];
  }
  for (uword a = 0; a < m; ++a) {
    if (!(rho[a] / d[a] <= 4.0 * m)) return false;
    if (!(std::abs(factored(a, a)) >= singular_pivot * d[a] * d[a])) return false;
  }
  return true;
}

}  // namespace

// Panels of 64 columns, each factorised, then the rows to its right solved against it and the
// rest of the matrix updated by one product: the rank-64 updates suit every BLAS.
bool lu_without_pivoting(arma::mat& A) {
  const uword m = A.n_rows, panel = 64;
  for (uword j = 0; j < m; j += panel) {
    const uword width = std::min(panel, m - j);
    if (!eliminate_panel(A, j, width)) return false;
    if (j + width < m) solve_and_update(A, j, width, j + width, m - j - width);
    Rcpp::checkUserInterrupt();
  }
  return true;
}

bool stored_entry_factor(const arma::mat& H, uword m, arma::mat& factor,
                         arma::vec& log_abs_pivot) {
  rotate(H, m, factor, false);
  arma::vec d(m);
  for (uword a = 0; a < m; ++a) d[a] = std::sqrt(factor(a, a));  // H's diagonal is positive here
  if (!lu_without_pivoting(factor) || !stable_factorisation(factor, d)) return false;
  // Pivots of one order can all be large while the matrix is singular to working precision.
  if (!(lu_inverse_norm(factor, d) < singular_inverse_norm)) return false;
  log_abs_pivot = arma::log(arma::abs(factor.diag()));
  return true;
}

}  // namespace tesrin
