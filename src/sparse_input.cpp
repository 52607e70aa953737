// A sparse H, given by its compressed columns, that the banded route may serve. Its band is
// read straight into band storage, the lower band L(d, j) = H(j + d, j) and the upper band
// U(d, j) = H(j - d, j), and what symmetry.cpp's read_matrix() tells of the dense H is read off
// the two bands with the same arithmetic: every entry it reads beyond them is zero, and adds
// exactly nothing to its sums. Where that reading could part from the dense one (an entry that
// is not finite, a zero on the diagonal, an asymmetry that overflows), where the band does not
// pay, and where the banded route declines, H is made dense and the dense call decides.

#include "aux_quant.h"

#include "routes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tesrin {

namespace {

// The dense H, as the dense call copies it.
arma::mat dense_of(const sparse_columns& H) {
  arma::mat dense;
  try {
    dense.zeros(H.n, H.n);
  } catch (const std::bad_alloc&) {  // # nocov start: in the child processes of make large
    fail_out_of_memory();
  }  // # nocov end
  for (uword j = 0; j < H.n; ++j) {
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) dense.at(H.i[e], j) = H.x[e];
  }
  return dense;
}

// The largest |i - j| of an entry that is not zero (NaN counts), as read_matrix() measures it;
// false when an entry is not finite.
bool finite_bandwidth(const sparse_columns& H, uword& bandwidth) {
  bandwidth = 0;
  for (uword j = 0; j < H.n; ++j) {
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) {
      if (!std::isfinite(H.x[e])) return false;
      const uword i = H.i[e];
      if (H.x[e] != 0) bandwidth = std::max(bandwidth, i > j ? i - j : j - i);
    }
  }
  return true;
}

// read_matrix() of the dense H from its bands, of width b, for H with finite entries and a
// diagonal without zeros; false where the asymmetry of a column is not finite, which the
// dense reading tells apart by a second look. Its tiles of 64 rows are kept: each column's
// sum is added up tile by tile, in the same order.
bool read_bands(const arma::mat& lower, const arma::mat& upper, uword n, uword m,
                matrix_reading& reading) {
  const uword b = lower.n_rows - 1, tile = 64;
  arma::vec inverse_root(n);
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
        sum += std::abs(above - below) * inverse_root[i];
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
  return true;
}

// The list by the banded route, or false where the dense call is to decide.
bool banded_list(const sparse_columns& H, uword m, Rcpp::List& result) {
  const uword n = H.n;
  uword b = 0;
  if (!finite_bandwidth(H, b) || !banded_pays(n, b) || m < 2 || m > n) {
    return false;
  }
  // Entries stored beyond the band are zeros (finite_bandwidth() measures the others), which the
  // band storage has no room for.
  arma::mat lower(b + 1, n, arma::fill::zeros), upper(b + 1, n, arma::fill::zeros);
  for (uword j = 0; j < n; ++j) {
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) {
      const uword i = H.i[e];
      if (i >= j && i - j <= b) {
        lower.at(i - j, j) = H.x[e];
      } else if (i < j && j - i <= b) {
        upper.at(j - i, j) = H.x[e];
      }
    }
  }
  for (uword j = 0; j < n; ++j) {
    if (lower.at(0, j) == 0) return false;
  }
  matrix_reading reading;
  if (!read_bands(lower, upper, n, m, reading)) return false;
  upper.reset();
  // H(m-1, m-2) from the columns: beyond a band of width 0, it may be stored as -0.
  const double h_last = lower.at(0, m - 1);
  double h_before = 0;
  for (int e = H.p[m - 2]; e < H.p[m - 1]; ++e) {
    if (static_cast<uword>(H.i[e]) == m - 1) h_before = H.x[e];
  }
  banded_factors band(lower, n, m, reading.bandwidth, reading.leading_bandwidth,
                      sufficient_bound(reading.asymmetry, n),
                      sufficient_bound(reading.leading_asymmetry, m));
  return banded_route(band, reading, n, m, h_last, h_before, result);
}

}  // namespace

}  // namespace tesrin

Rcpp::List aux_quant_sparse(const tesrin::sparse_columns& H, int k) {
  if (k >= 0) {
    try {
      Rcpp::List result;
      if (tesrin::banded_list(H, static_cast<arma::uword>(k), result)) return result;
    } catch (const std::bad_alloc&) {  // # nocov start: in the suite's child processes
      fail_out_of_memory();              // limited to too little memory, which coverage misses
    }  // # nocov end
  }
  return aux_quant(tesrin::dense_of(H), k);
}
