// The auxiliary quantities of a precision matrix H of order n, for its leading k coordinates,
// and the choice of the route that computes them.
//
//   element 0      sqrt(cond_var(i)): the standard deviation of coordinate i given coordinates
//                  0..i-1, under the covariance matrix S of the lower triangle of H
//   element i      x_i = T_i^-1 H(i..k-1, i-1), with T_i = H(i..k-1, i..k-1), for 1 <= i <= k-2
//   element k-1    H(k-1, k-2) / H(k-1, k-1)
//   element k      block_logdet(i) = log |det T_i|, where T_0 is the whole of H
//
// cond_var reads the lower triangle of H only; x_i and block_logdet read H as stored.
//
// Four routes compute them. All but the block route reverse the coordinates, which turns the
// trailing blocks T_i into leading blocks of one factorisation (trailing_blocks.cpp):
//
// - the banded route, where H is zero beyond a bandwidth b <= n/16: the same reversed Cholesky
//   factors in band storage, and each x_i by one back substitution within the band, in time of
//   the order of writing the list (banded_route.cpp);
// - the factor route: the Cholesky factorisation of the reversed lower triangle
//   (reversed_cholesky.cpp). With the factor of the whole H it gives the conditional
//   variances, which are taken from it whatever route the rest takes;
// - the stored-entry route: the LU factorisation of the reversed stored entries without
//   pivoting, used only where it is stable (lu_without_pivoting.cpp);
// - the block route, which factorises every block afresh, O(k^4) (block_route.cpp).

#include "aux_quant.h"

#include "lapack.h"
#include "r_list.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tesrin {

