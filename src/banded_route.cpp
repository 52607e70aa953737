// The banded route. Where every entry of H beyond the bandwidth b is zero, the reversed
// Cholesky factor F (J H_m J = F' F, J the reversal) is zero beyond b as well, and LAPACK
// factorises its band in band storage, O(m b^2). From F, as in trailing_blocks.cpp,
//   block_logdet(i) = 2 sum_{a <= m-1-i} log F(a, a),
//   x_i(t) = w(a-1-t), a = m - i, where w = -F(a, a) F^-1(., a) solves F w = -F(a, a) e_a:
//   w(a) = -1 and, for r = a-1 down to 0,
//   w(r) = (F(r, a) - sum_{r < c < a} F(r, c) w(c)) / F(r, r),
// each sum running over the at most b entries of row r within the band. That back substitution
// costs O(a b) and fills slot i from its first entry to its last, so the whole list costs
// O(m^2 b), the order of writing it. Every factor is checked as lapack::potrf checks, and its
// conditioning estimated as condition.cpp estimates it, so that the route choice reads the
// band factors exactly as it reads the dense ones.

#include "r_list.h"
#include "routes.h"

#include <algorithm>
#include <stdexcept>

namespace tesrin {

namespace {

using arma::blas_int;

// The Cholesky factorisation of the band matrix in `band`, in place (dpbtrf): with `uplo` 'U',
// band(b + i - j, j) = A(i, j) for j - b <= i <= j on entry and F(i, j) on exit, A = F' F;
// with 'L', band(i - j, j) = A(i, j) for j <= i <= j + b, and A = L L'. False when it fails
// or a pivot is NaN or not positive, which some LAPACKs report as success.
bool band_cholesky(char uplo, arma::mat& band) {
  blas_int n = band.n_cols, kd = band.n_rows - 1, ldab = band.n_rows, info = 0;
  arma::lapack::pbtrf(&uplo, &n, &kd, band.memptr(), &ldab, &info);
  const uword diagonal = uplo == 'U' ? kd : 0;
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

// Slot i <- x_i for 1 <= i <= m-2, by the back substitution above, from `rows`, which holds
// row r of F divided by its pivot in column r: rows(d - 1, r) = F(r, r + d) / F(r, r).
void coefficients_by_back_substitution(const arma::mat& rows, Rcpp::List& result) {
  const uword m = rows.n_cols, b = rows.n_rows;
  allocate_middle(result, m);
  for (uword i = 1; i + 1 < m; ++i) {
    const uword a = m - i;
    double* x = REAL(VECTOR_ELT(result, i));  // x[t] = w(a-1-t)
    for (uword t = 0; t < a; ++t) {
      const double* row = rows.colptr(a - 1 - t);  // row r = a-1-t
      // The terms of x[t-d] for d >= 2 in two sums, as they are independent of one another,
      // then that of x[t-1], just found.
      double sum = t < b ? row[t] : 0, other = 0;  // -F(r, a) w(a) / F(r, r), inside the band
      uword d = std::min(b, t);
      for (; d >= 3; d -= 2) {
        sum -= row[d - 1] * x[t - d];
        other += row[d - 2] * x[t - d + 1];
      }
      if (d == 2) sum -= row[1] * x[t - 2];
      sum -= other;
      x[t] = d >= 1 ? sum - row[0] * x[t - 1] : sum;
    }
    if (i % 64 == 0) Rcpp::checkUserInterrupt();
  }
}

}  // namespace

// The banded route's work is about m^2 b flops in its back substitutions and n b^2 in its band
// factorisations, in loops of scalar arithmetic; the dense routes' is 2 n^3 / 3 (dpotrf and
// dtrtri), in BLAS-3 kernels, which a tuned BLAS runs about 10 times as fast on one core. So
// the band pays where its flops are below a tenth of the dense ones, b <= n / 16 or so. (At
// n = 3200 and b = n / 16 it takes 0.6 s, the dense route 0.7 s with OpenBLAS on one core and
// 6 s with the reference BLAS.)
bool banded_pays(uword n, uword bandwidth) { return 16 * bandwidth <= n; }

banded_factors::banded_factors(arma::mat& H, uword m, uword bandwidth,
                               uword leading_bandwidth)
    : banded_factors(H, {H.memptr(), H.n_rows + 1}, H.n_rows, m, bandwidth, leading_bandwidth) {}

banded_factors::banded_factors(arma::mat& band, uword n, uword m, uword bandwidth,
                               uword leading_bandwidth)
    : banded_factors(band, {band.memptr(), band.n_rows}, n, m, bandwidth, leading_bandwidth) {}

banded_factors::banded_factors(arma::mat& storage, lower_columns lower, uword n, uword m,
                               uword bandwidth, uword leading_bandwidth)
    : H_(storage), lower_(lower), n_(n), m_(m), bandwidth_(bandwidth) {
  const arma::vec diagonal = lower.diagonal(n);
  whole_ = rotated_band(lower, n, bandwidth);
  if (!band_cholesky('U', whole_)) return;
  inverse_norm_ = band_inverse_norm(whole_, reversed_root_diagonal(diagonal));
  if (m < n) {
    leading_ = rotated_band(lower, m, leading_bandwidth);
    if (!band_cholesky('U', leading_)) return;
    leading_inverse_norm_ =
        band_inverse_norm(leading_, reversed_root_diagonal(diagonal.head(m)));
  } else {
    leading_inverse_norm_ = inverse_norm_;
  }
  factored_ = true;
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
  coefficients_by_back_substitution(rows, result);
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

}  // namespace tesrin
