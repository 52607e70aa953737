// The choice of route (route_choice.cpp): the plan a call follows, the symmetry test each
// route's admission rests on, and the banded route's admission, for aux_quant.cpp, which
// carries the plan out, and for the sparse input's files.
#ifndef TESRIN_ROUTE_CHOICE_H
#define TESRIN_ROUTE_CHOICE_H

#include "routes.h"

#include <cmath>
#include <limits>

namespace tesrin {

#ifdef TESRIN_BLOCK_ROUTE_ONLY
constexpr bool fast_routes_allowed = false;  // a build for tests and benchmarks
#else
constexpr bool fast_routes_allowed = true;
#endif

// The asymmetry E_s of H or H_m by its column and row sums, from one reading.
struct asymmetry_sums {
  double columns;  // ||E_s||_1
  double rows;     // ||E_s||_inf
  double two_norm() const { return columns == 0 ? 0 : std::sqrt(columns * rows); }
};

// Whether a matrix of order m with this asymmetry may be read from its lower triangle alone,
// given bounds `one_norm` and `two_norm` on ||H_s^-1||_1 and ||H_s^-1||_2 (route_choice.cpp
// says why).
bool symmetric_enough(const asymmetry_sums& asymmetry, double one_norm, double two_norm,
                      uword m);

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

asymmetry_sums whole_asymmetry(const matrix_reading& reading);
asymmetry_sums leading_asymmetry(const matrix_reading& reading);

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

// The plan for H of order n and H_m, from its reading and its reversed factor.
plan choose_plan(const matrix_reading& reading, uword n, uword m, lower_factor& lower);

// Bounds on ||(H_m)_s^-1|| for the stored entries from those of the lower triangle, where the
// asymmetry leaves any; infinite otherwise.
inverse_bounds stored_bounds(uword m, const matrix_reading& reading, const inverse_bounds& lower);

// Whether the stored entries' factorisation serves: stable, and H_m bounded away from
// singular.
bool stored_entries_serve(const stored_entry_facts& facts);

// Whether the banded route serves H, finite and of a bandwidth it pays for, from its band
// factors and its reading, H_m of order m; if it does, `result` <- the list, and H is gone.
// Where it declines, the dense routes decide afresh.
bool banded_route(banded_factors& band, const matrix_reading& reading, uword n, uword m,
                  double h_last, double h_before, Rcpp::List& result,
                  aux_quant_plan* taken = nullptr);

// The largest bound on ||H_s^-1|| that lets a matrix of order m, with this asymmetry, through
// both the singularity test and the bounds' part of the symmetry test: where the band's cheap
// bound is below it, the band need not be inverted column by column.
double sufficient_bound(double asymmetry, uword m);

// gamma_k = k u / (1 - k u), u = eps / 2: the bound on the relative rounding of k operations,
// on which the bounds on what a Cholesky factorisation of order n can do rest (at k = n + 1).
inline double rounding_gamma(double k) {
  const double unit = k * std::numeric_limits<double>::epsilon() / 2;
  return unit / (1 - unit);
}

// Whether the Cholesky factorisation of the lower triangle in its own order is bound to
// succeed, from a bound `two_norm` on ||H_s^-1||_2 read off the reversed factor of order n.
bool forward_cholesky_vouched(uword n, double two_norm);

}  // namespace tesrin

#endif
