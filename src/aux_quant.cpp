// The auxiliary quantities of a precision matrix H of order n, for its leading k coordinates.
//
//   element 0      sqrt(cond_var(i)): the standard deviation of coordinate i given coordinates
//                  0..i-1, under the covariance matrix S of the lower triangle of H
//   element i      x_i = T_i^-1 H(i..k-1, i-1), with T_i = H(i..k-1, i..k-1), for 1 <= i <= k-2
//   element k-1    H(k-1, k-2) / H(k-1, k-1)
//   element k      block_logdet(i) = log |det T_i|, where T_0 is the whole of H
//
// cond_var reads the lower triangle of H only; x_i and block_logdet read H as stored.
//
// Reversing the coordinates turns trailing blocks into leading ones. With J the reversal of
// order m and H_m = H(0..m-1, 0..m-1), a factorisation J H_m J = G F, G lower and F upper
// triangular, gives H_m = (J G J)(J F J): an upper triangular times a lower triangular factor,
// so every trailing block factorises the same way, T_i = (J G J)_i (J F J)_i. Writing
// L = J F J and V = F^-1,
//   log |det T_i| = sum_{j >= i} (log |G(m-1-j, m-1-j)| + log |F(m-1-j, m-1-j)|),
//   x_i = L_i^-1 L(i..m-1, i-1) = -L(i-1, i-1) L^-1(i..m-1, i-1)
//       (column i-1 of L^-1 L = I; the upper triangular factor cancels from both sides),
// which is one factorisation and one triangular inverse, O(k^3) in all.
//
// Three routes follow from that; auxiliary_quantities() at the end chooses between them.
//
// The factor route, for an H symmetric to rounding: the Cholesky factorisation G = F' of the
// reversed lower triangle. With the factor of the whole H, S = V V' is the Cholesky
// factorisation of S, so cond_var(i) = 1 / F(n-1-i, n-1-i)^2 as well; the conditional
// variances are taken from this factor whatever route the rest takes. With k = n the route
// works in the storage of H itself.
//
// The stored-entry route, for any other H_m: the LU factorisation of J H_m J without pivoting
// (G unit lower triangular). It is only used when it is stable (see stable_factorisation()).
//
// The block route takes the blocks as they are stored and factorises each one afresh: S from
// the Cholesky factor of the lower triangle, every cond_var(i) as a Schur complement of S,
// every log-determinant and x_i from an LU factorisation with partial pivoting of T_i. It
// costs O(k^4) and serves what the other two cannot: entries that are not finite, nearly
// singular matrices, and factorisations without pivoting that would be unstable.

#include "aux_quant.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using arma::blas_int;
using arma::uword;

#ifdef TESRIN_BLOCK_ROUTE_ONLY
constexpr bool fast_routes_allowed = false;  // a build for tests and benchmarks
#else
constexpr bool fast_routes_allowed = true;
#endif

const char* const not_square = "inv_sympd(): given matrix must be square sized";
const char* const not_positive_definite = "inv_sympd(): matrix is singular or not positive definite";
const char* const out_of_bounds = "Mat::operator(): index out of bounds";
const char* const singular_block =
    "matrix multiplication: inverse of singular matrix; suggest to use solve() instead";

const double eps = std::numeric_limits<double>::epsilon();

// Pivots are measured against the diagonal entry they replace: for the Cholesky factor,
// F(a,a)^2 / A(a,a) = 1 / (A(a,a) A_a^-1(a,a)) with A_a the leading block that ends at a, so
// the smallest ratio is at least the reciprocal condition number of the matrix scaled to a
// unit diagonal, and commonly of its order.
//
// Below `singular_pivot` no usable matrix lies (its condition number would pass 1e13, where
// double precision leaves about three correct digits); whether such a matrix is singular is
// for the pass-by-pass factorisations to say, so the whole call takes the block route.
const double singular_pivot = 1e-13;
// Below `weak_pivot` the reversed Cholesky factorisation succeeding does not vouch for the
// forward one, which decides the not-positive-definite error, so that one is run as well.
const double weak_pivot = 1e-6;

// H counts as symmetric when every pair differs by no more than rounding of an entry of its
// size: |H(i,j) - H(j,i)| <= m eps sqrt(H(i,i) H(j,j)), the bound on |H(i,j)| of a
// positive-definite matrix. Anything more goes to the stored-entry route, which is exact for
// the stored entries, so the test can be strict.
const double asymmetry_allowance = 1;

