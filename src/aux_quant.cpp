// The auxiliary quantities of a precision matrix H of order n, for its leading k coordinates:
// the plan of route_choice.cpp carried out.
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
//   the order of writing the list (banded_factors.cpp, banded_back_substitution.cpp);
// - the factor route: the Cholesky factorisation of the reversed lower triangle
//   (reversed_cholesky.cpp). With the factor of the whole H it gives the conditional
//   variances, which are taken from it whatever route the rest takes;
// - the stored-entry route: the LU factorisation of the reversed stored entries without
//   pivoting, used only where it is stable (lu_without_pivoting.cpp);
// - the block route, which factorises every block afresh, O(k^4) (block_route.cpp).

#include "aux_quant.h"

#include "lapack.h"
#include "r_list.h"
#include "route_choice.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tesrin {

namespace {

// Fails with the not-positive-definite error when the Cholesky factorisation of the lower
// triangle of `lower`, in its own order, fails: the block route's first step, decided alike.
void forward_cholesky(arma::mat lower) {
  if (lapack::potrf('L', lower) != 0) fail<std::runtime_error>(not_positive_definite);
}

// H <- the caller's matrix `original` where it is given. Where the factor route is to
// factorise it in place (lower_factor), `turned`: only the upper triangle of H turned by 180
// degrees, A(a, b) = H(n-1-a, n-1-b) for a <= b: the lower triangle of H, all that dpotrf('U')
// and dtrtri read. The rest of the copy is left unwritten until restore() copies H whole.
void copy_caller_matrix(arma::mat& H, const double* original, bool turned) {
  const uword n = H.n_rows;
  if (turned) {
    for (uword b = 0; b < n; ++b) {
      const double* column = original + (n - 1 - b) * n;
      std::reverse_copy(column + (n - 1 - b), column + n, H.colptr(b));
    }
  } else if (original != nullptr) {
    std::copy(original, original + H.n_elem, H.begin());
  }
}

// The factorisation of H_m's trailing blocks that the plan leads to: F^-1 (or the stored
// entries' inverses) in `inverse`, F's diagonal in `pivot` with log |G(a,a) F(a,a)|, where
// `factored`; otherwise the blocks are solved one by one.
struct trailing_factor {
  arma::mat inverse;
  arma::vec pivot, log_abs_pivot;
  bool factored = false;
  trailing_route route = trailing_route::block_solves;
};

// H_m's own reversed Cholesky factor, inverted, where H_m is symmetric enough for its bounds.
bool leading_cholesky(const arma::mat& H, uword m, const matrix_reading& reading,
                      trailing_factor& trailing) {
  arma::mat& inverse = trailing.inverse;
  const bool leading_factored = reverse_cholesky(H, m, inverse);
  check_interrupt();  // before its inverse, which may be one LAPACK call as well
  if (!leading_factored) return false;
  trailing.pivot = inverse.diag();
  const arma::vec leading_diagonal = H.submat(0, 0, m - 1, m - 1).diag();
  if (!in_normal_range(leading_diagonal, trailing.pivot)) return false;
  invert_factor(inverse);
  const arma::vec root_diagonal = reversed_root_diagonal(leading_diagonal);
  return symmetric_for(
      leading_asymmetry(reading), cholesky_inverse_bounds(inverse, root_diagonal), m,
      [&] { return cholesky_inverse_norm_from_inverse(inverse, root_diagonal); });
}

// The trailing blocks' factorisation: F of the whole H, made in its storage; else, with H
// restored, H_m's own factor and then its stored entries, each declining to the next.
// block_logdet(0) of H for k < n where F does not give it.
trailing_factor factor_trailing_blocks(const arma::mat& H, uword m, const matrix_reading& reading,
                                       const plan& chosen, lower_factor& lower,
                                       arma::vec& block_logdet, Rcpp::List& result,
                                       aux_quant_plan& taken) {
  const uword n = H.n_rows;
  trailing_factor trailing;
  trailing.route = chosen.trailing;
  if (trailing.route == trailing_route::whole_factor) {
    trailing.inverse = std::move(lower.factor());  // the matrix copy itself, made in its storage
    trailing.pivot = lower.diagonal();
    trailing.factored = true;
  } else {
    lower.restore();  // its bounds stay
    if (m < n && !chosen.whole_symmetric) {
      block_logdet(0) = log_abs_det(H);
      // below 5e8 flops the LU is one LAPACK call, and what follows may be another
      check_interrupt();
    }
  }
  if (trailing.route == trailing_route::leading_factor) {
    trailing.factored = leading_cholesky(H, m, reading, trailing);
    if (!trailing.factored) trailing.route = trailing_route::stored_entries;
  }
  if (trailing.factored) {
    trailing.log_abs_pivot = cholesky_log_pivots(trailing.pivot);
  } else if (trailing.route == trailing_route::stored_entries) {
    const stored_entry_facts facts = stored_entry_factor(
        H, m, trailing.inverse, stored_bounds(m, reading, lower.bounds()), result);
    taken.stored_bounds = facts.bounded_by;
    taken.stored_one_norm = facts.bounds.one_norm;
    trailing.factored = stored_entries_serve(facts);
    if (trailing.factored) {
      trailing.pivot = facts.pivot;
      trailing.log_abs_pivot = arma::log(arma::abs(trailing.pivot));
    }
  }
  check_interrupt();
  if (!trailing.factored) trailing.route = trailing_route::block_solves;
  return trailing;
}

// The dense routes for H of order n and H_m, from its reversed factor and the plan.
Rcpp::List dense_routes(arma::mat& H, uword m, const matrix_reading& reading, bool in_storage,
                        bool turned, const double* original, double h_last, double h_before,
                        aux_quant_plan& taken) {
  const uword n = H.n_rows;
  Rcpp::List result(new_list(m + 1));
  lower_factor lower(H, in_storage, turned, result, original);
  const plan chosen = choose_plan(reading, n, m, lower);
  taken.one_norm = lower.bounds().one_norm;
  taken.two_norm = lower.bounds().two_norm;
  if (chosen.pass_by_pass) {
    lower.restore();
    result = Rcpp::List();  // released
    return block_route(H, m);
  }
  taken.route = "factor";
  taken.forward_cholesky = chosen.forward_cholesky;
  if (chosen.forward_cholesky) {
    forward_cholesky(lower.lower_triangle());
    check_interrupt();
  }

  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  variances_from_factor(lower.diagonal(), cond_var);
  if (chosen.whole_symmetric) block_logdet(0) = 2 * arma::accu(arma::log(lower.diagonal()));

  trailing_factor trailing =
      factor_trailing_blocks(H, m, reading, chosen, lower, block_logdet, result, taken);
  if (m == n && !chosen.whole_symmetric && trailing.factored) {
    block_logdet(0) = arma::accu(trailing.log_abs_pivot);
  } else if (m == n && !chosen.whole_symmetric) {
    block_logdet(0) = log_abs_det(H);
    check_interrupt();  // as after the LU of H for k < n
  }
  const char* const trailing_names[] = {"whole factor", "leading factor", "stored entries",
                                        "block solves"};
  taken.trailing = trailing_names[static_cast<int>(trailing.route)];
  if (trailing.factored) {
    trailing_blocks_by_inverse(trailing.inverse, trailing.pivot, trailing.log_abs_pivot,
                               block_logdet, result);
  } else {
    trailing.inverse.reset();
    release_middle(result, m);  // the stored entries' scratch, if they made any
    trailing_blocks_by_lu(H, m, block_logdet, result);
  }
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

// The route table is that of choose_plan(), with the banded route before it: for a finite H of
// bandwidth b <= n/16, the same factors in band storage, O(n b^2 + k^2 b) (banded_factors.cpp),
// where band_serves(); otherwise the dense routes decide afresh. Before either, the errors that
// no factorisation needs to find: H not square, a lower triangle with NaN, -Inf on its
// diagonal or an infinity below it; and k outside 2..n, or the fast routes compiled out, take
// the block route, whose own steps raise the errors in their order.
//
// The conditional variances always come from the factor of the whole lower triangle.
Rcpp::List auxiliary_quantities(arma::mat& H, int k, const double* original,
                                aux_quant_plan& taken) {
  if (H.n_rows != H.n_cols) fail<std::logic_error>(not_square);
  const uword n = H.n_rows, m = static_cast<uword>(k);
  const double* entries = original != nullptr ? original : H.memptr();
  const matrix_reading reading = read_matrix(entries, n, m);
  const bool banded = reading.finite && banded_pays(n, reading.bandwidth);
  // ||H_s^-1||_1 >= 1, so an H that is not symmetric enough at that is not factorised in place.
  const bool in_storage = m == n && symmetric_enough(whole_asymmetry(reading), 1, 1, n);
  const bool turned = original != nullptr && fast_routes_allowed && n >= 2 && in_storage &&
                      reading.finite && !banded;
  copy_caller_matrix(H, original, turned);
  if (!reading.finite && lower_triangle_breaks_cholesky(H)) {
    fail<std::runtime_error>(not_positive_definite);
  }
  if (!fast_routes_allowed || m < 2 || m > n) return block_route(H, m);
  const double h_last = entries[(m - 1) * (n + 1)], h_before = entries[(m - 1) + (m - 2) * n];

  if (banded) {
    banded_factors band(H, m, reading.bandwidth, reading.leading_bandwidth,
                        sufficient_bound(reading.asymmetry, n),
                        sufficient_bound(reading.leading_asymmetry, m));
    Rcpp::List result;
    if (banded_route(band, reading, n, m, h_last, h_before, result, &taken)) return result;
  }
  return dense_routes(H, m, reading, in_storage, turned, original, h_last, h_before, taken);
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

void refuse_negative_count(int k) {
  if (k < 0) {
    throw std::invalid_argument(k == NA_INTEGER ? "k must not be negative or NA, but is NA"
                                                : "k must not be negative, but is " +
                                                      std::to_string(k));
  }
}

}  // namespace tesrin

Rcpp::List aux_quant(arma::mat H, int k, const double* original, aux_quant_plan* plan) {
  tesrin::refuse_negative_count(k);
  try {
    aux_quant_plan unused;
    return tesrin::auxiliary_quantities(H, k, original, plan != nullptr ? *plan : unused);
  } catch (const std::bad_alloc&) {  // # nocov start: in the suite's child processes
    fail_out_of_memory();              // limited to too little memory, which coverage misses
  }  // # nocov end
}
