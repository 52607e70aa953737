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

// ---- the decisions -----------------------------------------------------------------------------
//
// Each rests on a bound from above on ||H_s^-1|| (condition.cpp), never on an estimate, and only
// where in_normal_range() holds: a decision that lets a call skip a careful step (the forward
// factorisation, the pass-by-pass route, the stored entries) must hold for every matrix.

// Whether a matrix of order m may be read from its lower triangle alone. That answers for the
// symmetric matrix of the lower triangle, H - E, which is a backward error of E_s. It cannot
// change how a call ends where the stored blocks stay bounded away from singular: the trailing
// blocks of H_s - E_s have eigenvalues of at least 1 / ||H_s^-1||_2, and those of H_s singular
// values of at least that less ||E_s||_2 <= sqrt(m) ||E_s||_1, so the bound must leave half of
// it. And the answer moves by up to ||H_s^-1|| ||E_s||, relative, in the 1-norm and in the
// 2-norm alike, which must stay within the rounding of a factorisation of order m, whose
// backward error is a few eps per entry, m eps in a column sum. The 1-norm alone does not
// bound the 2-norm: one stored row off by e in each of its m entries has ||E_s||_1 = e but
// ||E_s||_2 = e sqrt(m), and moves the answer that much further. So both are asked:
// ||E_s||_1 ||H_s^-1||_1 and ||E_s||_2 ||H_s^-1||_2 within 8 m eps, with ||E_s||_2 bounded by
// (||E_s||_1 ||E_s||_inf)^(1/2) (Hoelder), from the column and row sums of one reading.
// Rounding asymmetry (solve() of a well-conditioned covariance, about eps per pair) passes,
// while the same asymmetry through an ill-conditioned H, which would cost about kappa eps,
// takes the stored entries. That is asked of the bounds, and where they do not settle it, of
// an estimate of ||H_s^-1||_1, which for a symmetric matrix is at least its 2-norm. The
// estimate can err either way, but it chooses only between two answers that are both sound:
// it is asked only where the bounds have already settled how the call ends and ||E_s||_1 and
// ||E_s||_2 are within 8 m eps, so that reading the lower triangle is a backward error within
// the rounding of a factorisation of order m, and its answer within the 10 m eps kappa_s that
// backward stability promises.
struct asymmetry_sums {
  double columns;  // ||E_s||_1
  double rows;     // ||E_s||_inf
  double two_norm() const { return columns == 0 ? 0 : std::sqrt(columns * rows); }
};

bool symmetric_enough(const asymmetry_sums& asymmetry, double one_norm, double two_norm,
                      uword m) {
  return asymmetry.columns * one_norm <= 8 * m * eps &&  // false for NaN
         asymmetry.two_norm() * two_norm <= 8 * m * eps;
}

// The test above for a matrix of order m, from its bounds and, only where they leave it open,
// `estimate()` of ||H_s^-1||_1.
template <class Estimate>
bool symmetric_for(const asymmetry_sums& asymmetry, const inverse_bounds& bounds, uword m,
                   Estimate estimate) {
  if (!(std::sqrt(double(m)) * asymmetry.columns * bounds.two_norm <= 0.5)) return false;
  if (symmetric_enough(asymmetry, bounds.one_norm, bounds.two_norm, m)) return true;
  if (!symmetric_enough(asymmetry, 1, 1, m)) return false;
  const double estimated = estimate();
  return symmetric_enough(asymmetry, estimated, estimated, m);
}

asymmetry_sums whole_asymmetry(const matrix_reading& reading) {
  return {reading.asymmetry, reading.row_asymmetry};
}

asymmetry_sums leading_asymmetry(const matrix_reading& reading) {
  return {reading.leading_asymmetry, reading.leading_row_asymmetry};
}

enum class trailing_route {
  whole_factor,    // F of the whole H, inverted in its storage
  leading_factor,  // the reversed Cholesky factor of H_m, if H_m is symmetric enough for it
  stored_entries,  // the LU of the stored entries without pivoting, if stable and not singular
  block_solves     // each block factorised as it is stored
};

// What a call does, decided from the reading of H and its reversed factor.
struct plan {
  bool pass_by_pass = false;      // the block route for the whole call
  bool forward_cholesky = false;  // the factorisation in H's own order runs, and decides
  bool whole_symmetric = false;   // block_logdet(0) from F
  trailing_route trailing = trailing_route::block_solves;  // the first one tried; each that
                                                           // declines hands on to the next
};