// ---- R objects ---------------------------------------------------------------------------------
// R's own errors while allocating come back as Rcpp::LongjumpException, so the matrices held
// by the frames below are freed before R's error goes on.

SEXP new_list(R_xlen_t length) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(VECSXP, length); });
}

// A double vector of `length` entries, with "dim" = (length, 1) when `column` is set.
SEXP new_doubles(R_xlen_t length, bool column) {
  return Rcpp::unwindProtect([&] {
    SEXP values = PROTECT(Rf_allocVector(REALSXP, length));
    if (column) {
      SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
      INTEGER(dim)[0] = static_cast<int>(length);
      INTEGER(dim)[1] = 1;
      Rf_setAttrib(values, R_DimSymbol, dim);
      UNPROTECT(1);
    }
    UNPROTECT(1);
    return values;
  });
}

// The middle slots 1..m-2 of the list, filled with (m-i) x 1 matrices not yet written.
void allocate_middle(Rcpp::List& result, uword m) {
  for (uword i = 1; i + 1 < m; ++i) SET_VECTOR_ELT(result, i, new_doubles(m - i, true));
}

void set_column(Rcpp::List& result, uword slot, const arma::vec& values) {
  SEXP column = new_doubles(values.n_elem, true);
  std::copy(values.begin(), values.end(), REAL(column));
  SET_VECTOR_ELT(result, slot, column);
}

// ---- LAPACK and BLAS, through Armadillo's wrappers ---------------------------------------------
// Called directly so that each failure is exactly the status the factorisation reports.

// Cholesky factorisation in place of one triangle ('L' or 'U'); false for a non-zero status.
bool cholesky(arma::mat& A, char uplo) {
  if (A.n_rows == 0) return true;
  blas_int n = A.n_rows, info = 0;
  arma::lapack::potrf(&uplo, &n, A.memptr(), &n, &info);
  return info == 0;
}

// A <- A^-1 for an upper triangular A with a non-zero diagonal.
void invert_upper(arma::mat& A) {
  char upper = 'U', non_unit = 'N';
  blas_int n = A.n_rows, info = 0;
  arma::lapack::trtri(&upper, &non_unit, &n, A.memptr(), &n, &info);
}

// S = the inverse of the symmetric matrix given by the lower triangle of H.
arma::mat inverse_from_lower(const arma::mat& H) {
  arma::mat S = H;
  if (S.n_rows == 0) return S;
  char lower = 'L';
  blas_int n = S.n_rows, info = 0;
  if (!cholesky(S, lower)) fail<std::runtime_error>(not_positive_definite);
  arma::lapack::potri(&lower, &n, S.memptr(), &n, &info);
  if (info != 0) fail<std::runtime_error>(not_positive_definite);
  return arma::symmatl(S);
}

// log |det A| from the LU factorisation with partial pivoting; a zero pivot gives -Inf.
double log_abs_det(arma::mat A) {
  blas_int n = A.n_rows, info = 0;
  arma::Col<blas_int> pivots(A.n_rows);
  arma::lapack::getrf(&n, &n, A.memptr(), &n, pivots.memptr(), &info);
  double value = 0;
  for (uword j = 0; j < A.n_rows; ++j) value += std::log(std::abs(A(j, j)));
  return value;
}

// x with A x = b, by LU with partial pivoting; a zero pivot means A is singular.
arma::vec solve_square(arma::mat A, arma::vec b) {
  blas_int n = A.n_rows, one = 1, info = 0;
  arma::Col<blas_int> pivots(A.n_rows);
  arma::lapack::gesv(&n, &one, A.memptr(), &n, pivots.memptr(), b.memptr(), &n, &info);
  if (info != 0) fail<std::runtime_error>(singular_block);
  return b;
}

// Below: A = G F in place by Gaussian elimination without pivoting, G unit lower triangular
// (below the diagonal) and F upper triangular. LAPACK has none, so this is the right-looking
// blocked form, all BLAS-3 but the narrowest columns.

