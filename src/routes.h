// The numerical core's own interface between its files, one section for each file: what is
// read off H, the reversed factorisations, the bounds on the conditioning, the trailing
// blocks, the stored entries' elimination, the block route, the banded route, the choice of
// route (route_choice.h) and the slots that every route fills alike. The entry points' own
// files (Tesrin_aux_quant.cpp, entry_arguments.cpp, entry_errors.cpp) share entry_point.h, the
// blocked LAPACK loops (blocked_slices.cpp, blocked_cholesky.cpp, blocked_lu.cpp)
// blocked_lapack.h.
#ifndef TESRIN_ROUTES_H
#define TESRIN_ROUTES_H

#include "aux_quant.h"

#include <functional>
#include <vector>

namespace tesrin {

using arma::uword;

// H, or a block of it, counts as singular to working precision unless the 1-norm of the inverse
// of it scaled to a unit diagonal is bounded from above by less than 1e13: its condition
// number may then be that large, and double precision would leave about three correct digits.
// Whether such a matrix is singular is for the pass-by-pass factorisations to say.
const double singular_inverse_norm = 1e13;

// Bounds from above on ||A_s^-1||_1 and ||A_s^-1||_2, A_s = A scaled to a unit diagonal by
// 1 / `root_diagonal`; infinite where nothing is known.
struct inverse_bounds {
  double one_norm = arma::datum::inf;
  double two_norm = arma::datum::inf;
};

// ---- symmetry.cpp: what one reading of H tells -------------------------------------------------

struct matrix_reading {
  bool finite = true;             // every entry of H
  bool leading_finite = true;     // every entry of H_m = H(0..m-1, 0..m-1)
  double asymmetry = 0;           // ||E_s||_1 for H, E = H - the symmetric matrix of its lower
                                  // triangle, scaled to H's unit diagonal (NaN when not finite)
  double leading_asymmetry = 0;   // the same for H_m
  double row_asymmetry = arma::datum::inf;  // ||E_s||_inf, the largest scaled row sum of the
                                            // asymmetry (infinite where not read)
  double leading_row_asymmetry = arma::datum::inf;  // the same for H_m
  uword bandwidth = 0;            // the largest |i - j| of an entry H(i,j) that is not zero,
                                  // in either triangle (NaN counts as not zero)
  uword leading_bandwidth = 0;    // the same for H_m
};

// The reading of H of order n, from its entries in storage order.
matrix_reading read_matrix(const double* H, uword n, uword m);

// Whether the Cholesky factorisation of the lower triangle is bound to meet a pivot that is
// NaN or -Inf.
bool lower_triangle_breaks_cholesky(const arma::mat& H);

// ---- reversed_cholesky.cpp ---------------------------------------------------------------------

// A <- H_m turned by 180 degrees; with `upper_only`, only its upper triangle.
void rotate(const arma::mat& H, uword m, arma::mat& A, bool upper_only);

// The reversed Cholesky factor F of the lower triangle of H_m, in the upper triangle of F;
// false when it fails.
bool reverse_cholesky(const arma::mat& H, uword m, arma::mat& F);

// The square roots of `diagonal`, H_m's diagonal, in the reversed order of the factorisations.
arma::vec reversed_root_diagonal(const arma::vec& diagonal);

// log |G(a,a) F(a,a)| = 2 log F(a,a) for a Cholesky factor F of diagonal `factor_diagonal`.
arma::vec cholesky_log_pivots(const arma::vec& factor_diagonal);

// cond_var(i) = 1 / F(n-1-i, n-1-i)^2 for i <= m-2, from the diagonal of the reversed factor
// of the whole H.
void variances_from_factor(const arma::vec& factor_diagonal, arma::vec& cond_var);

// The reversed Cholesky factor F of the lower triangle of the whole H, with what it tells: its
// diagonal, whether the bounds of condition.cpp hold for it (in_normal_range()), and where
// they do, F inverted in place and the bounds on ||H_s^-1|| read off F^-1. For k = n it can be
// made in H's own storage, so that the factor route needs no second matrix of order n: the
// copy is turned by 180 degrees, which for a square column-major matrix is the reversal of its
// storage (unless the copy was made `turned` from the caller's H, its upper triangle alone),
// and factorised where it is; the lower triangle below the diagonal, which that overwrites, is
// read again from the caller's `original` H where it is given, and otherwise kept in the
// list's middle slots, until restore() puts H back together.
class lower_factor {
 public:
  lower_factor(arma::mat& H, bool in_storage, bool turned, Rcpp::List& result,
               const double* original);
  bool factored() const { return factored_; }
  bool normal_range() const { return normal_range_; }
  const inverse_bounds& bounds() const { return bounds_; }
  // An estimate of ||H_s^-1||_1 through F^-1, made when first asked for.
  double inverse_norm_estimate();
  const arma::vec& diagonal() const { return diagonal_; }
  arma::mat& factor() { return in_storage_ ? H_ : own_; }  // F, or F^-1, in the upper triangle
  // A matrix whose lower triangle is H's.
  arma::mat lower_triangle() const;
  // H as it came; the factor is gone, its bounds stay.
  void restore();

