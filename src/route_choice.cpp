// The choice of route: what a call does, decided from the reading of H and the bounds on the
// conditioning of its factors (the table above choose_plan()), and the tests each decision
// rests on. auxiliary_quantities() in aux_quant.cpp carries the plan out.
//
// Each decision rests on a bound from above on ||H_s^-1|| (condition.cpp), never on an
// estimate, and only where in_normal_range() holds: a decision that lets a call skip a careful
// step (the forward factorisation, the pass-by-pass route, the stored entries) must hold for
// every matrix.

#include "route_choice.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesrin {

namespace {

const double eps = std::numeric_limits<double>::epsilon();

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

}  // namespace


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
bool symmetric_enough(const asymmetry_sums& asymmetry, double one_norm, double two_norm,
                      uword m) {
  return asymmetry.columns * one_norm <= 8 * m * eps &&  // false for NaN
         asymmetry.two_norm() * two_norm <= 8 * m * eps;
}

asymmetry_sums whole_asymmetry(const matrix_reading& reading) {
  return {reading.asymmetry, reading.row_asymmetry};
}

asymmetry_sums leading_asymmetry(const matrix_reading& reading) {
  return {reading.leading_asymmetry, reading.leading_row_asymmetry};
}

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

// Whether the Cholesky factorisation of the lower triangle in its own order, which decides the
// not-positive-definite error, is bound to succeed, given a bound `two_norm` on ||H_s^-1||_2
// from the reversed factor F. It is (Demmel) when the smallest eigenvalue of H_s exceeds
// n gamma / (1 - gamma), gamma = (n+1) u / (1 - (n+1) u), u = eps/2, and no result underflows.
// The bound is that of the computed F' F = J H J + dH, |dH| <= gamma |F'| |F|, whose scaled
// 2-norm is at most n gamma (1 + gamma): with the margin of 3, the smallest eigenvalue of H_s
// is above 3 n gamma / (1 - gamma) - n gamma (1 + gamma), which exceeds n gamma / (1 - gamma)
// by n gamma (1 + gamma^2) / (1 - gamma), far more than the bound's own rounding.
bool forward_cholesky_vouched(uword n, double two_norm) {
  const double gamma = rounding_gamma(n + 1.0);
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
  check_interrupt();
  result = band.auxiliary_quantities(h_last, h_before);
  return true;
}

}  // namespace tesrin
