// The stored-entry route's factorisation: A = J H_m J = G F by Gaussian elimination without
// pivoting, G unit lower triangular (stored below the diagonal) and F upper triangular, with
// the guard that accepts it only where it is as good as a pivoted one. LAPACK has no
// elimination without pivoting, so it is written here, in the recursive form that halves the
// columns down to a narrow base and puts nearly all the flops into dtrsm and dgemm of large
// order.

#include "lapack.h"
#include "routes.h"

#include <algorithm>
#include <cmath>

namespace tesrin {

namespace {

// Pivots below this fraction of the diagonal entry they replace mean a block singular to
// working precision: the pass-by-pass solves decide those.
const double singular_pivot = 1e-13;

// Panels this narrow are eliminated by scalar loops, which then do about 3 base / (4 m) of
// the flops; narrower bases make more BLAS calls than small orders can pay for.
const uword base_width = 16;

// The rank of the dgemm calls that update the right half of a panel: of large order in rows
// and columns, they do nearly all the flops. Unbounded, the rank reaches m / 2, and the
// reference BLAS, whose dgemm streams its first factor (rows x rank) once for every column of
// the product, slows by a fifth once that factor leaves its cache; OpenBLAS runs as fast
// with the bound as without it.
const uword update_rank = 128;

// BLAS work between two interrupt checks, about 0.2 s on one core of the reference BLAS. A
// check follows the slice that takes the count past it, and a slice does up to 128 m^2 flops
// (at the top of the recursion; 0.4 s at m = 4000): a long factorisation gives way to Ctrl-C
// within about a second, while one below order 1100 makes no check at all.
const double flops_between_checks = 1e9;

// Counts the flops done and checks for an interrupt once `flops_between_checks` more are done.
class interrupt_pacer {
 public:
  void done(double flops) {
    flops_ += flops;
    if (flops_ < flops_between_checks) return;
    flops_ = 0;
    Rcpp::checkUserInterrupt();
  }

 private:
  double flops_ = 0;
};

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

// The panel of columns `first`..`first + width - 1`, rows `first`.., factorised recursively.
// Its left half is factorised as [G11; G21] F11; then the right half [A12; A22] becomes
//   F12 = G11^-1 A12 (dtrsm against the unit lower triangle), A22 <- A22 - G21 F12 (dgemm),
// and A22 is factorised in turn. The two calls are made by slices of G11's columns of width
// `update_rank`: each slice's rows of F12 solved against its diagonal block, then every row
// below them (in A12 and A22) updated by one dgemm. False at the first pivot that is zero or
// not finite.
bool eliminate_panel(arma::mat& A, uword first, uword width, interrupt_pacer& pacer) {
  if (width <= base_width) return eliminate_columns(A, first, width);
  const uword left = width / 2, right = first + left;
  if (!eliminate_panel(A, first, left, pacer)) return false;

  const arma::blas_int ld = A.n_rows, columns = width - left;
  for (uword p = first; p < right; p += update_rank) {
    const uword rank = std::min(update_rank, right - p), below = A.n_rows - p - rank;
    const double* G = A.colptr(p) + p;  // the slice's diagonal block, and below it
    double* F = A.colptr(right) + p;    // the slice's rows of F12, and below them
    lapack::trtrs_unit_lower(rank, columns, G, F, ld);
    if (below > 0) lapack::gemm_subtract(below, columns, rank, G + rank, F, F + rank, ld);
    pacer.done((rank + 2.0 * below) * rank * columns);
  }
  return eliminate_panel(A, right, width - left, pacer);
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

}  // namespace

bool lu_without_pivoting(arma::mat& A) {
  interrupt_pacer pacer;
  return eliminate_panel(A, 0, A.n_rows, pacer);
}

stored_entry_facts stored_entry_factor(const arma::mat& H, uword m, arma::mat& factor,
                                       const inverse_bounds& known) {
  stored_entry_facts facts;
  rotate(H, m, factor, false);
  arma::vec d(m);
  for (uword a = 0; a < m; ++a) d[a] = std::sqrt(factor(a, a));  // H's diagonal is positive here
  if (!lu_without_pivoting(factor) || !stable_factorisation(factor, d)) return facts;
  facts.stable = true;
  facts.pivot = factor.diag();
  // Pivots of one order can all be large while the matrix is singular to working precision:
  // the bounds on its conditioning come from the inverses of both factors, unless the caller
  // has them already. F^-1 is what the list needs; G^-1 costs a third of the elimination.
  facts.normal_range = in_normal_range(d % d, arma::sqrt(arma::abs(facts.pivot)));
  if (!facts.normal_range) return facts;
  invert_factor(factor);
  if (known.one_norm < singular_inverse_norm) {
    facts.bounds = known;
    return facts;
  }
  lapack::trtri_unit_lower(factor);
  Rcpp::checkUserInterrupt();
  facts.bounds = lu_inverse_bounds(factor, d);
  return facts;
}

}  // namespace tesrin
