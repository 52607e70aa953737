// The banded route's factors: the band Cholesky factors of H and H_m, the bounds and estimates
// of their conditioning, the forward factorisation on the band, and the list assembled from
// them, its slots by the back substitutions of banded_back_substitution.cpp.
//
// Where every entry of H beyond the bandwidth b is zero, the reversed
// Cholesky factor F (J H_m J = F' F, J the reversal) is zero beyond b as well, and LAPACK
// factorises its band in band storage, O(m b^2). From F, as in trailing_blocks.cpp,
//   block_logdet(i) = 2 sum_{a <= m-1-i} log F(a, a),
//   x_i(t) = w(a-1-t), a = m - i, where w = -F(a, a) F^-1(., a) solves F w = -F(a, a) e_a:
//   w(a) = -1 and, for r = a-1 down to 0,
//   w(r) = (F(r, a) - sum_{r < c < a} F(r, c) w(c)) / F(r, r),
// each sum running over the at most b entries of row r within the band. That back substitution
// costs O(a b) and fills slot i from its first entry to its last, so the whole list costs
// O(m^2 b), the order of writing it. From b = 16 on, the substitutions are made for all slots
// at once, by blocks, as products of order b (dgemm) that a tuned BLAS runs on every core
// (banded_back_substitution.cpp).
// Every factor is checked as lapack::potrf checks, and its conditioning bounded as
// condition.cpp bounds it, so that the route choice reads the band factors as it reads the
// dense ones.

#include "banded.h"
#include "lapack.h"
#include "r_list.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tesrin {