//   known of H                                        plan
//   F failed, its pivots or H's diagonal outside      the pass-by-pass route, whose
//     the normal range, or ||H_s^-1||_1 not bounded     factorisations decide
//     below 1e13 (singular to working precision)
//   ||H_s^-1||_2 not bounded well below 1 / (n^2 eps)  the forward factorisation runs
//   H symmetric enough for the bound                  block_logdet(0) from F; for k = n, the
//                                                       trailing blocks from F^-1 too
//   k < n, H_m finite                                 H_m's own factor, else its stored entries
//   k = n, H finite                                   the stored entries
//   anything else                                     the block solves
plan choose_plan(const matrix_reading& reading, uword n, uword m, lower_factor& lower) {
  plan chosen;
  if (!lower.factored() || !lower.normal_range() ||
      !(lower.bounds().one_norm < singular_inverse_norm)) {
    chosen.pass_by_pass = true;
    return chosen;
  }
  chosen.forward_cholesky = !forward_cholesky_vouched(n, lower.bounds().two_norm);
  chosen.whole_symmetric = symmetric_for(whole_asymmetry(reading), lower.bounds(), n,
                                         [&] { return lower.inverse_norm_estimate(); });
  if (m == n && chosen.whole_symmetric) {
    chosen.trailing = trailing_route::whole_factor;
  } else if (reading.leading_finite) {
    chosen.trailing = m < n ? trailing_route::leading_factor : trailing_route::stored_entries;
  }
  return chosen;
}

// Bounds on ||(H_m)_s^-1|| for the stored entries from those for the whole lower triangle L,
// where the asymmetry is small enough for them: H_m,s = (L_s)_m + (E_s)_m, whose singular
// values are at least lambda_min(L_s) - ||E_s||_2, with ||E_s||_2 <= (||E_s||_1 ||E_s||_inf)^(1/2).
// Infinite where that leaves nothing, and the stored entries' own factors are inverted instead.
inverse_bounds stored_bounds(uword m, const matrix_reading& reading, const inverse_bounds& lower) {
  inverse_bounds bounds;
  if (!(lower.two_norm < singular_inverse_norm)) return bounds;
  const double asymmetry = std::sqrt(reading.asymmetry * reading.row_asymmetry);
  const double smallest = 1 / lower.two_norm - asymmetry;
  if (!(smallest > 0)) return bounds;
  bounds.two_norm = 1.01 / smallest;
  bounds.one_norm = std::sqrt(double(m)) * bounds.two_norm;
  return bounds;
}

// Whether the stored entries' factorisation serves: stable, and H_m bounded away from
// singular.
bool stored_entries_serve(const stored_entry_facts& facts) {
  return facts.stable && facts.normal_range && facts.bounds.one_norm < singular_inverse_norm;
}

// Whether the banded route serves: both band factors made, H and H_m bounded away from
// singular and symmetric enough for their bounds. The forward factorisation then runs on the
// band, at O(n b^2), whatever the bound.
bool band_serves(const matrix_reading& reading, uword n, uword m, const banded_factors& band) {
  return band.factored() && band.bounds().one_norm < singular_inverse_norm &&
         symmetric_for(whole_asymmetry(reading), band.bounds(), n,
                       [&] { return band.inverse_norm_estimate(); }) &&
         symmetric_for(leading_asymmetry(reading), band.leading_bounds(), m,
                       [&] { return band.leading_inverse_norm_estimate(); });
}

// ---- carrying the plan out ---------------------------------------------------------------------

// Fails with the not-positive-definite error when the Cholesky factorisation of the lower
// triangle of `lower`, in its own order, fails: the block route's first step, decided alike.
void forward_cholesky(arma::mat lower) {
  if (lapack::potrf('L', lower) != 0) fail<std::runtime_error>(not_positive_definite);
}

