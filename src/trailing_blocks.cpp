// The trailing blocks of H_m from any reversed factorisation J H_m J = G F (G lower, F upper
// triangular), which the Cholesky and the stored-entry routes share.
//
// With J the reversal of order m, H_m = (J G J)(J F J): an upper triangular times a lower
// triangular factor, so every trailing block factorises the same way, T_i = (J G J)_i (J F J)_i.
// Writing L = J F J,
//   log |det T_i| = sum_{j >= i} (log |G(m-1-j, m-1-j)| + log |F(m-1-j, m-1-j)|),
//   x_i = L_i^-1 L(i..m-1, i-1) = -L(i-1, i-1) L^-1(i..m-1, i-1)
//       (column i-1 of L^-1 L = I; the upper triangular factor cancels from both sides),
// which is one factorisation and one triangular inverse, O(k^3) in all.

#include "lapack.h"
#include "r_list.h"
#include "routes.h"

namespace tesrin {

void invert_factor(arma::mat& factor) {
  lapack::trtri_upper(factor);  // the diagonal is non-zero: every route has checked it
  check_interrupt();
}

// From F^-1 in the upper triangle of `inverse`, F's diagonal `pivot` and
// log |G(a,a) F(a,a)| = `log_abs_pivot(a)`; slots already allocated are written over.
//   block_logdet(i) = sum_{a <= m-1-i} log_abs_pivot(a)
//   x_i(t) = -F(a, a) F^-1(a-1-t, a), with a = m-i
void trailing_blocks_by_inverse(const arma::mat& inverse, const arma::vec& pivot,
                                const arma::vec& log_abs_pivot, arma::vec& block_logdet,
                                Rcpp::List& result) {
  const uword m = inverse.n_rows;
  double log_det = log_abs_pivot(0);
  for (uword i = m - 2; i >= 1; --i) {
    log_det += log_abs_pivot(m - 1 - i);
    block_logdet(i) = log_det;
  }
  allocate_middle(result, m);
  const bool fresh = prefault_pays(m);
  for (uword i = 1; i + 1 < m; ++i) {
    const uword a = m - i;
    double* coefficients = REAL(VECTOR_ELT(result, i));
    if (fresh) prefault(coefficients, a);
    const double* inverse_column = inverse.colptr(a);
    for (uword t = 0; t < a; ++t) coefficients[t] = -pivot(a) * inverse_column[a - 1 - t];
  }
}

}  // namespace tesrin
