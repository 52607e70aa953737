// The block route: the pass-by-pass algorithm, which takes the blocks as they are stored and
// factorises each one afresh. S comes from the Cholesky factor of the lower triangle, every
// cond_var(i) is a Schur complement of S, and every log-determinant and x_i comes from an LU
// factorisation with partial pivoting of T_i. It costs O(k^4) and serves what the cubic routes
// cannot: entries that are not finite, nearly singular matrices, and factorisations without
// pivoting that would be unstable.

#include "lapack.h"
#include "r_list.h"
#include "routes.h"

#include <cmath>
#include <stdexcept>

namespace tesrin {

namespace {

// S = the inverse of the symmetric matrix given by the lower triangle of H.
arma::mat inverse_from_lower(const arma::mat& H) {
  arma::mat S = H;
  if (S.n_rows == 0) return S;
  if (lapack::potrf('L', S) != 0) fail<std::runtime_error>(not_positive_definite);
  if (lapack::potri_lower(S) != 0) fail<std::runtime_error>(not_positive_definite);
  return arma::symmatl(S);
}

// x with A x = b, by LU with partial pivoting; a zero pivot means A is singular.
arma::vec solve_square(arma::mat A, arma::vec b) {
  if (lapack::gesv(A, b) != 0) fail<std::runtime_error>(singular_block);
  return b;
}

// cond_var(i) for i <= m-2 as Schur complements of S:
// S(i,i) - S(i, 0..i-1) S(0..i-1, 0..i-1)^-1 S(i, 0..i-1)'.
void schur_variances(const arma::mat& S, uword m, arma::vec& cond_var) {
  cond_var(0) = S(0, 0);
  for (uword i = 1; i + 1 < m; ++i) {
    const arma::rowvec r = S(i, arma::span(0, i - 1));
    const arma::vec y = solve_square(S(arma::span(0, i - 1), arma::span(0, i - 1)), r.t());
    cond_var(i) = S(i, i) - arma::dot(r, y);
    check_interrupt();
  }
}

}  // namespace

// A zero pivot gives -Inf.
double log_abs_det(arma::mat A) {
  arma::Col<arma::blas_int> pivots;
  lapack::getrf(A, pivots);
  double value = 0;
  for (uword j = 0; j < A.n_rows; ++j) value += std::log(std::abs(A(j, j)));
  return value;
}

void trailing_blocks_by_lu(const arma::mat& H, uword m, arma::vec& block_logdet,
                           Rcpp::List& result) {
  for (uword i = 1; i + 1 < m; ++i) {
    const arma::span block(i, m - 1);
    block_logdet(i) = log_abs_det(H(block, block));
    set_column(result, i, solve_square(H(block, block), H(block, i - 1)));
    check_interrupt();
  }
}

Rcpp::List block_route(const arma::mat& H, uword m) {
  arma::mat S = inverse_from_lower(H);
  check_count(H.n_rows, m);
  Rcpp::List result(new_list(m + 1));
  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  schur_variances(S, m, cond_var);
  S.reset();
  block_logdet(0) = log_abs_det(H);
  trailing_blocks_by_lu(H, m, block_logdet, result);
  finish(H(m - 1, m - 1), H(m - 1, m - 2), cond_var, block_logdet, result);
  return result;
}

}  // namespace tesrin