// The route table is that of choose_plan(), with the banded route before it: for a finite H of
// bandwidth b <= n/16, the same factors in band storage, O(n b^2 + k^2 b) (banded_route.cpp),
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

  // H copied from the caller's matrix; where the factor route is to factorise it in place
  // (lower_factor), only the upper triangle of H turned by 180 degrees, A(a, b) = H(n-1-a,
  // n-1-b) for a <= b: the lower triangle of H, all that dpotrf('U') and dtrtri read. The rest
  // of the copy is left unwritten until restore() copies H whole.
  const bool turned = original != nullptr && fast_routes_allowed && n >= 2 && in_storage &&
                      reading.finite && !banded;
  if (turned) {
    for (uword b = 0; b < n; ++b) {
      const double* column = original + (n - 1 - b) * n;
      std::reverse_copy(column + (n - 1 - b), column + n, H.colptr(b));
    }
  } else if (original != nullptr) {
    std::copy(original, original + H.n_elem, H.begin());
  }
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
    Rcpp::checkUserInterrupt();
  }

  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  variances_from_factor(lower.diagonal(), cond_var);
  if (chosen.whole_symmetric) block_logdet(0) = 2 * arma::accu(arma::log(lower.diagonal()));

  // The trailing blocks of H_m: F^-1 and F's diagonal, with log |G(a,a) F(a,a)|, or else the
  // blocks one by one.
  arma::mat inverse;
  arma::vec pivot, log_abs_pivot;
  bool factored = false;
  trailing_route trailing = chosen.trailing;
  if (trailing == trailing_route::whole_factor) {
    inverse = std::move(lower.factor());  // the matrix copy itself, made in its storage
    pivot = lower.diagonal();
    factored = true;
  } else {
    lower.restore();  // its bounds stay
    if (m < n && !chosen.whole_symmetric) {
      block_logdet(0) = log_abs_det(H);
      // below 5e8 flops the LU is one LAPACK call, and what follows may be another
      Rcpp::checkUserInterrupt();
    }
  }
  if (trailing == trailing_route::leading_factor) {
    const bool leading_factored = reverse_cholesky(H, m, inverse);
    Rcpp::checkUserInterrupt();  // before its inverse, which may be one LAPACK call as well
    if (leading_factored) {
      pivot = inverse.diag();
      const arma::vec leading_diagonal = H.submat(0, 0, m - 1, m - 1).diag();
      if (in_normal_range(leading_diagonal, pivot)) {
        invert_factor(inverse);
        const arma::vec root_diagonal = reversed_root_diagonal(leading_diagonal);
        factored = symmetric_for(
            leading_asymmetry(reading), cholesky_inverse_bounds(inverse, root_diagonal), m,
            [&] { return cholesky_inverse_norm_from_inverse(inverse, root_diagonal); });
      }
    }
    if (!factored) trailing = trailing_route::stored_entries;
  }
  if (factored) {
    log_abs_pivot = cholesky_log_pivots(pivot);
  } else if (trailing == trailing_route::stored_entries) {
    const stored_entry_facts facts =
        stored_entry_factor(H, m, inverse, stored_bounds(m, reading, lower.bounds()),
                            result);
    taken.stored_bounds = facts.bounded_by;
    taken.stored_one_norm = facts.bounds.one_norm;
    factored = stored_entries_serve(facts);
    if (factored) {
      pivot = facts.pivot;
      log_abs_pivot = arma::log(arma::abs(pivot));
    }
  }
  Rcpp::checkUserInterrupt();

  if (m == n && !chosen.whole_symmetric && factored) {
    block_logdet(0) = arma::accu(log_abs_pivot);
  } else if (m == n && !chosen.whole_symmetric) {
    block_logdet(0) = log_abs_det(H);
    Rcpp::checkUserInterrupt();  // as after the LU of H for k < n
  }
  const char* const trailing_names[] = {"whole factor", "leading factor", "stored entries",
                                        "block solves"};
  if (!factored) trailing = trailing_route::block_solves;
  taken.trailing = trailing_names[static_cast<int>(trailing)];
  if (factored) {
    trailing_blocks_by_inverse(inverse, pivot, log_abs_pivot, block_logdet, result);
  } else {
    inverse.reset();
    release_middle(result, m);  // the stored entries' scratch, if they made any
    trailing_blocks_by_lu(H, m, block_logdet, result);
  }
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

}  // namespace

// Whether the Cholesky factorisation of the lower triangle in its own order, which decides the
// not-positive-definite error, is bound to succeed, given a bound `two_norm` on ||H_s^-1||_2
// from the reversed factor F. It is (Demmel) when the smallest eigenvalue of H_s exceeds
// n gamma / (1 - gamma), gamma = (n+1) u / (1 - (n+1) u), u = eps/2, and no result underflows.
// The bound is that of the computed F' F = J H J + dH, |dH| <= gamma |F'| |F|, whose scaled
// 2-norm is at most n gamma (1 + gamma): with the margin of 3, the smallest eigenvalue of H_s
// is above 3 n gamma / (1 - gamma) - n gamma (1 + gamma), which exceeds n gamma / (1 - gamma)
// by n gamma (1 + gamma^2) / (1 - gamma), far more than the bound's own rounding.
bool forward_cholesky_vouched(uword n, double two_norm) {
  const double unit = (n + 1.0) * eps / 2, gamma = unit / (1 - unit);
  return 3 * n * gamma / (1 - gamma) * two_norm < 1;
}

double sufficient_bound(double asymmetry, uword m) {
  const double symmetric = 0.5 / (std::sqrt(double(m)) * asymmetry);  // inf for 0
  return std::min(singular_inverse_norm, symmetric);                  // NaN: nothing suffices
}

bool banded_route(banded_factors& band, const matrix_reading& reading, uword n, uword m,
                  double h_last, double h_before, Rcpp::List& result, aux_quant_plan* taken) {
  if (!fast_routes_allowed || !band_serves(reading, n, m, band)) return false;
  if (taken != nullptr) {
    *taken = {"banded", "band", true, band.bounds().one_norm, band.bounds().two_norm, "",
              arma::datum::inf};
  }
  band.forward_cholesky();
  Rcpp::checkUserInterrupt();
  result = band.auxiliary_quantities(h_last, h_before);
  return true;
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