// One step of the blocked elimination: with D the diagonal block of A of order `order` at
// (`first`, `first`) and C the columns `column`..`column + width - 1`, the rows of D in C are
// solved against the unit lower triangle of D, and the rows below D in C are updated:
// C(below) -= A(below, D's columns) C(D's rows).
void solve_and_update(arma::mat& A, uword first, uword order, uword column, uword width) {
  char lower = 'L', no_trans = 'N', unit = 'U';
  blas_int lda = A.n_rows, n = order, right = width, below = A.n_rows - first - order, info = 0;
  arma::lapack::trtrs(&lower, &no_trans, &unit, &n, &right, A.colptr(first) + first, &lda,
                      A.colptr(column) + first, &lda, &info);
  if (below == 0) return;
  const double minus_one = -1, one = 1;
  arma::blas::gemm(&no_trans, &no_trans, &below, &right, &n, &minus_one,
                   A.colptr(first) + first + order, &lda, A.colptr(column) + first, &lda, &one,
                   A.colptr(column) + first + order, &lda);
}

// The panel of columns `first`..`first + width - 1`, rows `first`.., factorised recursively:
// its left half, then its right half solved and updated against the left, then factorised.
// False at the first pivot that is zero or not finite.
bool eliminate_panel(arma::mat& A, uword first, uword width) {
  const uword m = A.n_rows;
  if (width <= 8) {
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
  const uword left = width / 2;
  if (!eliminate_panel(A, first, left)) return false;
  solve_and_update(A, first, left, first + left, width - left);
  return eliminate_panel(A, first + left, width - left);
}

// Panels of 64 columns, each factorised, then the rows to its right solved against it and the
// rest of the matrix updated by one product: the rank-64 updates suit every BLAS.
bool lu_without_pivoting(arma::mat& A) {
  const uword m = A.n_rows, panel = 64;
  for (uword j = 0; j < m; j += panel) {
    const uword width = std::min(panel, m - j);
    if (!eliminate_panel(A, j, width)) return false;
    if (j + width < m) solve_and_update(A, j, width, j + width, m - j - width);
    Rcpp::checkUserInterrupt();
  }
  return true;
}

// ---- reversed coordinates ----------------------------------------------------------------------

// A <- H_m turned by 180 degrees, A(a, b) = H(m-1-a, m-1-b): the trailing blocks of H_m become
// the leading blocks of A. With `upper_only`, only a <= b is written, which reads the lower
// triangle of H and nothing else.
void rotate(const arma::mat& H, uword m, arma::mat& A, bool upper_only) {
  A.set_size(m, m);
  for (uword b = 0; b < m; ++b) {
    const double* column = H.colptr(m - 1 - b);
    double* rotated = A.colptr(b);
    const uword rows = upper_only ? b + 1 : m;
    for (uword a = 0; a < rows; ++a) rotated[a] = column[m - 1 - a];
  }
}

// The reversed Cholesky factor F of (the lower triangle of) H_m, in the upper triangle of F;
// false when a diagonal entry is not finite or the factorisation fails. Below the diagonal
// the entries are finite already: auxiliary_quantities() refuses any other lower triangle.
bool reverse_cholesky(const arma::mat& H, uword m, arma::mat& F) {
  for (uword j = 0; j < m; ++j) {
    if (!std::isfinite(H(j, j))) return false;
  }
  rotate(H, m, F, true);
  return cholesky(F, 'U');
}

// min over j of F(m-1-j, m-1-j)^2 / H(j, j), for the reversed Cholesky factor F of H_m.
double smallest_pivot_ratio(const arma::mat& F, const arma::vec& h_diagonal) {
  const uword m = F.n_rows;
  double smallest = 1;
  for (uword a = 0; a < m; ++a) {
    const double ratio = F(a, a) * F(a, a) / h_diagonal(m - 1 - a);
    if (!(ratio >= smallest)) smallest = ratio;  // NaN too
  }
  return smallest;
}

// Whether the Cholesky factorisation of the lower triangle is bound to meet a pivot that is
// NaN or -Inf: with a NaN anywhere in the lower triangle, a -Inf on its diagonal, or an
// infinity below it (an infinite or NaN L(i,j) enters pivot i squared, against H(i,i)).
// Reference LAPACK reports each of these as a failed factorisation; other implementations
// (OpenBLAS among them) let a NaN through, so they are told here, the same for all.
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

enum class symmetry { symmetric, asymmetric, not_finite };

// Whether H_m is symmetric to rounding, pair by pair, each pair against its own scale. The
// pairs are taken tile by tile, so that both the column and the row of a pair are read in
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

// ---- the trailing blocks, from a reversed factorisation ----------------------------------------

// Slots 1..m-2 of the list and block_logdet(1..m-2), from J H_m J = G F: F in the upper
// triangle of `factor`, and log |G(a,a) F(a,a)| = `log_abs_pivot(a)`. `factor` is overwritten
// by F^-1. Slots already allocated are written over.
//   block_logdet(i) = sum_{a <= m-1-i} log_abs_pivot(a)
//   x_i(t) = -F(a, a) F^-1(a-1-t, a), with a = m-i
void trailing_blocks_by_factor(arma::mat& factor, const arma::vec& log_abs_pivot,
                               arma::vec& block_logdet, Rcpp::List& result) {
  const uword m = factor.n_rows;
  double log_det = log_abs_pivot(0);
  for (uword i = m - 2; i >= 1; --i) {
    log_det += log_abs_pivot(m - 1 - i);
    block_logdet(i) = log_det;
  }

  const arma::vec pivot = factor.diag();
  invert_upper(factor);
  Rcpp::checkUserInterrupt();
  for (uword i = 1; i + 1 < m; ++i) {
    const uword a = m - i;
    if (Rf_isNull(VECTOR_ELT(result, i))) SET_VECTOR_ELT(result, i, new_doubles(a, true));
    double* coefficients = REAL(VECTOR_ELT(result, i));
    const double* inverse_column = factor.colptr(a);
    for (uword t = 0; t < a; ++t) coefficients[t] = -pivot(a) * inverse_column[a - 1 - t];
  }
}

// The factor route: G = F', so log |G(a,a) F(a,a)| = 2 log F(a,a).
arma::vec cholesky_log_pivots(const arma::mat& F) { return 2 * arma::log(F.diag()); }

// cond_var(i) = 1 / F(n-1-i, n-1-i)^2 for i <= m-2, from the reversed Cholesky factor F of
// the whole H; the last entry is left to finish().
void variances_from_factor(const arma::mat& F, arma::vec& cond_var) {
  const uword n = F.n_rows;
  for (uword i = 0; i + 1 < cond_var.n_elem; ++i) {
    const double pivot = F(n - 1 - i, n - 1 - i);
    cond_var(i) = 1 / (pivot * pivot);
  }
}

// The stored-entry route: A = J H_m J = G F without pivoting, G with a unit diagonal.
//
// Its guard. Gaussian elimination without pivoting has a backward error bounded by
// m eps |G| |F| entry by entry, so it is as good as the pivoted one when |G| |F| stays at the
// scale of A. With d(a) = sqrt(A(a,a)), a symmetric positive-definite A has
// (|G| |F|)(a,b) <= d(a) d(b) (Cauchy-Schwarz on the columns of its Cholesky factor), so the
// scaled row sums rho(a) = sum_b (|G| |F|)(a,b) / (d(a) d(b)) are at most m; the nearly
// symmetric matrices callers pass stay far below (solve(S) of the kernels: under 0.1 m).
// We accept a growth up to 4 m, beyond
// which the factorisation may lose digits a pivoted one keeps, and every pivot at least
// `singular_pivot` of the diagonal entry it replaces, so that blocks that are singular to
// working precision are left to the pass-by-pass solves to decide. rho is computed as
// |G| (|F| (1/d)), in O(m^2).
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

// The factorisation J H_m J = G F of the stored-entry route, in `factor`, with the logs of its
// pivots; false when it would not be stable.
bool stored_entry_factor(const arma::mat& H, uword m, arma::mat& factor, arma::vec& log_abs_pivot) {
  rotate(H, m, factor, false);
  arma::vec d(m);
  for (uword a = 0; a < m; ++a) d[a] = std::sqrt(factor(a, a));  // H's diagonal is positive here
  if (!lu_without_pivoting(factor) || !stable_factorisation(factor, d)) return false;
  log_abs_pivot = arma::log(arma::abs(factor.diag()));
  return true;
}

// ---- the block route ---------------------------------------------------------------------------

// cond_var(i) for i <= m-2 as Schur complements of S:
// S(i,i) - S(i, 0..i-1) S(0..i-1, 0..i-1)^-1 S(i, 0..i-1)'.
void schur_variances(const arma::mat& S, uword m, arma::vec& cond_var) {
  cond_var(0) = S(0, 0);
  for (uword i = 1; i + 1 < m; ++i) {
    const arma::rowvec r = S(i, arma::span(0, i - 1));
    const arma::vec y = solve_square(S(arma::span(0, i - 1), arma::span(0, i - 1)), r.t());
    cond_var(i) = S(i, i) - arma::dot(r, y);
    Rcpp::checkUserInterrupt();
  }
}

// Slots 1..m-2 of the list and block_logdet(1..m-2), each block factorised as it is stored.
void trailing_blocks_by_lu(const arma::mat& H, uword m, arma::vec& block_logdet,
                           Rcpp::List& result) {
  for (uword i = 1; i + 1 < m; ++i) {
    const arma::span block(i, m - 1);
    block_logdet(i) = log_abs_det(H(block, block));
    set_column(result, i, solve_square(H(block, block), H(block, i - 1)));
    Rcpp::checkUserInterrupt();
  }
}

// ---- the call ----------------------------------------------------------------------------------

void check_count(uword n, uword m) {
  if (m == 0 || n == 0 || m > n || m == 1) fail<std::logic_error>(out_of_bounds);
}

// Slots 0, m-1 and m, which every route fills the same way, from h_last = H(m-1, m-1) and
// h_before = H(m-1, m-2).
void finish(double h_last, double h_before, arma::vec& cond_var, arma::vec& block_logdet,
            Rcpp::List& result) {
  const uword m = cond_var.n_elem;
  cond_var(m - 1) = 1 / h_last;
  block_logdet(m - 1) = std::log(h_last);
  set_column(result, 0, arma::sqrt(cond_var));
  SEXP ratio = new_doubles(1, false);
  REAL(ratio)[0] = h_before / h_last;
  SET_VECTOR_ELT(result, m - 1, ratio);
  set_column(result, m, block_logdet);
}

// The pass-by-pass algorithm for the whole call.
Rcpp::List block_route(const arma::mat& H, uword m) {
  arma::mat S = inverse_from_lower(H);
  check_count(H.n_rows, m);
  Rcpp::List result(new_list(m + 1));
  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  schur_variances(S, m, cond_var);
  S.reset();
  block_logdet(0) = log_abs_det(H);
  trailing_blocks_by_lu(H, m, block_logdet, result);
  finish(H(m - 1, m - 1), H(m - 1, m - 2), cond_var, block_logdet, result);
  return result;
}

// The fast routes, beginning from the reversed Cholesky factor of the lower triangle, which
// decides positive definiteness and the conditional variances; `whole` is how symmetric H is.
Rcpp::List factor_routes(const arma::mat& H, uword m, symmetry whole) {
  const uword n = H.n_rows;

  // A factorisation that fails, or one with a pivot in working precision's noise, leaves the
  // whole call to the block route.
  arma::mat lower_factor;
  const bool lower_factored = reverse_cholesky(H, n, lower_factor);
  const double pivot_ratio = lower_factored ? smallest_pivot_ratio(lower_factor, H.diag()) : 0;
  if (!(pivot_ratio >= singular_pivot)) {
    lower_factor.reset();
    return block_route(H, m);
  }
  if (pivot_ratio < weak_pivot) {
    arma::mat forward = H;
    if (!cholesky(forward, 'L')) fail<std::runtime_error>(not_positive_definite);
  }
  Rcpp::checkUserInterrupt();
  check_count(n, m);

  Rcpp::List result(new_list(m + 1));
  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);
  variances_from_factor(lower_factor, cond_var);

  // The stored entries. block_logdet(0) is the whole H's: from the lower factor when H is
  // symmetric, else from a factorisation of H itself.
  const symmetry leading = m == n ? whole : symmetry_of(H, m);
  if (whole == symmetry::symmetric) {
    block_logdet(0) = arma::accu(cholesky_log_pivots(lower_factor));
  } else if (m < n) {
    block_logdet(0) = log_abs_det(H);
  }

  // The trailing blocks of H_m: the reversed Cholesky factor when H_m is symmetric, else the
  // stored entries' factorisation when it is stable, else the block route's block by block.
  arma::mat factor;
  arma::vec log_abs_pivot;
  bool factored = false;
  if (leading == symmetry::symmetric) {
    if (m == n) {
      factor = std::move(lower_factor);
      factored = true;
    } else {
      lower_factor.reset();
      factored = reverse_cholesky(H, m, factor);
    }
    if (factored) log_abs_pivot = cholesky_log_pivots(factor);
  }
  lower_factor.reset();
  if (!factored && leading != symmetry::not_finite) {
    factored = stored_entry_factor(H, m, factor, log_abs_pivot);
  }
  Rcpp::checkUserInterrupt();

  if (m == n && whole != symmetry::symmetric) {
    block_logdet(0) = factored ? arma::accu(log_abs_pivot) : log_abs_det(H);
  }
  if (factored) {
    trailing_blocks_by_factor(factor, log_abs_pivot, block_logdet, result);
  } else {
    factor.reset();
    trailing_blocks_by_lu(H, m, block_logdet, result);
  }
  finish(H(m - 1, m - 1), H(m - 1, m - 2), cond_var, block_logdet, result);
  return result;
}

