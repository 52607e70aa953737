// The banded route. Where every entry of H beyond the bandwidth b is zero, the reversed
// Cholesky factor F (J H_m J = F' F, J the reversal) is zero beyond b as well, and LAPACK
// factorises its band in band storage, O(m b^2). From F, as in trailing_blocks.cpp,
//   block_logdet(i) = 2 sum_{a <= m-1-i} log F(a, a),
//   x_i(t) = w(a-1-t), a = m - i, where w = -F(a, a) F^-1(., a) solves F w = -F(a, a) e_a:
//   w(a) = -1 and, for r = a-1 down to 0,
//   w(r) = (F(r, a) - sum_{r < c < a} F(r, c) w(c)) / F(r, r),
// each sum running over the at most b entries of row r within the band. That back substitution
// costs O(a b) and fills slot i from its first entry to its last, so the whole list costs
// O(m^2 b), the order of writing it; on a tuned BLAS, a panel of consecutive slots shares those
// substitutions as triangular products and solves of order b (coefficients_by_panels()).
// Every factor is checked as lapack::potrf checks, and its conditioning bounded as
// condition.cpp bounds it, so that the route choice reads the band factors as it reads the
// dense ones.

#include "lapack.h"
#include "r_list.h"
#include "routes.h"

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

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

// Bounds from above on the norms of A_s^-1 = W W', W = D F^-1, for F upper triangular in
// `band` (width b), as cholesky_inverse_bounds() reads them off a dense F^-1. First in O(n b)
// from the comparison matrix M of F (|F| on the diagonal, -|F| off it), whose inverse is at
// least |F^-1| entry by entry: ||W||_1 <= max (e' D M^-1) and ||W||_inf <= max (D M^-1 e), and
// ||A_s^-1||_1 and ||A_s^-1||_2 are at most their product. That is exact for a factor whose
// entries off the diagonal share one sign (a random walk, an AR(1) of positive coefficient), and
// can overflow or be too loose where they alternate; where it is not below `sufficient`, F^-1
// is formed a column at a time within the band, O(n^2 b / 2), and read as the dense one is, but
// for || |W| |W|' ||_1, which needs all of it.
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
    if (a % 256 == 255) Rcpp::checkUserInterrupt();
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

// From this bandwidth on, the back substitutions are made a panel of up to panel_width slots
// at a time where the BLAS is a tuned one; a panel's buffers take 3 b panel_width doubles.
const uword panel_bandwidth = 16;
const uword panel_width = 4096;

// Whether R's BLAS is a tuned one (OpenBLAS, MKL or BLIS, told by a symbol of its own), whose
// triangular products and solves of order b run several times as fast as the scalar loop on
// one core (at n = 4000 and b = 40 on OpenBLAS, 0.04 s against 0.09 s). The reference BLAS runs them as loops of its own, slower than
// the scalar loop (at n = 10^4 and b = 100, 5.3 s against 2.8 s).
bool tuned_blas() {
#if defined(RTLD_DEFAULT)
  static const bool tuned = [] {
    for (const char* symbol :
         {"openblas_get_config", "MKL_Get_Max_Threads", "bli_info_get_version_str"}) {
      if (dlsym(RTLD_DEFAULT, symbol) != nullptr) return true;
    }
    return false;
  }();
  return tuned;
#else
  return false;
#endif
}

// OpenBLAS on one thread for as long as it lives, where it is R's BLAS. The panels' products
// and solves are small, a few hundred thousand flops each; spread over every core, each call
// costs more in waking and joining the threads than in its work, and on a loaded machine many
// times more (at n = 4000 and b = 40, 0.7 s against 0.04 s on one thread, under a load of 40
// on 15 cores). Restored on the way out, an interrupt's too.
class single_threaded_blas {
 public:
  single_threaded_blas() {
#if defined(RTLD_DEFAULT)
    void* get = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    void* set = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    if (get == nullptr || set == nullptr) return;
    std::memcpy(&get_, &get, sizeof get);
    std::memcpy(&set_, &set, sizeof set);
    threads_ = get_();
    if (threads_ > 1) set_(1);
#endif
  }
  ~single_threaded_blas() {
    if (threads_ > 1) set_(threads_);
  }
  single_threaded_blas(const single_threaded_blas&) = delete;
  single_threaded_blas& operator=(const single_threaded_blas&) = delete;

 private:
  int (*get_)() = nullptr;
  void (*set_)(int) = nullptr;
  int threads_ = 0;
};

// The width of the panels the back substitutions of bandwidth b are made by, 0 for the scalar
// loop. A build for the tests fixes it with TESRIN_PANEL_WIDTH, whatever the BLAS.
uword panel_columns(uword b) {
#ifdef TESRIN_PANEL_WIDTH
  return b == 0 ? 0 : TESRIN_PANEL_WIDTH;
#else
  return b >= panel_bandwidth && tuned_blas() ? panel_width : 0;
#endif
}

