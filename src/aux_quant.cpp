// The auxiliary quantities of a precision matrix H of order n, for its leading k coordinates.
//
//   element 0      sqrt(cond_var(i)): the standard deviation of coordinate i given coordinates
//                  0..i-1, under the covariance matrix S = H^-1
//   element i      x_i = T_i^-1 H(i..k-1, i-1), with T_i = H(i..k-1, i..k-1), for 1 <= i <= k-2
//   element k-1    H(k-1, k-2) / H(k-1, k-1)
//   element k      block_logdet(i) = log |det T_i|, where T_0 is the whole of H
//
// Two routes lead there.
//
// The factor route, for a symmetric H. Write a leading block H(0..m-1, 0..m-1) = U U' with U
// upper triangular. Every trailing block of it is then T_i = U_i U_i', with U_i the trailing
// block of U, so
//   log det T_i = 2 sum_{j >= i} log U(j,j),
//   x_i = U_i^-T U(i-1, i..)' = -U(i-1, i-1) V(i-1, i..)'   with V = U^-1
// (the second form is row i-1 of V U = I), and with the factor of the whole H, S = V'V is the
// Cholesky factorisation of S, so cond_var(i) = 1 / U(i,i)^2. U U' is the ordinary Cholesky
// factorisation R'R of the block with its rows and columns in reverse order: U(i,j) =
// R(m-1-j, m-1-i). One factorisation and one triangular inverse, O(k^3) in all.
//
// The block route takes the blocks as they are stored and factorises each one afresh: S from
// the Cholesky factor of the lower triangle, every cond_var(i) as a Schur complement of S, every
// log-determinant and x_i from an LU factorisation of T_i. It costs O(k^4) and serves the inputs
// the factor route cannot: H asymmetric beyond rounding or not finite, and matrices whose
// reversed factorisation fails.

#include "aux_quant.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using arma::blas_int;
using arma::uword;

#ifdef TESRIN_BLOCK_ROUTE_ONLY
constexpr bool factor_route_allowed = false;  // a build for tests and benchmarks
#else
constexpr bool factor_route_allowed = true;
#endif

const char* const not_square = "inv_sympd(): given matrix must be square sized";
const char* const not_positive_definite = "inv_sympd(): matrix is singular or not positive definite";
const char* const out_of_bounds = "Mat::operator(): index out of bounds";
const char* const singular_block =
    "matrix multiplication: inverse of singular matrix; suggest to use solve() instead";

// A pivot U(i,i)^2 this small against H(i,i) means a nearly singular matrix, for which the
// reversed factorisation succeeding does not vouch for the forward one.
const double weak_pivot = 1e-6;

// H counts as symmetric when its asymmetry is within the backward error of an LU solve of its
// order, a small multiple of n eps max|H|.
const double asymmetry_allowance = 8;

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

void set_column(Rcpp::List& result, uword slot, const arma::vec& values) {
  SEXP column = new_doubles(values.n_elem, true);
  std::copy(values.begin(), values.end(), REAL(column));
  SET_VECTOR_ELT(result, slot, column);
}

// ---- LAPACK, through Armadillo's wrappers ----------------------------------------------------
// Called directly so that each failure is exactly the status the factorisation reports.

