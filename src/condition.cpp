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

#include <functional>

extern "C" {
// LAPACK's estimator of a 1-norm by reverse communication; it takes no character argument.
void F77_NAME(dlacn2)(const int* n, double* v, double* x, int* isgn, double* est, int* kase,
                      int* isave);
}

namespace tesrin {

namespace {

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

}  // namespace

// A = F' F, F upper triangular: A^-1 x = F^-1 F^-T x, and A is symmetric.
double cholesky_inverse_norm(const arma::mat& F, const arma::vec& root_diagonal) {
  const auto solve = [&F](double* x) {
    lapack::trtrs_vector('U', 'T', 'N', F, x);
    lapack::trtrs_vector('U', 'N', 'N', F, x);
  };
  return inverse_norm_estimate(root_diagonal, solve, solve);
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

}  // namespace tesrin
