// The Cholesky factor of a covariance matrix for aux_quant_cov(), which reads the list off it
// in R: the factorisation the module's routes make, by the same blocked loop, so that a long
// one gives way to Ctrl-C as theirs do.

#include "aux_quant.h"

#include "lapack.h"

namespace tesrin {

// R with R' R = S from the upper triangle of S, zero below the diagonal; or, where S is not
// positive definite, the order of the first leading minor found not positive, as an integer.
SEXP covariance_cholesky(SEXP S) {
  Rcpp::NumericMatrix factor = Rcpp::clone(Rcpp::NumericMatrix(S));  // the caller's S stays
  arma::mat R(factor.begin(), factor.nrow(), factor.ncol(), false, true);  // a view of it
  const arma::blas_int status = lapack::potrf('U', R);
  if (status != 0) return Rcpp::wrap(static_cast<int>(status));
  R = arma::trimatu(R);
  return factor;
}

}  // namespace tesrin
