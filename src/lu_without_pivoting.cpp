// The stored-entry route's factorisation: A = J H_m J = G F by Gaussian elimination without
// pivoting, G unit lower triangular (stored below the diagonal) and F upper triangular, with
// the guard that accepts it only where it is as good as a pivoted one. LAPACK has no
// elimination without pivoting, so it is written here as dgetrf is: a right-looking loop over
// panels of columns, each eliminated recursively (halving its columns down to a narrow base),
// then the block row to its right solved (dtrsm) and the trailing matrix updated (dgemm), in
// slices with interrupt checks between them (blocked_lapack.h).

#include "blocked_lapack.h"
#include "lapack.h"
#include "r_list.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tesrin {

namespace {

// Pivots below this fraction of the diagonal entry they replace mean a block singular to
// working precision: the pass-by-pass solves decide those.
const double singular_pivot = 1e-13;

// Panels this narrow are eliminated by scalar loops, which then do about 3 base / (4 m) of
// the flops; narrower bases make more BLAS calls than small orders can pay for.
const uword base_width = 16;

// The width of the panels: the rank of the trailing updates, which do nearly all the flops.
// The reference BLAS, whose dgemm streams its first factor (rows x rank) once for every column
// of the product, runs best at LAPACK's own block size, where that factor stays in cache; a
// multi-threaded OpenBLAS shares each update among its threads and needs a larger rank for
// them to run at full speed, while each panel runs on fewer of them.
uword panel_width() {
  const int threads = blocked::openblas_threads();
  return threads > 1 ? 256 : threads == 1 ? 128 : 64;
}

// Unblocked elimination of the panel of columns `first`..`first + width - 1`, rows `first`..:
// each column's multipliers, then the rank-one update of the panel's columns to its right.
// False at the first pivot that is zero or not finite.
bool eliminate_columns(arma::mat& A, uword first, uword width) {
  const uword m = A.n_rows;
  for (uword c = first; c < first + width; ++c) {
    const double pivot = A(c, c);
    if (pivot == 0 || !std::isfinite(pivot)) return false;
    double* multipliers = A.colptr(c);
    for (uword r = c + 1; r < m; ++r) multipliers[r] /= pivot;
    for (uword t = c + 1; t < first + width; ++t) {
      double* column = A.colptr(t);
      const double above = column[c];
      for (uword r = c + 1; r < m; ++r) column[r] -= multipliers[r] * above;
    }
  }
  return true;
}

// With columns `first`..`first + jb - 1` eliminated as [G11; G21] F11, the `columns` columns
// to their right: their rows of the block row become F12 = G11^-1 A12 (dtrsm against the unit
// lower triangle) and the rows below A22 <- A22 - G21 F12 (dgemm).
void update_right(arma::mat& A, uword first, uword jb, uword columns, blocked::pacer& pace) {
  const int ld = A.n_rows, below = A.n_rows - first - jb;
  double* G = A.colptr(first) + first;    // the diagonal block, and G21 below it
  double* F = A.colptr(first + jb) + first;  // A12, and A22 below it
  blocked::trsm('L', 'L', 'N', 'U', jb, columns, 1, G, F, ld, pace);
  blocked::gemm('N', 'N', below, columns, jb, -1, G + jb, F, F + jb, ld, false, pace);
}

// The panel of columns `first`..`first + width - 1`, rows `first`.., factorised recursively:
// its left half, the update of its right half, then its right half. False at the first pivot
// that is zero or not finite.
bool eliminate_panel(arma::mat& A, uword first, uword width, blocked::pacer& pace) {
  if (width <= base_width) return eliminate_columns(A, first, width);
  const uword left = width / 2;
  if (!eliminate_panel(A, first, left, pace)) return false;
  update_right(A, first, left, width - left, pace);
  return eliminate_panel(A, first + left, width - left, pace);
}

// Its guard. Gaussian elimination without pivoting has a backward error bounded by
// m eps |G| |F| entry by entry, so it is as good as the pivoted one when |G| |F| stays at the
// scale of A. With d(a) = sqrt(A(a,a)), a symmetric positive-definite A has
// (|G| |F|)(a,b) <= d(a) d(b) (Cauchy-Schwarz on the columns of its Cholesky factor), so the
// scaled row sums rho(a) = sum_b (|G| |F|)(a,b) / (d(a) d(b)) are at most m; the nearly
// symmetric matrices callers pass stay far below (solve(S) of the kernels: under 0.1 m).
// We accept a growth up to 4 m, beyond which the factorisation may lose digits a pivoted one
// keeps, and every pivot at least `singular_pivot` of the diagonal entry it replaces, so that
// blocks that are singular to working precision are left to the pass-by-pass solves to
// decide. rho is computed as |G| (|F| (1/d)), in O(m^2).
bool stable_factorisation(const arma::mat& factored, const arma::vec& d) {
  const uword m = factored.n_rows;
  arma::vec upper_sums(m, arma::fill::zeros);  // |F| (1/d)
  for (uword b = 0; b < m; ++b) {
    const double* column = factored.colptr(b);
    for (uword a = 0; a <= b; ++a) upper_sums[a] += std::abs(column[a]) / d[b];
  }
  arma::vec rho = upper_sums;  // |G| |F| (1/d), with G's unit diagonal
  for (uword b = 0; b < m; ++b) {
    const double* column = factored.colptr(b);
    for (uword a = b + 1; a < m; ++a) rho[a] += std::abs(column[a]) * upper_sums[b];
  }
  for (uword a = 0; a < m; ++a) {
    if (!(rho[a] / d[a] <= 4.0 * m)) return false;
    if (!(std::abs(factored(a, a)) >= singular_pivot * d[a] * d[a])) return false;
  }
  return true;
}

// The same on a multi-threaded BLAS, where a tall panel eliminated column by column runs on
// one thread: only the panel's diagonal block is eliminated (recursively, in a copy that fits
// in cache), and the panel below it becomes G21 = A21 F11^-1 by one dtrsm, which the BLAS
// shares among its threads as it does the updates. Without pivoting both give the same
// factors up to the order of the sums of each entry.
bool eliminate_tall_panel(arma::mat& A, uword first, uword width, blocked::pacer& pace) {
  const int ld = A.n_rows, below = A.n_rows - first - width;
  arma::mat diagonal = A.submat(first, first, first + width - 1, first + width - 1);
  if (!eliminate_panel(diagonal, 0, width, pace)) return false;
  A.submat(first, first, first + width - 1, first + width - 1) = diagonal;
  double* F = A.colptr(first) + first;
  blocked::trsm('R', 'U', 'N', 'N', below, width, 1, F, F + width, ld, pace);
  return true;
}

// F's strict upper triangle by rows, row c (F(c, c+1..m-1)) in the list's slot c+1, whose
// length m-1-c is the row's, and the last row, of one entry, in `last`; copied in tiles, so
// that the rows written and the columns read stay in cache.
std::vector<const double*> keep_upper_rows(const arma::mat& F, Rcpp::List& result,
                                           double& last) {
  const uword m = F.n_rows, tile = 64;
  allocate_middle(result, m);
  std::vector<double*> rows(m, nullptr);
  for (uword c = 0; c + 2 < m; ++c) rows[c] = REAL(VECTOR_ELT(result, c + 1));
  if (m >= 2) {
    last = F(m - 2, m - 1);
    rows[m - 2] = &last;
  }
  for (uword r0 = 1; r0 < m; r0 += tile) {
    const uword r1 = std::min(r0 + tile, m);
    for (uword c0 = 0; c0 < r1 - 1; c0 += tile) {
      for (uword r = r0; r < r1; ++r) {
        const double* column = F.colptr(r);
        for (uword c = c0; c < std::min(c0 + tile, r); ++c) {
          if (c + 2 < m) rows[c][r - c - 1] = column[c];
        }
      }
    }
  }
  return std::vector<const double*>(rows.begin(), rows.end());
}

}  // namespace