namespace {

#ifdef TESRIN_BLOCK_ROUTE_ONLY
constexpr bool fast_routes_allowed = false;  // a build for tests and benchmarks
#else
constexpr bool fast_routes_allowed = true;
#endif

const double eps = std::numeric_limits<double>::epsilon();

// Whether the Cholesky factorisation of the lower triangle in its own order, which decides
// the not-positive-definite error, is bound to succeed, given an estimate `inverse_norm` of
// ||H_s^-1||_1. It is (Demmel) when the smallest eigenvalue of H_s, which is at least
// 1 / ||H_s^-1||_1, exceeds n gamma / (1 - gamma), gamma = (n+1) u / (1 - (n+1) u), u = eps/2.
// The margin of 10 covers the estimate's own error, rarely a factor of 3.
bool forward_cholesky_vouched(uword n, double inverse_norm) {
  const double unit = (n + 1.0) * eps / 2, gamma = unit / (1 - unit);
  return 10 * n * gamma / (1 - gamma) * inverse_norm < 1;
}

// Whether the factor route may read a matrix of order m from its lower triangle alone. It
// answers for the symmetric matrix of the lower triangle, H - E, and ignoring E moves the
// answer by up to ||H_s^-1||_1 ||E_s||_1, relative. That must stay within the rounding of a
// factorisation of order m, whose backward error is a few eps per entry, m eps in a column
// sum: rounding asymmetry (solve() of a well-conditioned covariance, about eps per pair)
// passes, while the same asymmetry through an ill-conditioned H, which would cost about
// kappa eps, takes the stored entries.
bool symmetric_enough(double asymmetry, double inverse_norm, uword m) {
  return asymmetry * inverse_norm <= 8 * m * eps;  // false for NaN
}

// Fails with the not-positive-definite error when the Cholesky factorisation of the lower
// triangle of `lower`, in its own order, fails: the block route's first step, decided alike.
void forward_cholesky(arma::mat lower) {
  if (lapack::potrf('L', lower) != 0) fail<std::runtime_error>(not_positive_definite);
}

// Which route serves the call, from what is known of H:
//
//   known of H                                     route, and why
//   not square; a lower triangle with NaN, -Inf    the error, before anything is factorised
//     on its diagonal or an infinity below it
//   k outside 2..n, or the fast routes compiled    the block route, whose own steps raise the
//     out                                            errors in their order
//   its reversed factor fails, or H is singular   the block route: its factorisations decide
//     to working precision
//   too ill-conditioned to vouch for the forward   the forward factorisation is run, and
//     Cholesky factorisation                         decides the not-positive-definite error
//   finite, of bandwidth b <= n/16, H and H_m      the banded route: the same factors in band
//     symmetric enough for their conditioning        storage, O(n b^2 + k^2 b) (banded_route.cpp)
//   H_m symmetric enough for its conditioning      the factor route for the trailing blocks
//   other finite H_m whose reversed LU without     the stored-entry route
//     pivoting is stable and not singular
//   anything else                                  the block route's solves, block by block
//
// The conditional variances always come from the factor of the whole lower triangle, and
// block_logdet(0) from it too when the whole H is symmetric enough.
Rcpp::List auxiliary_quantities(arma::mat& H, int k, const double* original) {
  if (H.n_rows != H.n_cols) fail<std::logic_error>(not_square);
  const uword n = H.n_rows, m = static_cast<uword>(k);
  const double* entries = original != nullptr ? original : H.memptr();
  const matrix_reading reading = read_matrix(entries, n, m);
  const bool banded = reading.finite && banded_pays(n, reading.bandwidth);
  // ||H_s^-1||_1 >= 1, so an H that is not symmetric enough at that is not factorised in place.
  const bool in_storage = m == n && symmetric_enough(reading.asymmetry, 1, n);

  // H copied from the caller's matrix; turned by 180 degrees in the copy where the factor route
  // is to factorise it in place (lower_factor), which spares a pass over it.
  const bool turned = original != nullptr && fast_routes_allowed && n >= 2 && in_storage &&
                      reading.finite && !banded;
  if (turned) {
    std::reverse_copy(original, original + H.n_elem, H.begin());
  } else if (original != nullptr) {
    std::copy(original, original + H.n_elem, H.begin());
  }
  if (!reading.finite && lower_triangle_breaks_cholesky(H)) {
    fail<std::runtime_error>(not_positive_definite);
  }
  if (!fast_routes_allowed || m < 2 || m > n) return block_route(H, m);
  const double h_last = entries[(m - 1) * (n + 1)], h_before = entries[(m - 1) + (m - 2) * n];

  // Where the banded route declines, the dense routes decide afresh.
  if (banded) {
    banded_factors band(H, m, reading.bandwidth, reading.leading_bandwidth);
    Rcpp::List result;
    if (banded_route(band, reading, n, m, h_last, h_before, result)) return result;
  }

  // What a bound nu on ||H_s^-1||_1 from above settles as the estimate would, below.
  const auto decided_by = [&](double nu) {
    return nu < singular_inverse_norm && forward_cholesky_vouched(n, nu) &&
           symmetric_enough(reading.asymmetry, nu, n);
  };
  Rcpp::List result(new_list(m + 1));
  lower_factor lower(H, in_storage, turned, result, decided_by, original);
  if (!lower.factored() || !(lower.inverse_norm() < singular_inverse_norm)) {
    lower.restore();
    result = Rcpp::List();  // released
    return block_route(H, m);
  }
  if (!forward_cholesky_vouched(n, lower.inverse_norm())) {
    forward_cholesky(lower.lower_triangle());
    Rcpp::checkUserInterrupt();
  }

  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  variances_from_factor(lower.diagonal(), cond_var);
  const bool whole_symmetric = symmetric_enough(reading.asymmetry, lower.inverse_norm(), n);
  if (whole_symmetric) block_logdet(0) = 2 * arma::accu(arma::log(lower.diagonal()));

  // The trailing blocks of H_m: from the factor at hand, from the reversed factor of H_m's
  // lower triangle, from the stored entries' factorisation, or block by block.
  arma::mat factor;
  arma::vec log_abs_pivot;
  bool factored = false;
  if (m == n && whole_symmetric) {
    factor = std::move(lower.factor());  // the matrix copy itself, when made in its storage
    factored = true;
  } else {
    lower.restore();
    if (m < n && !whole_symmetric) block_logdet(0) = log_abs_det(H);
    if (m < n && reading.leading_finite && reverse_cholesky(H, m, factor)) {
      const arma::vec root_diagonal = reversed_root_diagonal(H.submat(0, 0, m - 1, m - 1).diag());
      factored = symmetric_enough(reading.leading_asymmetry,
                                  cholesky_inverse_norm(factor, root_diagonal), m);
    }
  }
  if (factored) {
    log_abs_pivot =
        cholesky_log_pivots(lower.inverted() ? lower.diagonal() : arma::vec(factor.diag()));
  } else if (reading.leading_finite) {
    factored = stored_entry_factor(H, m, factor, log_abs_pivot);
  }
  if (!lower.inverted()) Rcpp::checkUserInterrupt();  // else checked after the inverse

  if (m == n && !whole_symmetric) {
    block_logdet(0) = factored ? arma::accu(log_abs_pivot) : log_abs_det(H);
  }
  if (factored && lower.inverted()) {
    trailing_blocks_by_inverse(factor, lower.diagonal(), log_abs_pivot, block_logdet, result);
  } else if (factored) {
    trailing_blocks_by_factor(factor, log_abs_pivot, block_logdet, result);
  } else {
    factor.reset();
    trailing_blocks_by_lu(H, m, block_logdet, result);
  }
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

}  // namespace

bool banded_route(banded_factors& band, const matrix_reading& reading, uword n, uword m,
                  double h_last, double h_before, Rcpp::List& result) {
  if (!fast_routes_allowed) return false;
  if (band.factored() && band.inverse_norm() < singular_inverse_norm &&
      symmetric_enough(reading.asymmetry, band.inverse_norm(), n) &&
      symmetric_enough(reading.leading_asymmetry, band.leading_inverse_norm(), m)) {
    if (!forward_cholesky_vouched(n, band.inverse_norm())) band.forward_cholesky();
    Rcpp::checkUserInterrupt();
    result = band.auxiliary_quantities(h_last, h_before);
    return true;
  }
  return false;
}

void check_count(uword n, uword m) {
  if (m == 0 || n == 0 || m > n || m == 1) fail<std::logic_error>(out_of_bounds);
}

// From h_last = H(m-1, m-1) and h_before = H(m-1, m-2).
void finish(double h_last, double h_before, arma::vec& cond_var, arma::vec& block_logdet,
            Rcpp::List& result) {
  const uword m = cond_var.n_elem;
  cond_var(m - 1) = 1 / h_last;
  block_logdet(m - 1) = std::log(h_last);
  set_column(result, 0, arma::sqrt(cond_var));
  SEXP ratio = new_doubles(1, false);
  REAL(ratio)[0] = h_before / h_last;
  SET_VECTOR_ELT(result, m - 1, ratio);
  set_column(result, m, block_logdet);
}

}  // namespace tesrin

Rcpp::List aux_quant(arma::mat H, int k, const double* original) {
  if (k < 0) {
    throw std::invalid_argument(k == NA_INTEGER ? "k must not be negative or NA, but is NA"
                                                : "k must not be negative, but is " +
                                                      std::to_string(k));
  }
  try {
    return tesrin::auxiliary_quantities(H, k, original);
  } catch (const std::bad_alloc&) {  // # nocov start: in the suite's child processes
    fail_out_of_memory();              // limited to too little memory, which coverage misses
  }  // # nocov end
}
