// What one reading of H tells before anything is factorised: whether its entries are finite,
// how far H and H_m are from the symmetric matrix of their lower triangles, their bandwidths,
// and whether the lower triangle is bound to break a Cholesky factorisation.

#include "routes.h"

#include <algorithm>
#include <cmath>

namespace tesrin {

// The asymmetry is measured as the scaled norm ||E_s||_1 = max_j sum_{i<j} |H(i,j) - H(j,i)| /
// (d(i) d(j)), d = sqrt(|diag(H)|): E = H - the symmetric matrix of the lower triangle, in the
// scaling under which the factorisations are judged. H_m's is the same maximum over j < m,
// each column sum running over rows i < j only.
//
// ||E_s||_inf comes from the same pass, each row's sum taken over its columns in their order;
// for m < n, H_m's from a pass of its own.
//
// The pairs are taken tile by tile, so that both the column and the row of a pair are read in
// storage order. `probe` stays 0 while every entry is finite: a pair that is not makes its
// column's sum NaN or infinite, whatever the scaling, and so does a finite pair whose
// difference overflows or a zero on the diagonal, which a second look tells apart. The tiles of a column j come in
// the order of their rows, so the first pair met in it that is not zero, at row edge(j), is
// the band's edge in column j and row j: the bandwidth is the largest j - edge(j).
namespace {

// ||E_s||_inf of H_m, m < n, each row's sum over its columns in their order, as read_matrix()
// sums those of H; infinite where a sum is not finite. A second pass over H_m, made only for
// k < n, which keeps the whole reading's loop as it is.
double leading_row_asymmetry(const arma::mat& H, const arma::vec& inverse_root, uword m) {
  arma::vec rows(m, arma::fill::zeros);
  for (uword j = 0; j < m; ++j) {
    const double* column = H.colptr(j);
    for (uword i = 0; i < j; ++i) {
      rows[i] += std::abs(column[i] - H.at(j, i)) * inverse_root[i] * inverse_root[j];
    }
    if (j % 512 == 511) check_interrupt();
  }
  return m > 0 && rows.is_finite() ? arma::max(rows) : arma::datum::inf;
}

}  // namespace

matrix_reading read_matrix(const double* entries, uword n, uword m) {
  // a view of the entries, only read
  const arma::mat H(const_cast<double*>(entries), n, n, false, true);
  const uword tile = 64;
  arma::vec inverse_root(n), asymmetry(n, arma::fill::zeros), row_asymmetry(n, arma::fill::zeros);
  arma::uvec edge(n);  // j while no pair of column j is met that is not zero
  for (uword i = 0; i < n; ++i) {
    inverse_root[i] = 1 / std::sqrt(std::abs(H.at(i, i)));
    edge[i] = i;
  }
  double probe = 0;
  for (uword jt = 0; jt < n; jt += tile) {
    for (uword it = 0; it <= jt; it += tile) {  // rows it.., columns jt.., above the diagonal
      for (uword j = jt; j < std::min(jt + tile, n); ++j) {
        const double* column = H.colptr(j);
        double sum = 0;
        for (uword i = it; edge[j] == j && i < std::min({it + tile, j, n}); ++i) {
          if (column[i] != 0 || H.at(j, i) != 0) edge[j] = i;  // NaN too
        }
        const double root_j = inverse_root[j];
        for (uword i = it; i < std::min({it + tile, j, n}); ++i) {
          const double scaled = std::abs(column[i] - H.at(j, i)) * inverse_root[i];
          sum += scaled;
          row_asymmetry[i] += scaled * root_j;
        }
        asymmetry[j] += sum * root_j;
      }
    }
    if (jt % (8 * tile) == 0) check_interrupt();  // a pass of 0.2 s at n = 5000
  }
  for (uword j = 0; j < n; ++j) probe += (H.at(j, j) + asymmetry[j]) * 0;

  matrix_reading reading;
  if (n > 0 && row_asymmetry.is_finite()) reading.row_asymmetry = arma::max(row_asymmetry);
  reading.leading_row_asymmetry =
      m >= n ? reading.row_asymmetry : leading_row_asymmetry(H, inverse_root, m);
  for (uword j = 0; j < n; ++j) {  // a NaN stays
    if (!(asymmetry[j] <= reading.asymmetry) && !std::isnan(reading.asymmetry)) {
      reading.asymmetry = asymmetry[j];
    }
    reading.bandwidth = std::max(reading.bandwidth, j - edge[j]);
    if (j + 1 == std::min(m, n)) {
      reading.leading_asymmetry = reading.asymmetry;
      reading.leading_bandwidth = reading.bandwidth;
    }
  }
  if (probe == 0) return reading;
  reading.finite = reading.leading_finite = false;  // unless every entry is finite after all
  bool finite = true;
  for (uword j = 0; j < n; ++j) {
    for (uword i = 0; i < n; ++i) {
      if (!std::isfinite(H.at(i, j))) {
        finite = false;
        if (i < m && j < m) return reading;
      }
    }
  }
  reading.leading_finite = true;
  reading.finite = finite;  // finite entries whose difference overflows
  return reading;
}

// With a NaN anywhere in the lower triangle, a -Inf on its diagonal, or an infinity below it
// (an infinite or NaN L(i,j) enters pivot i squared, against H(i,i)). Reference LAPACK reports
// each of these as a failed factorisation; other implementations (OpenBLAS among them) let a
// NaN through, so they are told here, the same for all.
bool lower_triangle_breaks_cholesky(const arma::mat& H) {
  const uword n = H.n_rows;
  for (uword j = 0; j < n; ++j) {
    const double* column = H.colptr(j);
    if (std::isnan(column[j]) || column[j] == -arma::datum::inf) return true;
    for (uword i = j + 1; i < n; ++i) {
      if (!std::isfinite(column[i])) return true;
    }
  }
  return false;
}

}  // namespace tesrin
