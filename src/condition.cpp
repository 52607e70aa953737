// Estimates of the conditioning of H from a factorisation already at hand, in O(m^2): the
// 1-norm of the inverse of the matrix scaled to a unit diagonal, A_s = D^-1 A D^-1 with
// D = diag(sqrt(A(a,a))), the scaling under which Cholesky factorisations and eliminations
// are judged (their rounding does not see a diagonal scaling). LAPACK's dpocon and dgecon
// estimate the conditioning of A as it is stored, so their estimator, dlacn2 (Higham's
// refinement of Hager's method), is driven here with solves through the factors that apply
// the scaling: A_s^-1 x = D A^-1 D x. A row or column permutation of A does not change a
// 1-norm, so the reversal of the coordinates does not matter.

#include "lapack.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

extern "C" {
// LAPACK's estimator of a 1-norm by reverse communication; it takes no character argument.
void F77_NAME(dlacn2)(const int* n, double* v, double* x, int* isgn, double* est, int* kase,
                      int* isave);
}

namespace tesrin {

// An estimate (from below, and rarely off by more than a factor of 3) of ||A_s^-1||_1, from
// `solve` (x <- A^-1 x) and `solve_transposed` (x <- A^-T x).
double inverse_norm_estimate(const arma::vec& root_diagonal,
                             const std::function<void(double*)>& solve,
                             const std::function<void(double*)>& solve_transposed) {
  const int n = root_diagonal.n_elem;
  if (n == 0) return 0;
  arma::vec v(n), x(n);
  arma::Col<int> sign(n);
  int isave[3] = {0, 0, 0}, kase = 0;
  double estimate = 0;
  while (true) {
    F77_CALL(dlacn2)(&n, v.memptr(), x.memptr(), sign.memptr(), &estimate, &kase, isave);
    if (kase == 0) return estimate;
    x %= root_diagonal;
    (kase == 1 ? solve : solve_transposed)(x.memptr());
    x %= root_diagonal;
  }
}

// A = F' F, F upper triangular: A^-1 x = F^-1 F^-T x, and A is symmetric.
double cholesky_inverse_norm(const arma::mat& F, const arma::vec& root_diagonal) {
  const auto solve = [&F](double* x) {
    lapack::trtrs_vector('U', 'T', 'N', F, x);
    lapack::trtrs_vector('U', 'N', 'N', F, x);
  };
  return inverse_norm_estimate(root_diagonal, solve, solve);
}

// The same from V = F^-1: A^-1 x = V V' x. Two triangular products, which a multi-threaded
// BLAS shares among its threads where it runs the solves above on one (at n = 4000 a sixth of
// their time); used where the inverse is needed anyway.
// Where dtrtri overflowed, V holds infinities or NaNs, though F may not show it: the first
// product, of a positive x with V' and then V, reaches every entry of V's upper triangle, and
// no later one need (dlacn2 then goes on with unit vectors, and idamax passes over NaNs), so
// the estimate could come out finite. Any product that is not finite makes it infinite.
double cholesky_inverse_norm_from_inverse(const arma::mat& V, const arma::vec& root_diagonal) {
  const arma::uword n = V.n_rows;
  bool finite = true;
  const auto solve = [&V, &finite, n](double* x) {
    lapack::trmv_upper('T', V, x);
    lapack::trmv_upper('N', V, x);
    finite = finite && std::all_of(x, x + n, [](double y) { return std::isfinite(y); });
  };
  const double estimate = inverse_norm_estimate(root_diagonal, solve, solve);
  return finite ? estimate : std::numeric_limits<double>::infinity();
}

// A = G F, G unit lower triangular below the diagonal of `factor`, F upper triangular in it:
// A^-1 x = F^-1 G^-1 x and A^-T x = G^-T F^-T x.
double lu_inverse_norm(const arma::mat& factor, const arma::vec& root_diagonal) {
  const auto solve = [&factor](double* x) {
    lapack::trtrs_vector('L', 'N', 'U', factor, x);
    lapack::trtrs_vector('U', 'N', 'N', factor, x);
  };
  const auto solve_transposed = [&factor](double* x) {
    lapack::trtrs_vector('U', 'T', 'N', factor, x);
    lapack::trtrs_vector('L', 'T', 'U', factor, x);
  };
  return inverse_norm_estimate(root_diagonal, solve, solve_transposed);
}

// A_s^-1 = D V V' D = W W', W(a,b) = root_diagonal(a) V(a,b), and the 1-norm of the
// symmetric W W' is its largest row sum, sum_b |sum_c W(a,c) W(b,c)| <= (|W| |W|' 1)(a): the
// column sums of |W| in one pass over V, their product with |W| in a second. The result is
// rounded up by 1 percent, far above the rounding of either pass, so that it stays above the
// estimate of the same norm wherever it settles a decision (H is then far from singular).
double inverse_norm_bound(const arma::mat& inverse, const arma::vec& root_diagonal) {
  const arma::uword n = inverse.n_rows;
  arma::vec column_sums(n), row_sums(n, arma::fill::zeros);
  for (arma::uword c = 0; c < n; ++c) {
    const double* column = inverse.colptr(c);
    double sum = 0;
    for (arma::uword a = 0; a <= c; ++a) sum += std::abs(column[a]) * root_diagonal[a];
    column_sums[c] = sum;
  }
  for (arma::uword c = 0; c < n; ++c) {
    const double* column = inverse.colptr(c);
    for (arma::uword a = 0; a <= c; ++a) {
      row_sums[a] += std::abs(column[a]) * column_sums[c];
    }
  }
  // arma::max passes over NaNs, which an inverse that overflowed leaves in every row sum it
  // reaches; such a bound bounds nothing.
  if (!row_sums.is_finite()) return std::numeric_limits<double>::infinity();
  return 1.01 * arma::max(row_sums % root_diagonal);
}

}  // namespace tesrin