// Panel by panel: each factorised, then the trailing matrix updated (as dgetrf).
bool lu_without_pivoting(arma::mat& A) {
  blocked::pacer pace;
  const uword m = A.n_rows, panel = panel_width();
  count_cubic(m);
  for (uword j = 0; j < m; j += panel) {
    const uword jb = std::min(panel, m - j);
    const bool factored =
        pace.reference ? eliminate_panel(A, j, jb, pace) : eliminate_tall_panel(A, j, jb, pace);
    if (!factored) return false;
    if (j + jb < m) update_right(A, j, jb, m - j - jb, pace);
  }
  return true;
}

stored_entry_facts stored_entry_factor(const arma::mat& H, uword m, arma::mat& factor,
                                       const inverse_bounds& known, Rcpp::List& result) {
  stored_entry_facts facts;
  rotate(H, m, factor, false);
  arma::vec d(m);
  for (uword a = 0; a < m; ++a) d[a] = std::sqrt(factor(a, a));  // H's diagonal is positive here
  if (!lu_without_pivoting(factor) || !stable_factorisation(factor, d)) return facts;
  facts.stable = true;
  facts.pivot = factor.diag();
  // Pivots of one order can all be large while the matrix is singular to working precision:
  // the bounds on its conditioning come from the caller, where it has them; else from G's
  // closeness to F' / pivot, for which F's rows are kept (in the list's slots, which the
  // trailing blocks write over) before F is inverted; else from the inverses of both factors.
  // F^-1 is what the list needs; G^-1 costs a third of the elimination.
  facts.normal_range = in_normal_range(d % d, arma::sqrt(arma::abs(facts.pivot)));
  if (!facts.normal_range) return facts;
  facts.bounds = known;
  facts.bounded_by = "lower triangle";
  if (facts.bounds.one_norm < singular_inverse_norm) {
    invert_factor(factor);
    return facts;
  }
  double last = 0;  // F(m-2, m-1), for which the list has no slot of its own
  const std::vector<const double*> upper_rows = keep_upper_rows(factor, result, last);
  invert_factor(factor);
  facts.bounds = lu_inverse_bounds_from_multipliers(factor, d, facts.pivot, upper_rows);
  facts.bounded_by = "multipliers";
  if (facts.bounds.one_norm < singular_inverse_norm) return facts;
  lapack::trtri_unit_lower(factor);
  check_interrupt();
  facts.bounds = lu_inverse_bounds(factor, d);
  facts.bounded_by = "inverses";
  return facts;
}

}  // namespace tesrin