namespace {

using arma::blas_int;

// The Cholesky factorisation of the band matrix in `band`, in place (dpbtrf): with `uplo` 'U',
// band(b + i - j, j) = A(i, j) for j - b <= i <= j on entry and F(i, j) on exit, A = F' F;
// with 'L', band(i - j, j) = A(i, j) for j <= i <= j + b, and A = L L'. False when it fails
// or a pivot is NaN or not positive, which some LAPACKs report as success.
bool band_cholesky(char uplo, arma::mat& band) {
  ++work.band_factorisations;
  blas_int info = lapack::pbtrf(uplo, band);
  const uword diagonal = uplo == 'U' ? band.n_rows - 1 : 0;
  for (uword j = 0; info == 0 && j < band.n_cols; ++j) {
    if (!(band(diagonal, j) > 0)) info = j + 1;  // NaN too
  }
  return info == 0;
}

// The upper band of A = J H_m J, width b, read from the lower triangle of H: A(j-d, j) =
// H(m-1-j+d, m-1-j), entry d of column m-1-j below the diagonal.
arma::mat rotated_band(const lower_columns& H, uword m, uword b) {
  arma::mat band(b + 1, m, arma::fill::zeros);
  for (uword j = 0; j < m; ++j) {
    const double* column = H.column(m - 1 - j);
    for (uword d = 0; d <= std::min(b, j); ++d) band(b - d, j) = column[d];
  }
  return band;
}

// Bounds from above on the norms of A_s^-1 = W W', W = D F^-1, for F upper triangular in
// `band` (width b), as cholesky_inverse_bounds() reads them off a dense F^-1. First in O(n b)
// from the comparison matrix M of F (|F| on the diagonal, -|F| off it), whose inverse is at
// least |F^-1| entry by entry: ||W||_1 <= max (e' D M^-1) and ||W||_inf <= max (D M^-1 e), and
// ||A_s^-1||_1 and ||A_s^-1||_2 are at most their product. That is exact for a factor whose
// entries off the diagonal share one sign (a random walk, an AR(1) of positive coefficient), and
// can overflow or be too loose where they alternate; where it is not below `sufficient`, F^-1
// is formed a column at a time within the band, O(n^2 b / 2), and read as the dense one is, but
// for || |W| |W|' ||_1, which needs all of it; with `sufficient` cheap_bound_only, not at all.
inverse_bounds band_inverse_bounds(const arma::mat& band, const arma::vec& root_diagonal,
                                   double sufficient) {
  const uword n = band.n_cols, b = band.n_rows - 1;  // band(b - d, j) = F(j - d, j)
  arma::vec row_bound(n), column_bound(n);
  for (uword j = n; j-- > 0;) {  // M y = e, row_bound = D y
    double sum = 1;
    for (uword d = 1; d <= std::min(b, n - 1 - j); ++d) {
      sum += std::abs(band.at(b - d, j + d)) * row_bound[j + d] / root_diagonal[j + d];
    }
    row_bound[j] = sum / std::abs(band.at(b, j)) * root_diagonal[j];
  }
  for (uword j = 0; j < n; ++j) {  // M' z = D e
    double sum = root_diagonal[j];
    for (uword d = 1; d <= std::min(b, j); ++d) {
      sum += std::abs(band.at(b - d, j)) * column_bound[j - d];
    }
    column_bound[j] = sum / std::abs(band.at(b, j));
  }
  inverse_bounds bounds;
  if (row_bound.is_finite() && column_bound.is_finite()) {
    bounds.one_norm = bounds.two_norm = 1.01 * arma::max(row_bound) * arma::max(column_bound);
  }
  if (bounds.one_norm < sufficient) return bounds;
  if (sufficient == cheap_bound_only) return bounds;

  arma::vec w(n), row_sums(n, arma::fill::zeros);
  double frobenius = 0, largest_column = 0;
  for (uword a = 0; a < n; ++a) {  // w = F^-1 e_a, rows 0..a
    std::fill(w.begin(), w.begin() + a + 1, 0.0);
    w[a] = 1;
    double column_sum = 0;
    for (uword c = a + 1; c-- > 0;) {
      const double wc = w[c] / band.at(b, c);
      w[c] = wc;
      for (uword d = 1; d <= std::min(b, c); ++d) w[c - d] -= band.at(b - d, c) * wc;
      const double scaled = std::abs(wc) * root_diagonal[c];
      column_sum += scaled;
      frobenius += scaled * scaled;
      row_sums[c] += scaled;
    }
    largest_column = std::max(largest_column, column_sum);  // NaN passes: checked below
    if (!std::isfinite(column_sum)) return inverse_bounds();
    if (a % 256 == 255) check_interrupt();
  }
  const double norm_product = largest_column * arma::max(row_sums);
  if (!std::isfinite(frobenius) || !std::isfinite(norm_product)) return inverse_bounds();
  bounds.two_norm = std::min(bounds.two_norm, 1.01 * std::min(frobenius, norm_product));
  bounds.one_norm = std::min(
      bounds.one_norm, 1.01 * std::min(norm_product, std::sqrt(double(n)) * bounds.two_norm));
  return bounds;
}

// x <- A^-1 x = F^-1 F^-T x, A = F' F with F upper triangular in `band` (width b): two
// triangular solves within the band, column by column.
void band_solve(const arma::mat& band, double* x) {
  const uword n = band.n_cols, b = band.n_rows - 1;  // band(b - d, j) = F(j - d, j)
  for (uword j = 0; j < n; ++j) {  // F' y = x
    double sum = x[j];
    for (uword d = std::min(b, j); d >= 1; --d) sum -= band.at(b - d, j) * x[j - d];
    x[j] = sum / band.at(b, j);
  }
  for (uword j = n; j-- > 0;) {  // F z = y
    x[j] /= band.at(b, j);
    for (uword d = 1; d <= std::min(b, j); ++d) x[j - d] -= band.at(b - d, j) * x[j];
  }
}

// An estimate of ||A_s^-1||_1, condition.cpp's, driven with the band solves, in O(n b); A_s is
// symmetric, so one solve serves both of its requests.
double band_inverse_norm(const arma::mat& band, const arma::vec& root_diagonal) {
  const auto solve = [&band](double* x) { band_solve(band, x); };
  return inverse_norm_estimate(root_diagonal, solve, solve);
}

}  // namespace

// The banded route's work is about m^2 b flops in its back substitutions and n b^2 in its band
// factorisations, in loops of scalar arithmetic; the dense routes' is 2 n^3 / 3 (dpotrf and
// dtrtri), in BLAS-3 kernels, which a tuned BLAS runs about 10 times as fast on one core. So
// the band pays where its flops are below a tenth of the dense ones, b <= n / 16 or so. (At
// n = 3200 and b = n / 16 it takes 0.6 s, the dense route 0.7 s with OpenBLAS on one core and
// 6 s with the reference BLAS.)
bool banded_pays(uword n, uword bandwidth) { return 16 * bandwidth <= n; }

banded_factors::banded_factors(arma::mat& H, uword m, uword bandwidth, uword leading_bandwidth,
                               double sufficient, double leading_sufficient)
    : banded_factors(H, {H.memptr(), H.n_rows + 1}, H.n_rows, m, bandwidth, leading_bandwidth,
                     sufficient, leading_sufficient) {}

banded_factors::banded_factors(arma::mat& band, uword n, uword m, uword bandwidth,
                               uword leading_bandwidth, double sufficient,
                               double leading_sufficient)
    : banded_factors(band, {band.memptr(), band.n_rows}, n, m, bandwidth, leading_bandwidth,
                     sufficient, leading_sufficient) {}