// Cholesky factorisation in place of one triangle ('L' or 'U'); false for a non-zero status.
bool cholesky(arma::mat& A, char uplo) {
  if (A.n_rows == 0) return true;
  blas_int n = A.n_rows, info = 0;
  arma::lapack::potrf(&uplo, &n, A.memptr(), &n, &info);
  return info == 0;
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

// ---- the factor route ------------------------------------------------------------------------

// R <- the leading m x m block of H turned by 180 degrees, upper triangle only:
// R(a, b) = H(m-1-a, m-1-b) for a <= b, which reads the lower triangle of H and nothing else.
// False when an entry read is not finite.
bool rotate_lower(const arma::mat& H, uword m, arma::mat& R) {
  bool finite = true;
  for (uword b = 0; b < m; ++b) {
    const double* column = H.colptr(m - 1 - b);
    double* rotated = R.colptr(b);
    for (uword a = 0; a <= b; ++a) {
      rotated[a] = column[m - 1 - a];
      finite = finite && std::isfinite(rotated[a]);
    }
  }
  return finite;
}

// The reversed Cholesky factor R of the leading m x m block of (the lower triangle of) H;
// false when the block is not finite or its factorisation fails.
bool reverse_cholesky(const arma::mat& H, uword m, arma::mat& R) {
  R.zeros(m, m);
  return rotate_lower(H, m, R) && cholesky(R, 'U');
}

bool has_weak_pivot(const arma::mat& R, const arma::mat& H) {
  const uword n = R.n_rows;
  for (uword a = 0; a < n; ++a) {
    const double pivot = R(a, a);
    if (!(pivot * pivot >= weak_pivot * H(n - 1 - a, n - 1 - a))) return true;
  }
  return false;
}

bool symmetric_to_rounding(const arma::mat& H) {
  const uword n = H.n_rows;
  double asymmetry = 0, largest = 0;
  for (uword j = 0; j < n; ++j) {
    for (uword i = j; i < n; ++i) {
      const double lower = H(i, j), upper = H(j, i);
      if (!std::isfinite(lower) || !std::isfinite(upper)) return false;
      asymmetry = std::max(asymmetry, std::abs(lower - upper));
      largest = std::max(largest, std::max(std::abs(lower), std::abs(upper)));
    }
  }
  return asymmetry <= asymmetry_allowance * n * std::numeric_limits<double>::epsilon() * largest;
}

// Slots 1..m-2 of the list and block_logdet(1..m-2), from the reversed factor R of
// H(0..m-1, 0..m-1). R is overwritten by its inverse.
void trailing_blocks_by_factor(arma::mat& R, uword m, arma::vec& block_logdet,
                               Rcpp::List& result) {
  const arma::vec pivot = R.diag();  // U(i,i) = pivot(m-1-i)
  double log_pivots = std::log(pivot(0));  // sum of log U(j,j) for j >= i, from j = m-1 down
  for (uword i = m - 2; i >= 1; --i) {
    log_pivots += std::log(pivot(m - 1 - i));
    block_logdet(i) = 2 * log_pivots;
  }

  char upper = 'U', non_unit = 'N';
  blas_int order = m, info = 0;
  arma::lapack::trtri(&upper, &non_unit, &order, R.memptr(), &order, &info);  // R <- R^-1

  // x_i(t) = -U(i-1, i-1) V(i-1, i+t), and V(i-1, i+t) = R^-1(a-1-t, a) with a = m-i
  for (uword i = 1; i + 1 < m; ++i) {
    const uword a = m - i;
    SEXP x = new_doubles(a, true);
    double* coefficients = REAL(x);
    const double* inverse_column = R.colptr(a);
    for (uword t = 0; t < a; ++t) coefficients[t] = -pivot(a) * inverse_column[a - 1 - t];
    SET_VECTOR_ELT(result, i, x);
  }
}

// ---- the block route -------------------------------------------------------------------------

// cond_var(i) for i <= m-2 as Schur complements of S:
// S(i,i) - S(i, 0..i-1) S(0..i-1, 0..i-1)^-1 S(i, 0..i-1)'.
void schur_variances(const arma::mat& S, uword m, arma::vec& cond_var) {
  cond_var(0) = S(0, 0);
  for (uword i = 1; i + 1 < m; ++i) {
    const arma::rowvec r = S(i, arma::span(0, i - 1));
    const arma::vec y = solve_square(S(arma::span(0, i - 1), arma::span(0, i - 1)), r.t());
    cond_var(i) = S(i, i) - arma::dot(r, y);
  }
}

// Slots 1..m-2 of the list and block_logdet(0..m-2), each block factorised as it is stored.
void trailing_blocks_by_lu(const arma::mat& H, uword m, arma::vec& block_logdet,
                           Rcpp::List& result) {
  block_logdet(0) = log_abs_det(H);
  for (uword i = 1; i + 1 < m; ++i) {
    const arma::span block(i, m - 1);
    block_logdet(i) = log_abs_det(H(block, block));
    set_column(result, i, solve_square(H(block, block), H(block, i - 1)));
  }
}

Rcpp::List auxiliary_quantities(const arma::mat& H, int k) {
  if (H.n_rows != H.n_cols) fail<std::logic_error>(not_square);
  const uword n = H.n_rows;

  // Positive definiteness and the conditional variances come from the lower triangle alone,
  // and so does the choice of route for them.
  arma::mat factor;
  const bool factored = factor_route_allowed && reverse_cholesky(H, n, factor);
  arma::mat S;
  if (!factored) {
    S = inverse_from_lower(H);
  } else if (has_weak_pivot(factor, H)) {
    arma::mat forward = H;
    if (!cholesky(forward, 'L')) fail<std::runtime_error>(not_positive_definite);
  }

  const uword m = static_cast<uword>(k);
  if (m == 0 || n == 0 || m > n || m == 1) fail<std::logic_error>(out_of_bounds);

  Rcpp::List result(new_list(m + 1));
  arma::vec cond_var(m, arma::fill::zeros);
  arma::vec block_logdet(m, arma::fill::zeros);

  if (factored) {
    for (uword i = 0; i + 1 < m; ++i) {
      const double pivot = factor(n - 1 - i, n - 1 - i);  // U(i,i) of the whole H
      cond_var(i) = 1 / (pivot * pivot);
    }
  } else {
    schur_variances(S, m, cond_var);
    S.reset();
  }
  cond_var(m - 1) = 1 / H(m - 1, m - 1);

  bool by_factor = factored && symmetric_to_rounding(H);
  if (by_factor) {
    block_logdet(0) = 2 * arma::accu(arma::log(factor.diag()));
    // the leading block's factor reuses the memory of the whole one
    arma::mat leading(factor.memptr(), m, m, false, true);
    by_factor = m == n || reverse_cholesky(H, m, leading);
    if (by_factor) trailing_blocks_by_factor(leading, m, block_logdet, result);
  }
  factor.reset();
  if (!by_factor) trailing_blocks_by_lu(H, m, block_logdet, result);
  block_logdet(m - 1) = std::log(H(m - 1, m - 1));

  set_column(result, 0, arma::sqrt(cond_var));
  SEXP ratio = new_doubles(1, false);
  REAL(ratio)[0] = H(m - 1, m - 2) / H(m - 1, m - 1);
  SET_VECTOR_ELT(result, m - 1, ratio);
  set_column(result, m, block_logdet);
  return result;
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
