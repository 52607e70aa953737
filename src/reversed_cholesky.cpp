// The reversed Cholesky factorisation: H_m turned by 180 degrees and factorised, which turns
// the trailing blocks of H_m into leading blocks of the factorisation, and what its factor
// gives directly: the conditional variances and the log-pivots.

#include "lapack.h"
#include "r_list.h"
#include "routes.h"

#include <algorithm>
#include <cmath>

namespace tesrin {

// A(a, b) = H(m-1-a, m-1-b): the trailing blocks of H_m become the leading blocks of A. With
// `upper_only`, only a <= b is written, which reads the lower triangle of H and nothing else.
void rotate(const arma::mat& H, uword m, arma::mat& A, bool upper_only) {
  A.set_size(m, m);
  for (uword b = 0; b < m; ++b) {
    const double* column = H.colptr(m - 1 - b);
    double* rotated = A.colptr(b);
    const uword rows = upper_only ? b + 1 : m;
    for (uword a = 0; a < rows; ++a) rotated[a] = column[m - 1 - a];
    if (b % 512 == 511) check_interrupt();  // the first touches of A's pages are slow
  }
}

// F in the upper triangle of F; false when a diagonal entry of H_m is not finite or the
// factorisation fails. Below the diagonal the entries are finite already: the caller refuses
// any other lower triangle.
bool reverse_cholesky(const arma::mat& H, uword m, arma::mat& F) {
  for (uword j = 0; j < m; ++j) {
    if (!std::isfinite(H(j, j))) return false;
  }
  rotate(H, m, F, true);
  return lapack::potrf('U', F) == 0;
}

arma::vec reversed_root_diagonal(const arma::vec& diagonal) {
  return arma::reverse(arma::sqrt(diagonal));
}

// G = F', so log |G(a,a) F(a,a)| = 2 log F(a,a).
arma::vec cholesky_log_pivots(const arma::vec& factor_diagonal) {
  return 2 * arma::log(factor_diagonal);
}

// With the factor of the whole H, S = V V' (V = F^-1, reversed) is the Cholesky factorisation
// of S, so the Schur complements of S are cond_var(i) = 1 / F(n-1-i, n-1-i)^2. The last entry
// is left to finish().
void variances_from_factor(const arma::vec& factor_diagonal, arma::vec& cond_var) {
  const uword n = factor_diagonal.n_elem;
  for (uword i = 0; i + 1 < cond_var.n_elem; ++i) {
    const double pivot = factor_diagonal[n - 1 - i];
    cond_var(i) = 1 / (pivot * pivot);
  }
}

// ---- the factor of the whole H -----------------------------------------------------------------

lower_factor::lower_factor(arma::mat& H, bool in_storage, bool turned, Rcpp::List& result,
                           const double* original)
    : H_(H), result_(result), in_storage_(in_storage), original_(original) {
  const uword n = H.n_rows;
  arma::vec h_diagonal;
  if (in_storage_) {
    // The list's middle slots are allocated first, so that a call that cannot have them
    // fails before the cubic work. Without the caller's H, slot i holds H(i..n-1, i-1) until
    // restore(); its length is that of the column. H(n-1, n-2) and the diagonal are kept here.
    allocate_middle(result_, n);
    if (original_ == nullptr) {
      for (uword i = 1; i + 1 < n; ++i) {
        std::copy(H.colptr(i - 1) + i, H.colptr(i - 1) + n, REAL(VECTOR_ELT(result_, i)));
      }
    }
    if (!turned) std::reverse(H_.begin(), H_.end());  // the upper triangle is the lower one's
    h_diagonal = h_diagonal_ = arma::reverse(H_.diag());
    h_before_ = H_(0, 1);  // H(n-1, n-2)
    factored_ = h_diagonal_.is_finite() && lapack::potrf('U', H_) == 0;
  } else {
    h_diagonal = H.diag();
    factored_ = reverse_cholesky(H, n, own_);
    check_interrupt();
  }
  if (!factored_) return;
  diagonal_ = factor().diag();
  normal_range_ = in_normal_range(h_diagonal, diagonal_);
  if (!normal_range_) return;
  // The bounds on H's conditioning are read off F^-1, which the list needs too where F is made
  // in H's storage; the interrupt check after the inverse serves the factorisation as well
  // (where the two together pass a stretch, lapack.h checks between them).
  invert_factor(factor());
  inverted_ = true;
  root_diagonal_ = reversed_root_diagonal(h_diagonal);
  bounds_ = cholesky_inverse_bounds(factor(), root_diagonal_);
}

double lower_factor::inverse_norm_estimate() {
  if (!inverted_) return arma::datum::inf;
  if (estimate_ < 0) estimate_ = cholesky_inverse_norm_from_inverse(factor(), root_diagonal_);
  return estimate_;
}

const double* lower_factor::kept_column(uword j) const {
  if (original_ != nullptr) return original_ + j * H_.n_rows + j + 1;
  return REAL(VECTOR_ELT(result_, j + 1));
}

arma::mat lower_factor::lower_triangle() const {
  if (!in_storage_) return H_;
  const uword n = H_.n_rows;
  arma::mat lower(n, n, arma::fill::zeros);
  for (uword i = 1; i + 1 < n; ++i) {
    const double* kept = kept_column(i - 1);
    std::copy(kept, kept + (n - i), lower.colptr(i - 1) + i);
  }
  lower(n - 1, n - 2) = h_before_;
  lower.diag() = h_diagonal_;
  return lower;
}

void lower_factor::restore() {
  own_.reset();
  if (!in_storage_) return;
  in_storage_ = false;
  factored_ = false;
  inverted_ = false;
  if (original_ != nullptr) {  // the copy may hold no more than the turned upper triangle
    std::copy(original_, original_ + H_.n_elem, H_.begin());
    return;
  }
  // H from its turned storage, whose strict lower triangle dpotrf and dtrtri leave alone, and
  // the kept lower triangle
  const uword n = H_.n_rows;
  std::reverse(H_.begin(), H_.end());
  for (uword i = 1; i + 1 < n; ++i) {
    const double* kept = kept_column(i - 1);
    std::copy(kept, kept + (n - i), H_.colptr(i - 1) + i);
  }
  H_(n - 1, n - 2) = h_before_;
  H_.diag() = h_diagonal_;
}

}  // namespace tesrin