// The factor route for k = n and a symmetric H, in H's own storage. After the factorisation
// nothing reads H but its diagonal and last two entries, so the copy is turned by 180 degrees,
// which for a square column-major matrix is the reversal of its storage, and factorised where
// it is. Until the factor proves clean, the lower triangle below the diagonal is kept in the
// list's middle slots, whose lengths are those of its columns 0..n-3: slot i holds
// H(i..n-1, i-1). When the factor is not clean, H is put back together and the call begins
// again with factor_routes(), which decides from the same factorisation.
Rcpp::List factor_route_in_place(arma::mat& H) {
  const uword n = H.n_rows;
  const arma::vec h_diagonal = H.diag();
  const double h_last = H(n - 1, n - 1), h_before = H(n - 1, n - 2);
  Rcpp::List result(new_list(n + 1));
  allocate_middle(result, n);
  for (uword i = 1; i + 1 < n; ++i) {
    std::copy(H.colptr(i - 1) + i, H.colptr(i - 1) + n, REAL(VECTOR_ELT(result, i)));
  }

  std::reverse(H.begin(), H.end());  // the upper triangle is the lower one's, turned
  const bool factored = h_diagonal.is_finite() && cholesky(H, 'U');
  const double pivot_ratio = factored ? smallest_pivot_ratio(H, h_diagonal) : 0;
  if (!(pivot_ratio >= weak_pivot)) {
    std::reverse(H.begin(), H.end());  // dpotrf left the turned strict lower triangle alone
    for (uword i = 1; i + 1 < n; ++i) {
      const double* kept = REAL(VECTOR_ELT(result, i));
      std::copy(kept, kept + (n - i), H.colptr(i - 1) + i);
    }
    H(n - 1, n - 2) = h_before;
    H.diag() = h_diagonal;
    result = Rcpp::List();  // released
    return factor_routes(H, n, symmetry::symmetric);
  }
  Rcpp::checkUserInterrupt();

  const arma::mat& F = H;
  arma::vec cond_var(n, arma::fill::zeros);
  arma::vec block_logdet(n, arma::fill::zeros);
  variances_from_factor(F, cond_var);
  const arma::vec log_abs_pivot = cholesky_log_pivots(F);
  block_logdet(0) = arma::accu(log_abs_pivot);
  trailing_blocks_by_factor(H, log_abs_pivot, block_logdet, result);
  finish(h_last, h_before, cond_var, block_logdet, result);
  return result;
}

