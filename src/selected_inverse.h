// What the two layouts of the selected inversion share (selected_inverse.cpp for a factor in
// compressed columns, selected_inverse_supernodal.cpp for CHOLMOD's supernodal one): the
// faults a factor can have and how they reach R, BLAS's dsymm, the width below which a
// supernode's columns are inverted one at a time, and the work the interrupt checks count.
#ifndef TESRIN_SELECTED_INVERSE_H
#define TESRIN_SELECTED_INVERSE_H

#include "aux_quant.h"
#include "blocked_lapack.h"
#include "work_counts.h"

#include <cstddef>

extern "C" {
// BLAS's symmetric matrix-matrix product, which Armadillo does not declare; the lengths of the
// character arguments follow, as Fortran passes them.
void F77_NAME(dsymm)(const char* side, const char* uplo, const arma::blas_int* m,
                     const arma::blas_int* n, const double* alpha, const double* A,
                     const arma::blas_int* lda, const double* B, const arma::blas_int* ldb,
                     const double* beta, double* C, const arma::blas_int* ldc, std::size_t,
                     std::size_t);
}

namespace tesrin {
namespace selinv {

// What is wrong with a factor (none, or the first fault found), with the 0-based column and row
// where it was found.
enum fault_kind { no_fault = 0, not_lower = 1, not_finite = 2, not_positive = 3, not_closed = 4 };
struct fault {
  fault_kind kind = no_fault;
  int column = -1;
  int row = -1;
};

// The fault as R's side reads it: the integer vector (fault, column, row), 1-based, -1 where
// no row applies.
inline SEXP fault_report(const fault& found) {
  return Rcpp::IntegerVector::create(found.kind, found.column + 1,
                                     found.row < 0 ? -1 : found.row + 1);
}

// The most rows below the first column of a supernode whose columns are inverted one by one
// by the scalar recursions: on the reference BLAS they took 0.5 times the time of the BLAS
// products at 8 rows, 0.9 at 32 and 1.5 at 64 (single columns of a banded factor).
constexpr int scalar_rows = 32;

// The flops of a supernode inverted a column at a time, which the inversion's pacer counts
// once it is done (a wide one's products count their own, slice by slice). One pacer serves the
// whole inversion, so that its check by time also bounds a long run of narrow supernodes.
inline double column_flops(double width, double rows_below) {
  return 2.0 * width * (rows_below * (rows_below + width) + width * width);
}

}  // namespace selinv
}  // namespace tesrin

#endif
