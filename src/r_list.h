// The R objects of the auxiliary quantities list: the list itself, its double vectors and
// k x 1 matrices. R's own errors while allocating come back as Rcpp::LongjumpException, so
// the matrices held by the calling frames are freed before R's error goes on.
#ifndef TESRIN_R_LIST_H
#define TESRIN_R_LIST_H

#include "aux_quant.h"

#include <algorithm>

namespace tesrin {

inline SEXP new_list(R_xlen_t length) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(VECSXP, length); });
}

// A double vector of `length` entries, with "dim" = (length, 1) when `column` is set.
inline SEXP new_doubles(R_xlen_t length, bool column) {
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
inline void allocate_middle(Rcpp::List& result, arma::uword m) {
  for (arma::uword i = 1; i + 1 < m; ++i) SET_VECTOR_ELT(result, i, new_doubles(m - i, true));
}

// Slot `slot` <- `values` as a column matrix.
inline void set_column(Rcpp::List& result, arma::uword slot, const arma::vec& values) {
  SEXP column = new_doubles(values.n_elem, true);
  std::copy(values.begin(), values.end(), REAL(column));
  SET_VECTOR_ELT(result, slot, column);
}

}  // namespace tesrin

#endif