// N = diag(F)^-1 F, unit upper triangular of bandwidth b, from `rows` (N(r, r + d) = rows(d - 1,
// r)), in blocks of b rows: block q holds, from column 2 b q of the result, the strict upper
// triangle of the diagonal block D_q = N(qb..qb+b-1, qb..qb+b-1) and then the lower triangle of
// C_q = N(qb..qb+b-1, qb+b..qb+2b-1), which is all of N's band to the right of D_q. Entries
// beyond N's order m are zero.
arma::mat row_blocks(const arma::mat& rows) {
  const uword m = rows.n_cols, b = rows.n_rows, count = (m + b - 1) / b;
  arma::mat blocks(b, 2 * b * count, arma::fill::zeros);
  for (uword q = 0; q < count; ++q) {
    double* D = blocks.colptr(2 * b * q);
    double* C = D + b * b;
    for (uword u = 0; u < b && q * b + u < m; ++u) {
      const uword r = q * b + u;
      for (uword d = 1; d <= b && r + d < m; ++d) {
        const uword v = u + d;
        (v < b ? D[u + v * b] : C[u + (v - b) * b]) = rows.at(d - 1, r);
      }
    }
  }
  return blocks;
}

// The same slots as coefficients_by_back_substitution(), a panel of up to `columns`
// consecutive slots at a time. With w_i extended by zeros beyond a = m - i, the back
// substitution of slot i is the solve N w_i = -e_a, and the panel's right-hand sides share N:
// block row q of the solve, for all of the panel's columns at once, is
//   D_q W_q = -E_q - C_q W_{q+1},
// one triangular product and one triangular solve of order b (BLAS-3), from the last block row
// to the first. A column whose a lies above block row q is zero there and left out. The sums
// are those of the scalar loop in another order, so the slots agree with it to rounding.
void coefficients_by_panels(const arma::mat& rows, uword columns, Rcpp::List& result) {
  const uword m = rows.n_cols, b = rows.n_rows;
  allocate_middle(result, m);
  const arma::mat blocks = row_blocks(rows);
  std::vector<double*> slot(m);
  for (uword i = 1; i + 1 < m; ++i) slot[i] = REAL(VECTOR_ELT(result, i));
  const blas_int ld = b;
  arma::mat known(b, columns), block(b, columns), product(b, columns);
  const single_threaded_blas one_thread;
  for (uword first = 1; first + 1 < m; first += columns) {
    // column p: slot first + p, a = top - p
    const uword top = m - first, width = std::min(columns, m - 1 - first);
    known.zeros();
    block.zeros();
    for (uword q = top / b + 1; q-- > 0;) {
      const uword base = q * b, height = std::min(b, top + 1 - base);
      const uword active = std::min(width, top + 1 - base);  // a >= base
      const double* D = blocks.colptr(2 * b * q);
      // The columns from `active` on are zero from two block rows before.
      block.cols(0, active - 1).zeros();
      for (uword p = 0; p < active; ++p) {
        if (top - p < base + height) block.at(top - p - base, p) = -1;
      }
      if (base + b <= top) {
        std::copy(known.begin(), known.begin() + b * active, product.begin());
        lapack::trmm_lower(ld, active, D + b * b, product.memptr(), ld);
        block.cols(0, active - 1) -= product.cols(0, active - 1);
      }
      lapack::trsm_unit_upper(height, active, D, block.memptr(), ld);
      for (uword p = 0; p < active; ++p) {
        const uword a = top - p;
        const double* w = block.colptr(p);  // w(base + u)
        double* x = slot[first + p];       // x[t] = w(a - 1 - t)
        for (uword u = 0; u < std::min(height, a - base); ++u) x[a - 1 - base - u] = w[u];
      }
      known.swap(block);
    }
    Rcpp::checkUserInterrupt();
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
  if (!band_cholesky('U', whole_)) return;
  if (!in_normal_range(diagonal, whole_.row(bandwidth).t())) return;  // no bound holds
  const arma::vec root_diagonal = reversed_root_diagonal(diagonal);
  bounds_ = band_inverse_bounds(whole_, root_diagonal, sufficient);
  estimate_ = band_inverse_norm(whole_, root_diagonal);
  if (m < n) {
    leading_ = rotated_band(lower, m, leading_bandwidth);
    if (!band_cholesky('U', leading_)) return;
    if (!in_normal_range(diagonal.head(m), leading_.row(leading_bandwidth).t())) return;
    const arma::vec leading_root_diagonal = reversed_root_diagonal(diagonal.head(m));
    leading_bounds_ = band_inverse_bounds(leading_, leading_root_diagonal, leading_sufficient);
    leading_estimate_ = band_inverse_norm(leading_, leading_root_diagonal);
  } else {
    leading_bounds_ = bounds_;
    leading_estimate_ = estimate_;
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
  const uword panel = panel_columns(b);
  if (panel > 0) {
    coefficients_by_panels(rows, panel, result);
  } else {
    coefficients_by_back_substitution(rows, result);
  }
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

}  // namespace tesrin
