// What reading H tells before anything is factorised: whether H_m is symmetric to rounding,
// and whether its lower triangle is bound to break a Cholesky factorisation.

#include "routes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesrin {

namespace {

const double eps = std::numeric_limits<double>::epsilon();

// H counts as symmetric when every pair differs by no more than rounding of an entry of its
// size: |H(i,j) - H(j,i)| <= m eps sqrt(H(i,i) H(j,j)), the bound on |H(i,j)| of a
// positive-definite matrix. Anything more goes to the stored-entry route, which is exact for
// the stored entries, so the test can be strict.
const double asymmetry_allowance = 1;

}  // namespace

// The pairs are taken tile by tile, so that both the column and the row of a pair are read in
// storage order; `probe` stays 0 while every entry is finite, (x - y) * 0 being NaN otherwise
// (or when x - y overflows, which a second look tells apart).
symmetry symmetry_of(const arma::mat& H, uword m) {
  const uword tile = 64;
  const double allowance = asymmetry_allowance * m * eps;
  arma::vec root_diagonal(m);
  for (uword i = 0; i < m; ++i) root_diagonal[i] = std::sqrt(std::abs(H.at(i, i)));
  bool symmetric = true;
  double probe = 0;
  for (uword jt = 0; jt < m; jt += tile) {
    for (uword it = jt; it < m; it += tile) {  // rows it.., columns jt.., and the mirror tile
      for (uword j = jt; j < std::min(jt + tile, m); ++j) {
        const double* column = H.colptr(j);
        const double bound = allowance * root_diagonal[j];
        for (uword i = std::max(it, j); i < std::min(it + tile, m); ++i) {
          const double difference = column[i] - H.at(j, i);
          probe += difference * 0;
          symmetric = symmetric && std::abs(difference) <= bound * root_diagonal[i];
        }
      }
    }
  }
  if (probe == 0) return symmetric ? symmetry::symmetric : symmetry::asymmetric;
  for (uword j = 0; j < m; ++j) {
    for (uword i = j; i < m; ++i) {
      if (!std::isfinite(H.at(i, j)) || !std::isfinite(H.at(j, i))) return symmetry::not_finite;
    }
  }
  return symmetry::asymmetric;  // finite entries whose difference overflows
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