 private:
  // Column j of H's lower triangle below the diagonal, rows j+1..n-1: in the caller's H, or
  // kept in slot j+1 of the list.
  const double* kept_column(uword j) const;

  arma::mat& H_;
  Rcpp::List& result_;
  bool in_storage_;
  const double* original_;
  arma::mat own_;
  bool factored_ = false;
  bool normal_range_ = false;
  bool inverted_ = false;
  arma::vec diagonal_;
  inverse_bounds bounds_;
  double estimate_ = -1;  // not yet made
  arma::vec root_diagonal_;
  arma::vec h_diagonal_;
  double h_before_ = 0;
};

// ---- condition.cpp -----------------------------------------------------------------------------

// Whether the rounding of a factorisation of H, whose diagonal is `diagonal` and whose factor's
// pivots are `pivots`, is relative: every diagonal entry of H and every squared pivot lies in
// [n 2^-1022 / eps, eps 2^1023 / n]. Below, the absolute error of a result that underflows
// (up to 2^-1075) exceeds eps times the scale of the entries it is compared with; above, sums
// of n such entries can overflow. The bounds of this file, and the guarantee that the
// Cholesky factorisation in H's own order succeeds, assume this; outside it, the pass-by-pass
// factorisations decide.
bool in_normal_range(const arma::vec& diagonal, const arma::vec& pivots);

// An estimate (from below, and rarely off by more than a factor of 3) of ||A_s^-1||_1, from
// `solve` (x <- A^-1 x) and `solve_transposed` (x <- A^-T x), A_s = D A D with
// D = diag(root_diagonal); the same from V = F^-1, A = F' F, through products with V.
double inverse_norm_estimate(const arma::vec& root_diagonal,
                             const std::function<void(double*)>& solve,
                             const std::function<void(double*)>& solve_transposed);
double cholesky_inverse_norm_from_inverse(const arma::mat& V, const arma::vec& root_diagonal);

// From V = F^-1 in the upper triangle of `inverse`, A = F' F.
inverse_bounds cholesky_inverse_bounds(const arma::mat& inverse, const arma::vec& root_diagonal);
// From F^-1 above and G^-1 below the diagonal of `inverses`, A = G F, G unit lower triangular.
inverse_bounds lu_inverse_bounds(const arma::mat& inverses, const arma::vec& root_diagonal);
// The same from F^-1 above and G below the diagonal of `factors`, F's diagonal `pivot`, and
// F's strict upper triangle by rows, `upper_rows`[c] = F(c, c+1..m-1); infinite where G is too
// far from the multipliers F' / pivot of a symmetric matrix for them.
inverse_bounds lu_inverse_bounds_from_multipliers(const arma::mat& factors,
                                                  const arma::vec& root_diagonal,
                                                  const arma::vec& pivot,
                                                  const std::vector<const double*>& upper_rows);

// ---- trailing_blocks.cpp -----------------------------------------------------------------------

// F <- F^-1 for the upper triangular F of a reversed factorisation, then an interrupt check.
void invert_factor(arma::mat& factor);
// Slots 1..m-2 of the list and block_logdet(1..m-2) from a reversed factorisation G F of H_m:
// F^-1 in the upper triangle of `inverse`, F's diagonal in `pivot`.
void trailing_blocks_by_inverse(const arma::mat& inverse, const arma::vec& pivot,
                                const arma::vec& log_abs_pivot, arma::vec& block_logdet,
                                Rcpp::List& result);

// ---- lu_without_pivoting.cpp -------------------------------------------------------------------

// A = G F in place, G unit lower and F upper triangular; false at a pivot that is zero or not
// finite.
bool lu_without_pivoting(arma::mat& A);

// What the stored entries' reversed factorisation J H_m J = G F tells: whether it is stable,
// its pivots, and where they are in the normal range, the bounds on ||(H_m)_s^-1|| read off
// its inverses, which are left in `factor` (F^-1 above the diagonal, G^-1 below).
struct stored_entry_facts {
  bool stable = false;
  bool normal_range = false;
  arma::vec pivot;  // F's diagonal
  inverse_bounds bounds;
  const char* bounded_by = "";  // "lower triangle", "multipliers" or "inverses"
};
// Where `known` settles the singularity test, G^-1 is not made and `known` is the bounds;
// otherwise, where G's closeness to F' / pivot settles it, neither. The list's middle slots,
// `result`, may be left allocated, holding scratch.
stored_entry_facts stored_entry_factor(const arma::mat& H, uword m, arma::mat& factor,
                                       const inverse_bounds& known, Rcpp::List& result);

// ---- block_route.cpp ---------------------------------------------------------------------------

// log |det A| from the LU factorisation with partial pivoting.
double log_abs_det(arma::mat A);

// Slots 1..m-2 of the list and block_logdet(1..m-2), each block factorised as it is stored.
void trailing_blocks_by_lu(const arma::mat& H, uword m, arma::vec& block_logdet,
                           Rcpp::List& result);

// The pass-by-pass algorithm for the whole call.
Rcpp::List block_route(const arma::mat& H, uword m);

// ---- banded_factors.cpp ------------------------------------------------------------------------
//
// The banded route; its back substitutions are in banded_back_substitution.cpp, and what the
// two share in banded.h.

// Whether the banded route pays for a matrix of order n with the given bandwidth.
bool banded_pays(uword n, uword bandwidth);

// The lower triangle of a matrix by columns: column j from its diagonal entry down, at `step`
// doubles from column j - 1. For H itself the step is n + 1; for its lower band in band
// storage, band(d, j) = H(j + d, j), it is the band's row count.
struct lower_columns {
  const double* data;
  uword step;
  const double* column(uword j) const { return data + j * step; }
  arma::vec diagonal(uword n) const {
    arma::vec values(n);
    for (uword j = 0; j < n; ++j) values[j] = *column(j);
    return values;
  }
};

// The reversed Cholesky factors of H and of H_m, of bandwidths `bandwidth` and
// `leading_bandwidth`, in band storage, with bounds on ||H_s^-1|| and on the same for H_m as
// condition.cpp's; a bound below `sufficient` (`leading_sufficient` for H_m) is taken as soon
// as one is had. H must outlive the factors; it is read until auxiliary_quantities(), which
// takes over its storage.
class banded_factors {
 public:
  banded_factors(arma::mat& H, uword m, uword bandwidth, uword leading_bandwidth,
                 double sufficient, double leading_sufficient);
  // The same from H's lower band alone, `band`(d, j) = H(j + d, j) for d <= bandwidth (zero
  // beyond H), of order n; the band takes H's place.
  banded_factors(arma::mat& band, uword n, uword m, uword bandwidth, uword leading_bandwidth,
                 double sufficient, double leading_sufficient);
  bool factored() const { return factored_; }  // both, with their pivots in the normal range
  const inverse_bounds& bounds() const { return bounds_; }
  const inverse_bounds& leading_bounds() const { return leading_bounds_; }
  // Estimates of ||H_s^-1||_1 and of the same for H_m, O(n b) each, made when first asked for
  // (before auxiliary_quantities(), which releases the factors).
  double inverse_norm_estimate() const;
  double leading_inverse_norm_estimate() const;
  // Fails with the not-positive-definite error when the Cholesky factorisation of H's lower
  // triangle in its own order fails, the band alone being factorised.
  void forward_cholesky() const;
  // The whole list, for H and H_m symmetric enough for their conditioning; H is gone after it.
  Rcpp::List auxiliary_quantities(double h_last, double h_before);

