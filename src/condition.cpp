// Bounds from above on the conditioning of H, read off the inverse of a factor already at hand,
// in O(m^2): the norms of the inverse of the matrix scaled to a unit diagonal,
// A_s = D^-1 A D^-1 with D = diag(sqrt(A(a,a))), the scaling under which Cholesky
// factorisations and eliminations are judged (their rounding does not see a diagonal scaling).
// A row or column permutation of A changes no norm used here, so the reversal of the
// coordinates does not matter.
//
// These are bounds, not estimates: a decision that lets a call skip a careful step must hold
// for every matrix, and an estimate (LAPACK's dlacn2 among them) is a lower bound that a
// matrix singular in a direction its probes miss reports as well-conditioned. Each bound
// below is a sum of absolute values, exact up to the rounding of its own sums (a relative
// n eps, covered by rounding the result up by 1 percent), for the inverse of the factor as
// computed: dtrtri's columns are those of the exact inverse of a factor within a few eps of it
// entry by entry, which moves the bound by a relative n eps cond(F), well within the margins
// of the decisions that rest on it (a bound that settles the forward factorisation has
// n eps cond(F) below 1 / (2 n)).

#include "lapack.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

extern "C" {
// LAPACK's estimator of a 1-norm by reverse communication; it takes no character argument.
void F77_NAME(dlacn2)(const int* n, double* v, double* x, int* isgn, double* est, int* kase,
                      int* isave);
}