// Which route serves the call. The block route alone when the fast ones are compiled out;
// for k = n and a symmetric H, the factor route in H's own storage; else the fast routes as
// the factorisations allow.
Rcpp::List auxiliary_quantities(arma::mat& H, int k) {
  if (H.n_rows != H.n_cols) fail<std::logic_error>(not_square);
  const uword n = H.n_rows, m = static_cast<uword>(k);
  const symmetry whole = symmetry_of(H, n);  // reads every entry, so it tells what is finite
  if (whole == symmetry::not_finite && lower_triangle_breaks_cholesky(H)) {
    fail<std::runtime_error>(not_positive_definite);
  }
  if (!fast_routes_allowed) return block_route(H, m);
  if (m == n && n >= 2 && whole == symmetry::symmetric) return factor_route_in_place(H);
  return factor_routes(H, m, whole);
}

}  // namespace

Rcpp::List aux_quant(arma::mat H, int k) {
  if (k < 0) {
    throw std::invalid_argument(k == NA_INTEGER ? "k must not be negative or NA, but is NA"
                                                : "k must not be negative, but is " +
                                                      std::to_string(k));
  }
  try {
    return auxiliary_quantities(H, k);
  } catch (const std::bad_alloc&) {
    fail_out_of_memory();
  }
}
