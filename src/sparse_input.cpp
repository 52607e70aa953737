// A sparse H, given by its compressed columns, that the banded route may serve. Its band is
// read straight into band storage, the lower band L(d, j) = H(j + d, j) and the upper band
// U(d, j) = H(j - d, j), and what symmetry.cpp's read_matrix() tells of the dense H is read off
// the two bands with the same arithmetic: every entry it reads beyond them is zero, and adds
// exactly nothing to its sums. Where that reading could part from the dense one (an entry that
// is not finite, a zero on the diagonal, an asymmetry that overflows), where the band does not
// pay, and where the banded route declines, the call ends as the dense call would: with the
// errors that need no factorisation, or that the band's own factorisation proves
// (sparse_fallback.cpp), and otherwise by the dense call on a dense copy of H.

#include "aux_quant.h"

#include "route_choice.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tesrin {

namespace {

// The largest |i - j| of an entry H(i, j) that is not zero (NaN counts), as read_matrix()
// measures it, or with `lower_only` of an entry with i >= j, the bandwidth of the lower
// triangle, which is all the Cholesky factorisation reads; false where an entry it reads is
// not finite.
bool finite_bandwidth(const sparse_columns& H, bool lower_only, uword& bandwidth) {
  bandwidth = 0;
  for (uword j = 0; j < H.n; ++j) {
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) {
      const uword i = H.i[e];
      if (lower_only && i < j) continue;
      if (!std::isfinite(H.x[e])) return false;
      if (H.x[e] != 0) bandwidth = std::max(bandwidth, i > j ? i - j : j - i);
    }
  }
  return true;
}

// read_matrix() of the dense H from its bands, of width b, for H with finite entries and a
// diagonal without zeros; false where the asymmetry of a column is not finite, which the
// dense reading tells apart by a second look. Its tiles of 64 rows are kept: each column's
// sum is added up tile by tile, in the same order, and each row's over its columns in their
// order, the pairs beyond the band adding exact zeros to both.
bool read_bands(const arma::mat& lower, const arma::mat& upper, uword n, uword m,
                matrix_reading& reading) {
  const uword b = lower.n_rows - 1, tile = 64;
  arma::vec inverse_root(n), row_asymmetry(n, arma::fill::zeros),
      leading_row_asymmetry(m < n ? m : 0, arma::fill::zeros);
  for (uword i = 0; i < n; ++i) inverse_root[i] = 1 / std::sqrt(std::abs(lower.at(0, i)));
  reading = matrix_reading();
  for (uword j = 0; j < n; ++j) {
    const uword first = j - std::min(b, j);  // rows i < first: both entries zero
    double asymmetry = 0;
    uword width = 0;
    for (uword it = first / tile * tile; it < j; it += tile) {
      double sum = 0;
      for (uword i = std::max(it, first); i < std::min(it + tile, j); ++i) {
        const double above = upper.at(j - i, j), below = lower.at(j - i, i);
        if (width == 0 && (above != 0 || below != 0)) width = j - i;
        const double scaled = std::abs(above - below) * inverse_root[i];
        sum += scaled;
        row_asymmetry[i] += scaled * inverse_root[j];
        if (j < leading_row_asymmetry.n_elem) leading_row_asymmetry[i] += scaled * inverse_root[j];
      }
      asymmetry += sum * inverse_root[j];
    }
    if (!std::isfinite(asymmetry)) return false;
    if (!(asymmetry <= reading.asymmetry) && !std::isnan(reading.asymmetry)) {
      reading.asymmetry = asymmetry;
    }
    reading.bandwidth = std::max(reading.bandwidth, width);
    if (j + 1 == std::min(m, n)) {
      reading.leading_asymmetry = reading.asymmetry;
      reading.leading_bandwidth = reading.bandwidth;
    }
  }
  reading.row_asymmetry = arma::max(row_asymmetry);  // infinite where a sum overflows, as there
  reading.leading_row_asymmetry =
      m >= n ? reading.row_asymmetry : arma::max(leading_row_asymmetry);
  return true;
}

