// What the native entry points (Tesrin_aux_quant.cpp) share with the reading of their
// arguments (entry_arguments.cpp) and the building of their error conditions
// (entry_errors.cpp): R calls under unwind protection, the random-number scope, and the
// functions of those two files.
#ifndef TESRIN_ENTRY_POINT_H
#define TESRIN_ENTRY_POINT_H

#include "aux_quant.h"

#include <exception>
#include <functional>

namespace entry {

// Rcpp's own not_a_matrix reads "Not a matrix."; the package reports it in lower case under
// Rcpp's class name.
class not_a_matrix : public std::exception {
 public:
  const char* what() const noexcept override { return "not a matrix"; }
};

const char* const too_large =
    "Mat::init(): requested size is too large; suggest to compile in C++11 mode or enable "
    "ARMA_64BIT_WORD";

// R's own errors inside `r_call` (memory running out, a warning turned into an error) unwind
// the C++ frames as Rcpp::LongjumpException, so what they hold is freed before R's error
// reaches the user.
inline SEXP r_protected(const std::function<SEXP()>& r_call) {
  return Rcpp::unwindProtect(r_call);
}

// Rcpp's random-number scope, entered and left through unwind protection: both call R
// (GetRNGstate and PutRNGstate), which fails for a locked or malformed .Random.seed. It is
// left explicitly, never from a destructor, so that R's error there meets no C++ frame
// with an exception in flight.
class rng_scope {
 public:
  void enter() {
    r_protected([] {
      Rcpp::internal::enterRNGScope();
      return R_NilValue;
    });
    entered_ = true;  // Rcpp counts the scope only once GetRNGstate has succeeded
  }
  void leave() {
    if (!entered_) return;
    entered_ = false;  // Rcpp counts the scope as left before PutRNGstate runs
    r_protected([] {
      Rcpp::internal::exitRNGScope();
      return R_NilValue;
    });
  }
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

// ---- entry_arguments.cpp -----------------------------------------------------------------------

// k as an int, converted as Rcpp converts a single value; R's own errors on the way reach the
// user.
int as_count(SEXP k);

// The matrix copy: H's dim and H's elements as doubles, in storage order. Where the copy is
// exactly H's own doubles, `original` is left pointing at them and the copy is only sized,
// for aux_quant() to fill; otherwise `original` is null and the copy filled here.
arma::mat matrix_copy_of(SEXP H, const double** original);

// The sparse matrix of dim (rows, columns) given by the compressed columns p, i, x (the slots
// of a Matrix dgCMatrix, as R's own integer and double vectors) as the core's view of them.
tesrin::sparse_columns sparse_columns_of(SEXP dim, SEXP p, SEXP i, SEXP x);

// ---- entry_errors.cpp --------------------------------------------------------------------------

// list(message = what(), call = <recorded call>, cppstack = <Rcpp's stored trace>), with
// class c(<type>, "C++Error", "error", "condition").
SEXP error_condition(const std::exception& e);

}  // namespace entry

#endif