banded_factors::banded_factors(arma::mat& storage, lower_columns lower, uword n, uword m,
                               uword bandwidth, uword leading_bandwidth, double sufficient,
                               double leading_sufficient)
    : H_(storage), lower_(lower), n_(n), m_(m), bandwidth_(bandwidth) {
  const arma::vec diagonal = lower.diagonal(n);
  whole_ = rotated_band(lower, n, bandwidth);
  const single_threaded_blas one_thread;
  if (!band_cholesky('U', whole_)) return;
  if (!in_normal_range(diagonal, whole_.row(bandwidth).t())) return;  // no bound holds
  root_diagonal_ = reversed_root_diagonal(diagonal);
  bounds_ = band_inverse_bounds(whole_, root_diagonal_, sufficient);
  if (m < n) {
    leading_ = rotated_band(lower, m, leading_bandwidth);
    if (!band_cholesky('U', leading_)) return;
    if (!in_normal_range(diagonal.head(m), leading_.row(leading_bandwidth).t())) return;
    leading_root_diagonal_ = reversed_root_diagonal(diagonal.head(m));
    leading_bounds_ = band_inverse_bounds(leading_, leading_root_diagonal_, leading_sufficient);
  } else {
    leading_bounds_ = bounds_;
  }
  factored_ = true;
}

// The estimate of band_inverse_norm() in `estimate`, made once (-1 until then), on one thread as
// the factors were made, so that its sums are the same whenever it is asked for.
namespace {
double estimate_once(double& estimate, const arma::mat& band, const arma::vec& root_diagonal) {
  if (estimate < 0) {
    const single_threaded_blas one_thread;
    estimate = band_inverse_norm(band, root_diagonal);
  }
  return estimate;
}
}  // namespace

double banded_factors::inverse_norm_estimate() const {
  if (!factored_) return arma::datum::inf;
  return estimate_once(estimate_, whole_, root_diagonal_);
}

double banded_factors::leading_inverse_norm_estimate() const {
  if (m_ == n_) return inverse_norm_estimate();
  if (!factored_) return arma::datum::inf;
  return estimate_once(leading_estimate_, leading_, leading_root_diagonal_);
}

// The lower band of H in its own order, band(d, j) = H(j + d, j), as dpotrf('L') would read
// it. The band algorithm does the dense one's arithmetic less the products with the zeros
// beyond the band, in an order of its own, so the two can part only at a pivot within rounding
// of zero. Tried on banded matrices at the edge (random walks with a nugget, autoregressions
// shifted to a smallest eigenvalue of +-1e-7 to 1e-16, half of them indefinite): among 4800
// with a scaled condition number of 1e6 to 1e13, where this runs, none parted, with the
// reference LAPACK or OpenBLAS; beyond that OpenBLAS parted on 10 of 3000, at the last pivot
// of a matrix singular to working precision, which the block route decides.
void banded_factors::forward_cholesky() const {
  const uword n = n_, b = bandwidth_;
  arma::mat band(b + 1, n, arma::fill::zeros);
  for (uword j = 0; j < n; ++j) {
    const double* column = lower_.column(j);
    std::copy(column, column + std::min(b + 1, n - j), band.colptr(j));
  }
  const single_threaded_blas one_thread;
  if (!band_cholesky('L', band)) fail<std::runtime_error>(not_positive_definite);
}

// F's rows go to H's own storage, which nothing reads again, and the band factors are released
// before the list's slots are allocated: the call holds no more than H and the list at once,
// as the dense factor route does.
Rcpp::List banded_factors::auxiliary_quantities(double h_last, double h_before) {
  const uword n = n_, m = m_;
  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  const arma::vec whole_pivot = whole_.row(whole_.n_rows - 1).t();
  variances_from_factor(whole_pivot, cond_var);
  block_logdet(0) = 2 * arma::accu(arma::log(whole_pivot));

  const arma::mat& leading = m < n ? leading_ : whole_;  // F of H_m
  const uword b = leading.n_rows - 1;
  const arma::vec pivot = leading.row(b).t();
  const arma::vec log_pivot = 2 * arma::log(pivot);
  double log_det = log_pivot(0);
  for (uword i = m - 2; i >= 1; --i) {
    log_det += log_pivot(m - 1 - i);
    block_logdet(i) = log_det;
  }
  arma::mat rows(H_.memptr(), b, m, false, true);
  for (uword c = 0; c < m; ++c) {
    for (uword d = 1; d <= std::min(b, c); ++d) {
      rows(d - 1, c - d) = leading(b - d, c) / pivot(c - d);
    }
  }
  whole_.reset();
  leading_.reset();

  Rcpp::List result(new_list(m + 1));
  band_coefficients(rows, result);
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

}  // namespace tesrin