// A band of H of width b: the lower one, band(d, j) = H(j + d, j), or the upper one,
// band(d, j) = H(j - d, j) for d >= 1.
arma::mat band_of(const sparse_columns& H, uword b, bool lower) {
  arma::mat band(b + 1, H.n, arma::fill::zeros);
  for (uword j = 0; j < H.n; ++j) {
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) {
      const uword i = H.i[e];
      if (lower ? i >= j && i - j <= b : i < j && j - i <= b) {
        band.at(lower ? i - j : j - i, j) = H.x[e];
      }
    }
  }
  return band;
}

// The list by the banded route from H's bands, or false where it declines; `lower` is left as
// it came where it declines.
bool banded_list(const sparse_columns& H, arma::mat& lower, arma::mat& upper, uword m,
                 Rcpp::List& result, aux_quant_plan* plan) {
  const uword n = H.n;
  for (uword j = 0; j < n; ++j) {
    if (lower.at(0, j) == 0) return false;
  }
  matrix_reading reading;
  if (!read_bands(lower, upper, n, m, reading)) return false;
  // H(m-1, m-2) from the columns: beyond a band of width 0, it may be stored as -0.
  const double h_last = lower.at(0, m - 1);
  double h_before = 0;
  for (int e = H.p[m - 2]; e < H.p[m - 1]; ++e) {
    if (static_cast<uword>(H.i[e]) == m - 1) h_before = H.x[e];
  }
  banded_factors band(lower, n, m, reading.bandwidth, reading.leading_bandwidth,
                      sufficient_bound(reading.asymmetry, n),
                      sufficient_bound(reading.leading_asymmetry, m));
  return banded_route(band, reading, n, m, h_last, h_before, result, plan);
}

// Whether the Cholesky factorisation of the lower triangle is bound to meet a pivot that is
// NaN or -Inf, as lower_triangle_breaks_cholesky() finds of the dense H: a NaN in the lower
// triangle, -Inf on the diagonal or an infinity below it.
bool lower_triangle_breaks_cholesky(const sparse_columns& H) {
  for (uword j = 0; j < H.n; ++j) {
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) {
      const uword i = H.i[e];
      const double x = H.x[e];
      if (i >= j && (std::isnan(x) || (i == j ? x == -arma::datum::inf : std::isinf(x)))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

}  // namespace tesrin

// The dense call's steps, in its order: the count's sign, H square, a lower triangle that
// breaks the factorisation, then the banded route for a count in 2..n. Where the band does
// not serve, the lower band's own factorisation settles what it proves (where it is cheap
// enough to make between two interrupt checks): a lower triangle the dense factorisation fails
// on ends every call with the not-positive-definite error, as the dense call's first
// factorisation (the reversed one, then the block route's) fails on it too; one it succeeds on
// ends a count outside 2..n with the index error, the block route's next step. The bands are
// read only where their copies (about 6 (b + 1) n doubles at once) fit in memory.
Rcpp::List aux_quant_sparse(const tesrin::sparse_columns& H, int k, aux_quant_plan* plan) {
  using namespace tesrin;
  refuse_negative_count(k);
  if (H.n != H.cols) fail<std::logic_error>(not_square);
  if (lower_triangle_breaks_cholesky(H)) fail<std::runtime_error>(not_positive_definite);
  const uword n = H.n, m = static_cast<uword>(k);
  const auto band_fits = [n](uword b) { return fits_in_memory(6.0 * (b + 1.0) * n * 8); };
  try {
    uword b = 0;
    if (n > 0 && m >= 2 && m <= n && finite_bandwidth(H, false, b) && banded_pays(n, b) &&
        band_fits(b)) {
      arma::mat lower = band_of(H, b, true), upper = band_of(H, b, false);
      Rcpp::List result;
      if (banded_list(H, lower, upper, m, result, plan)) return result;
    }
    if (n > 0 && finite_bandwidth(H, true, b) && banded_pays(n, b) && band_proofs_pay(n, b) &&
        band_fits(b)) {
      const cholesky_outcome outcome = proven_cholesky_outcome(band_of(H, b, true));
      if (outcome == cholesky_outcome::fails) fail<std::runtime_error>(not_positive_definite);
      if (outcome == cholesky_outcome::succeeds) check_count(n, m);
    }
  } catch (const std::bad_alloc&) {  // # nocov start: in the suite's child processes
    fail_out_of_memory();              // limited to too little memory, which coverage misses
  }  // # nocov end
  return aux_quant(dense_copy(H), k, nullptr, plan);
}
