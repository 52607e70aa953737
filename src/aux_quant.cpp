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
// Three routes compute them. The cubic ones reverse the coordinates, which turns the trailing
// blocks T_i into leading blocks of one factorisation (trailing_blocks.cpp):
//
// - the factor route, for an H symmetric to rounding: the Cholesky factorisation of the
//   reversed lower triangle (reversed_cholesky.cpp). With the factor of the whole H it also
//   gives the conditional variances, which are taken from it whatever route the rest takes;
// - the stored-entry route, for any other H_m: the LU factorisation of the reversed stored
//   entries without pivoting, used only where it is stable (lu_without_pivoting.cpp);
// - the block route, which factorises every block afresh, O(k^4) (block_route.cpp).

#include "aux_quant.h"

#include "lapack.h"
#include "r_list.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tesrin {

namespace {

#ifdef TESRIN_BLOCK_ROUTE_ONLY
constexpr bool fast_routes_allowed = false;  // a build for tests and benchmarks
#else
constexpr bool fast_routes_allowed = true;
#endif

// The smallest pivot ratio of the reversed Cholesky factor (smallest_pivot_ratio()) is at
// least the reciprocal condition number of the matrix scaled to a unit diagonal, and commonly
// of its order.
//
// Below `singular_pivot` no usable matrix lies (its condition number would pass 1e13, where
// double precision leaves about three correct digits); whether such a matrix is singular is
// for the pass-by-pass factorisations to say, so the whole call takes the block route.
const double singular_pivot = 1e-13;
// Below `weak_pivot` the reversed Cholesky factorisation succeeding does not vouch for the
// forward one, which decides the not-positive-definite error, so that one is run as well.
const double weak_pivot = 1e-6;

// The fast routes, beginning from the reversed Cholesky factor of the lower triangle, which
// decides positive definiteness and the conditional variances; `whole` is how symmetric H is.
Rcpp::List factor_routes(const arma::mat& H, uword m, symmetry whole) {
  const uword n = H.n_rows;

  // A factorisation that fails, or one with a pivot in working precision's noise, leaves the
  // whole call to the block route.
  arma::mat lower_factor;
  const bool lower_factored = reverse_cholesky(H, n, lower_factor);
  const double pivot_ratio = lower_factored ? smallest_pivot_ratio(lower_factor, H.diag()) : 0;
  if (!(pivot_ratio >= singular_pivot)) {
    lower_factor.reset();
    return block_route(H, m);
  }
  if (pivot_ratio < weak_pivot) {
    arma::mat forward = H;
    if (lapack::potrf('L', forward) != 0) fail<std::runtime_error>(not_positive_definite);
  }
  Rcpp::checkUserInterrupt();
  check_count(n, m);

  Rcpp::List result(new_list(m + 1));
  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  variances_from_factor(lower_factor, cond_var);

  // The stored entries. block_logdet(0) is the whole H's: from the lower factor when H is
  // symmetric, else from a factorisation of H itself.
  const symmetry leading = m == n ? whole : symmetry_of(H, m);
  if (whole == symmetry::symmetric) {
    block_logdet(0) = arma::accu(cholesky_log_pivots(lower_factor));
  } else if (m < n) {
    block_logdet(0) = log_abs_det(H);
  }

  // The trailing blocks of H_m: the reversed Cholesky factor when H_m is symmetric, else the
  // stored entries' factorisation when it is stable, else the block route's block by block.
  arma::mat factor;
  arma::vec log_abs_pivot;
  bool factored = false;
  if (leading == symmetry::symmetric) {
    if (m == n) {
      factor = std::move(lower_factor);
      factored = true;
    } else {
      lower_factor.reset();
      factored = reverse_cholesky(H, m, factor);
    }
    if (factored) log_abs_pivot = cholesky_log_pivots(factor);
  }
  lower_factor.reset();
  if (!factored && leading != symmetry::not_finite) {
    factored = stored_entry_factor(H, m, factor, log_abs_pivot);
  }
  Rcpp::checkUserInterrupt();

  if (m == n && whole != symmetry::symmetric) {
    block_logdet(0) = factored ? arma::accu(log_abs_pivot) : log_abs_det(H);
  }
  if (factored) {
    trailing_blocks_by_factor(factor, log_abs_pivot, block_logdet, result);
  } else {
    factor.reset();
    trailing_blocks_by_lu(H, m, block_logdet, result);
  }
  finish(H(m - 1, m - 1), H(m - 1, m - 2), cond_var, block_logdet, result);
  return result;
}

// The factor route for k = n and a symmetric H, in H's own storage. After the factorisation
// nothing reads H but its diagonal and last two entries, so the copy is turned by 180 degrees,
// which for a square column-major matrix is the reversal of its storage, and factorised where
// it is. Until the factor proves clean, the lower triangle below the diagonal is kept in the
// list's middle slots, whose lengths are those of its columns 0..n-3: slot i holds
// H(i..n-1, i-1). When the factor is not clean, H is put back together and the call begins
// again with factor_routes(), which decides from the same factorisation.
Rcpp::List factor_route_in_place(arma::mat& H) {
  const uword n = H.n_rows;
  const arma::vec h_diagonal = H.diag();
  const double h_last = H(n - 1, n - 1), h_before = H(n - 1, n - 2);
  Rcpp::List result(new_list(n + 1));
  allocate_middle(result, n);
  for (uword i = 1; i + 1 < n; ++i) {
    std::copy(H.colptr(i - 1) + i, H.colptr(i - 1) + n, REAL(VECTOR_ELT(result, i)));
  }

  std::reverse(H.begin(), H.end());  // the upper triangle is the lower one's, turned
  const bool factored = h_diagonal.is_finite() && lapack::potrf('U', H) == 0;
  const double pivot_ratio = factored ? smallest_pivot_ratio(H, h_diagonal) : 0;
  if (!(pivot_ratio >= weak_pivot)) {
    std::reverse(H.begin(), H.end());  // dpotrf left the turned strict lower triangle alone
    for (uword i = 1; i + 1 < n; ++i) {
      const double* kept = REAL(VECTOR_ELT(result, i));
      std::copy(kept, kept + (n - i), H.colptr(i - 1) + i);
    }
    H(n - 1, n - 2) = h_before;
    H.diag() = h_diagonal;
    result = Rcpp::List();  // released
    return factor_routes(H, n, symmetry::symmetric);
  }
  Rcpp::checkUserInterrupt();

  const arma::mat& F = H;
  arma::vec cond_var(n, arma::fill::zeros);
  arma::vec block_logdet(n, arma::fill::zeros);
  variances_from_factor(F, cond_var);
  const arma::vec log_abs_pivot = cholesky_log_pivots(F);
  block_logdet(0) = arma::accu(log_abs_pivot);
  trailing_blocks_by_factor(H, log_abs_pivot, block_logdet, result);
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

// Which route serves the call. The block route alone when the fast ones are compiled out;
// for k = n and a symmetric H, the factor route in H's own storage; else the fast routes as
// the factorisations allow.
Rcpp::List auxiliary_quantities(arma::mat& H, int k) {
  if (H.n_rows != H.n_cols) fail<std::logic_error>(not_square);
  const uword n = H.n_rows, m = static_cast<uword>(k);
  const symmetry whole = symmetry_of(H, n);  // reads every entry, so it tells what is finite
  if (whole == symmetry::not_finite && lower_triangle_breaks_cholesky(H)) {
    fail<std::runtime_error>(not_positive_definite);
  }
  if (!fast_routes_allowed) return block_route(H, m);
  if (m == n && n >= 2 && whole == symmetry::symmetric) return factor_route_in_place(H);
  return factor_routes(H, m, whole);
}

}  // namespace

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

Rcpp::List aux_quant(arma::mat H, int k) {
  if (k < 0) {
    throw std::invalid_argument(k == NA_INTEGER ? "k must not be negative or NA, but is NA"
                                                : "k must not be negative, but is " +
                                                      std::to_string(k));
  }
  try {
    return tesrin::auxiliary_quantities(H, k);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