namespace tesrin {

namespace {

const double infinity = std::numeric_limits<double>::infinity();

// Rounds a sum of absolute values up past its own rounding; NaN and infinities (an inverse
// that overflowed) bound nothing.
double bound_up(double sum) { return std::isfinite(sum) ? 1.01 * sum : infinity; }

}  // namespace

bool in_normal_range(const arma::vec& diagonal, const arma::vec& pivots) {
  const double n = diagonal.n_elem, eps = std::numeric_limits<double>::epsilon();
  const double lowest = n * std::numeric_limits<double>::min() / eps;
  const double highest = eps * std::numeric_limits<double>::max() / n;
  const auto inside = [=](double scale) { return scale >= lowest && scale <= highest; };
  return std::all_of(diagonal.begin(), diagonal.end(), inside) &&
         std::all_of(pivots.begin(), pivots.end(), [&](double p) { return inside(p * p); });
}

// ---- estimates, from below -------------------------------------------------------------------
//
// LAPACK's dlacn2 (Higham's refinement of Hager's method), driven with products or solves
// that apply the scaling, A_s^-1 x = D A^-1 D x. An estimate may only move a call toward a
// careful step; no decision that lets a call skip one rests on it.

// An estimate (from below, and rarely off by more than a factor of 3) of ||A_s^-1||_1, from
// `solve` (x <- A^-1 x) and `solve_transposed` (x <- A^-T x).
double inverse_norm_estimate(const arma::vec& root_diagonal,
                             const std::function<void(double*)>& solve,
                             const std::function<void(double*)>& solve_transposed) {
  const int n = root_diagonal.n_elem;
  if (n == 0) return 0;
  arma::vec v(n), x(n);
  arma::Col<int> sign(n);
  int isave[3] = {0, 0, 0}, kase = 0;
  double estimate = 0;
  while (true) {
    F77_CALL(dlacn2)(&n, v.memptr(), x.memptr(), sign.memptr(), &estimate, &kase, isave);
    if (kase == 0) return estimate;
    x %= root_diagonal;
    (kase == 1 ? solve : solve_transposed)(x.memptr());
    x %= root_diagonal;
  }
}

// An estimate of ||A_s^-1||_1 from V = F^-1, A = F' F: A^-1 x = V V' x. Two triangular products, which a multi-threaded
// BLAS shares among its threads where it runs the solves above on one (at n = 4000 a sixth of
// their time); used where the inverse is needed anyway.
// Where dtrtri overflowed, V holds infinities or NaNs, though F may not show it: the first
// product, of a positive x with V' and then V, reaches every entry of V's upper triangle, and
// no later one need (dlacn2 then goes on with unit vectors, and idamax passes over NaNs), so
// the estimate could come out finite. Any product that is not finite makes it infinite.
double cholesky_inverse_norm_from_inverse(const arma::mat& V, const arma::vec& root_diagonal) {
  const arma::uword n = V.n_rows;
  bool finite = true;
  const auto solve = [&V, &finite, n](double* x) {
    lapack::trmv_upper('T', V, x);
    lapack::trmv_upper('N', V, x);
    finite = finite && std::all_of(x, x + n, [](double y) { return std::isfinite(y); });
  };
  const double estimate = inverse_norm_estimate(root_diagonal, solve, solve);
  return finite ? estimate : std::numeric_limits<double>::infinity();
}

// ---- bounds, from above -----------------------------------------------------------------------

// A_s^-1 = D V V' D = W W', W(a,b) = root_diagonal(a) V(a,b), upper triangular. In one pass
// over V: ||W||_F^2 = trace(W W') >= ||W W'||_2, the column sums of |W| (||W||_1), its row
// sums (||W||_inf), and the row sums of |W| |W|' 1 >= those of |W W'|, to which column c adds
// |V(., c)| times its own sum, while it is in cache. Then
//   ||A_s^-1||_2 <= min(||W||_F^2, ||W||_1 ||W||_inf, || |W| |W|' ||_1),
//   ||A_s^-1||_1 <= min(|| |W| |W|' ||_1, sqrt(m) ||A_s^-1||_2).
inverse_bounds cholesky_inverse_bounds(const arma::mat& inverse, const arma::vec& root_diagonal) {
  const uword m = inverse.n_rows;
  arma::vec column_sums(m), row_sums(m, arma::fill::zeros), product_sums(m, arma::fill::zeros);
  double frobenius = 0;
  for (uword c = 0; c < m; ++c) {
    const double* column = inverse.colptr(c);
    double sum = 0, squares = 0;
    for (uword a = 0; a <= c; ++a) {
      const double w = std::abs(column[a]) * root_diagonal[a];
      sum += w;
      squares += w * w;
      row_sums[a] += w;
    }
    column_sums[c] = sum;
    frobenius += squares;
    for (uword a = 0; a <= c; ++a) product_sums[a] += std::abs(column[a]) * sum;
  }
  product_sums %= root_diagonal;
  // arma::max passes over NaNs, which an inverse that overflowed leaves in the sums it reaches
  const double product = product_sums.is_finite() ? arma::max(product_sums) : infinity;
  const double norm_product =
      column_sums.is_finite() && row_sums.is_finite() ? arma::max(column_sums) * arma::max(row_sums)
                                                      : infinity;
  inverse_bounds bounds;
  bounds.two_norm = bound_up(std::min({frobenius, norm_product, product}));
  bounds.one_norm =
      bound_up(std::min({product, norm_product, std::sqrt(double(m)) * bounds.two_norm}));
  return bounds;
}

// A = G F: A_s^-1 = D F^-1 G^-1 D = X Y, X = D F^-1 upper and Y = G^-1 D unit lower (times D),
// read off `inverses`, which holds F^-1 above and G^-1 below its diagonal. With the column
// sums of |X| and the row sums of |Y| from one pass each,
//   ||A_s^-1||_1 <= || |X| |Y| ||_1 = max_b sum_c colsum|X|(c) |Y(c,b)|,
//   ||A_s^-1||_inf <= max_a sum_c |X(a,c)| rowsum|Y|(c),
//   ||A_s^-1||_2 <= (||A_s^-1||_1 ||A_s^-1||_inf)^(1/2).
inverse_bounds lu_inverse_bounds(const arma::mat& inverses, const arma::vec& root_diagonal) {
  const uword m = inverses.n_rows;
  arma::vec x_column_sums(m), y_row_sums(m), one_norm_sums(m), inf_norm_sums(m, arma::fill::zeros);
  for (uword c = 0; c < m; ++c) y_row_sums[c] = root_diagonal[c];  // Y's diagonal
  for (uword c = 0; c < m; ++c) {
    const double* column = inverses.colptr(c);
    double sum = 0;
    for (uword a = 0; a <= c; ++a) sum += std::abs(column[a]) * root_diagonal[a];
    x_column_sums[c] = sum;
    for (uword r = c + 1; r < m; ++r) y_row_sums[r] += std::abs(column[r]) * root_diagonal[c];
  }
  for (uword c = 0; c < m; ++c) {
    const double* column = inverses.colptr(c);
    double sum = x_column_sums[c];  // G^-1(c,c) = 1
    for (uword r = c + 1; r < m; ++r) sum += x_column_sums[r] * std::abs(column[r]);
    one_norm_sums[c] = sum * root_diagonal[c];  // column c of Y carries d(c)
    for (uword a = 0; a <= c; ++a) inf_norm_sums[a] += std::abs(column[a]) * y_row_sums[c];
  }
  inf_norm_sums %= root_diagonal;
  if (!one_norm_sums.is_finite() || !inf_norm_sums.is_finite()) return inverse_bounds();
  inverse_bounds bounds;
  bounds.one_norm = bound_up(arma::max(one_norm_sums));
  bounds.two_norm = bound_up(std::sqrt(arma::max(one_norm_sums) * arma::max(inf_norm_sums)));
  return bounds;
}

// A = G F as above, without G^-1: for a symmetric A, G would be F' P^-1, P = diag(F), and
// for the nearly symmetric A that take this route the multipliers stay close to that. All is
// done for A_s = G_s F_s itself, G_s = D^-1 G D, F_s = D^-1 F D^-1, so that the bound does
// not depend on the scaling of H, as the norm it bounds does not:
// G_s = G_F (I + N), G_F = F_s' P_s^-1, P_s = diag(F_s), G_F^-1 = P_s F_s^-T, and
//   A_s^-1 = F_s^-1 (I + N)^-1 P_s F_s^-T,
//   |A_s^-1| <= |F_s^-1| (I - Q)^-1 |P_s F_s^-T|  where |N| <= Q = |G_F^-1| B, B >= |G_s - G_F|,
// if ||Q|| < 1, since then |(I + N)^-1| <= sum_k Q^k = (I - Q)^-1. For a row vector r >= 0,
// s = r (I - Q)^-1 = r + s Q has max(s) <= max(r) / (1 - ||Q||_1), hence
// s <= r + max(r) / (1 - ||Q||_1) 1' Q; the same for columns with ||Q||_inf. Every product is
// one with a vector, O(m^2) in all. F^-1 is taken, as everywhere here, for the exact inverse
// of a factor within a few eps of F entry by entry, whose G_F differs from F_s' P_s^-1 by
// m eps |F_s'| / |P_s| at most (diagonal included): B carries that too.
inverse_bounds lu_inverse_bounds_from_multipliers(const arma::mat& factors,
                                                  const arma::vec& root_diagonal,
                                                  const arma::vec& pivot,
                                                  const std::vector<const double*>& upper_rows) {
  const uword m = factors.n_rows;
  const arma::vec& d = root_diagonal;
  const arma::vec size = arma::abs(pivot) / (d % d);  // |P_s|
  const double slack = m * std::numeric_limits<double>::epsilon();
  // |F_s^-1(a,c)| = d(a) |F^-1(a,c)| d(c)
  const auto scaled_inverse = [&](const double* column, uword a, uword c) {
    return std::abs(column[a]) * d[a] * d[c];
  };
  // Column sums of |G_F^-1| (g), of |F_s^-1| (x) and row sums of |P_s F_s^-T| (y), in one
  // pass over F^-1
  arma::vec g(m, arma::fill::zeros), x(m), y(m);
  for (uword c = 0; c < m; ++c) {
    const double* column = factors.colptr(c);
    double x_sum = 0;
    for (uword a = 0; a <= c; ++a) {
      const double v = scaled_inverse(column, a, c);
      g[a] += v * size[c];
      x_sum += v;
    }
    x[c] = x_sum;
    y[c] = size[c] * x_sum;
  }
  // B column by column, B(r,c) = d(c) / d(r) (|G(r,c) - F(c,r) / P(c)| + slack |F(c,r) / P(c)|):
  // the column sums of Q = |G_F^-1| B (q_columns) and B's row sums
  arma::vec q_columns(m), b_rows(m, arma::fill::zeros);
  for (uword c = 0; c < m; ++c) {
    const double* multipliers = factors.colptr(c);
    const double* upper = upper_rows[c];  // F(c, r) for r > c, at r - c - 1
    double sum = g[c] * slack;
    b_rows[c] += slack;
    for (uword r = c + 1; r < m; ++r) {
      const double f = upper[r - c - 1] / pivot[c];
      const double b = (std::abs(multipliers[r] - f) + slack * std::abs(f)) * d[c] / d[r];
      sum += g[r] * b;
      b_rows[r] += b;
    }
    q_columns[c] = sum;
  }
  // Q's row sums, |G_F^-1| (B 1)
  arma::vec q_rows(m);
  for (uword c = 0; c < m; ++c) {
    const double* column = factors.colptr(c);
    double sum = 0;
    for (uword a = 0; a <= c; ++a) sum += scaled_inverse(column, a, c) * b_rows[a];
    q_rows[c] = size[c] * sum;
  }
  if (!q_columns.is_finite() || !q_rows.is_finite() || !x.is_finite() || !y.is_finite()) {
    return inverse_bounds();
  }
  const double q_one = bound_up(arma::max(q_columns)), q_inf = bound_up(arma::max(q_rows));
  double one_norm = infinity, inf_norm = infinity;
  if (q_one < 1) {
    // s = 1'|F_s^-1| (I - Q)^-1 bounded, then s |P_s F_s^-T|
    const arma::vec s = x + arma::max(x) / (1 - q_one) * q_columns;
    arma::vec sums(m, arma::fill::zeros);
    for (uword c = 0; c < m; ++c) {
      const double* column = factors.colptr(c);
      const double weight = s[c] * size[c];
      for (uword a = 0; a <= c; ++a) sums[a] += weight * scaled_inverse(column, a, c);
    }
    one_norm = sums.is_finite() ? bound_up(arma::max(sums)) : infinity;
  }
  if (q_inf < 1) {
    // u = (I - Q)^-1 |P_s F_s^-T| 1 bounded, then |F_s^-1| u
    const arma::vec u = y + arma::max(y) / (1 - q_inf) * q_rows;
    arma::vec sums(m, arma::fill::zeros);
    for (uword c = 0; c < m; ++c) {
      const double* column = factors.colptr(c);
      for (uword a = 0; a <= c; ++a) sums[a] += scaled_inverse(column, a, c) * u[c];
    }
    inf_norm = sums.is_finite() ? bound_up(arma::max(sums)) : infinity;
  }
  inverse_bounds bounds;
  bounds.one_norm = std::min(one_norm, m * inf_norm);
  bounds.two_norm = std::min(bound_up(std::sqrt(one_norm * inf_norm)),
                             std::sqrt(double(m)) * std::min(one_norm, inf_norm));
  return bounds;
}

}  // namespace tesrin