 private:
  banded_factors(arma::mat& storage, lower_columns lower, uword n, uword m, uword bandwidth,
                 uword leading_bandwidth, double sufficient, double leading_sufficient);

  arma::mat& H_;
  lower_columns lower_;
  uword n_, m_, bandwidth_;
  arma::mat whole_, leading_;  // F in band storage, leading_ for m < n only
  bool factored_ = false;
  inverse_bounds bounds_, leading_bounds_;
  arma::vec root_diagonal_, leading_root_diagonal_;
  mutable double estimate_ = -1, leading_estimate_ = -1;  // not yet made
};

// ---- route_choice.cpp --------------------------------------------------------------------------
//
// The plan, the tests it rests on and the banded route's admission: route_choice.h.

// ---- aux_quant.cpp -----------------------------------------------------------------------------

// The index error for a count m that does not fit a matrix of order n.
void check_count(uword n, uword m);

// The error for a negative or NA count, which every call checks before anything else of H.
void refuse_negative_count(int k);

// Slots 0, m-1 and m, which every route fills alike.
void finish(double h_last, double h_before, arma::vec& cond_var, arma::vec& block_logdet,
            Rcpp::List& result);

// ---- sparse_fallback.cpp -----------------------------------------------------------------------

// What the lower band of H, band(d, j) = H(j + d, j), proves of the Cholesky factorisation of
// the lower triangle that the dense call runs: that it fails, that it succeeds, or neither.
enum class cholesky_outcome { fails, succeeds, unknown };
cholesky_outcome proven_cholesky_outcome(const arma::mat& band);

// The dense H of a sparse one, written a few columns at a time between interrupt checks, after
// refusing, before anything is allocated, an H whose dense copies would not fit in the memory
// this process may still use.
arma::mat dense_copy(const sparse_columns& H);

}  // namespace tesrin

#endif
