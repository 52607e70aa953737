// What the entry point and the numerical core share: the core's one function, the texts of
// its errors, and the way a failure is reported.
#ifndef TESRIN_AUX_QUANT_H
#define TESRIN_AUX_QUANT_H

// Armadillo stays silent: every error line the package shows is printed by fail() below,
// and nothing may reach the console error stream.
#define ARMA_WARN_LEVEL 0

// Armadillo takes its memory from acquire_memory() (memory.cpp) where the kernel can back
// large matrices with huge pages.
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(MADV_HUGEPAGE)
#include <cstddef>
#include <cstdlib>
namespace tesrin {
void* acquire_memory(std::size_t bytes);
}  // namespace tesrin
#define ARMA_ALIEN_MEM_ALLOC_FUNCTION tesrin::acquire_memory
#define ARMA_ALIEN_MEM_FREE_FUNCTION std::free
#endif

#include <RcppArmadillo.h>

#include "work_counts.h"

#include <new>
#include <string>

// What a call decided, as the route choice took it: the route, where the conditional
// variances and the trailing blocks came from, whether the forward factorisation ran, and the
// bounds on ||H_s^-1|| that the decisions rested on (infinite where none was had).
struct aux_quant_plan {
  std::string route = "block";         // "banded", "factor" or "block"
  std::string trailing = "block";      // "band", "whole factor", "leading factor",
                                       // "stored entries", "block solves" or "block"
  bool forward_cholesky = false;       // run by the fast routes (the block route always runs it)
  double one_norm = arma::datum::inf;  // the bounds for the whole H
  double two_norm = arma::datum::inf;
  std::string stored_bounds;  // where the stored entries bounded H_s^-1: "lower triangle",
                              // "multipliers" or "inverses"
  double stored_one_norm = arma::datum::inf;  // and their bound on ||H_s^-1||_1
};

// The auxiliary quantities list of the leading k coordinates of the precision matrix H. Where
// `original` is null, H holds the precision matrix; otherwise H is only of its size, and
// `original` holds the caller's matrix itself, the same doubles in the same order: never
// written, it is read before H is filled from it and again where H no longer holds it. Where
// `plan` is given, what the call decides is written to it as it goes.
Rcpp::List aux_quant(arma::mat H, int k, const double* original = nullptr,
                     aux_quant_plan* plan = nullptr);

namespace tesrin {

// A matrix of n rows and `cols` columns by its compressed columns: the entries of column j are
// x[e] in rows i[e], p[j] <= e < p[j+1], each row at most once; the others are zero.
struct sparse_columns {
  arma::uword n;
  arma::uword cols;
  const int* p;
  const int* i;
  const double* x;
};

}  // namespace tesrin

// The same list for a sparse H: the banded route's where it serves H, read from H's band
// alone; the errors that need no dense copy without one; otherwise aux_quant() of the dense H,
// where its copies fit in memory. Where `plan` is given, what the call decides is written to it.
Rcpp::List aux_quant_sparse(const tesrin::sparse_columns& H, int k,
                            aux_quant_plan* plan = nullptr);

namespace tesrin {

// The upper Cholesky factor of S, or the order of the first leading minor not positive
// (covariance.cpp).
SEXP covariance_cholesky(SEXP S);

const char* const not_square = "inv_sympd(): given matrix must be square sized";
const char* const not_positive_definite =
    "inv_sympd(): matrix is singular or not positive definite";
const char* const out_of_bounds = "Mat::operator(): index out of bounds";
const char* const singular_block =
    "matrix multiplication: inverse of singular matrix; suggest to use solve() instead";

}  // namespace tesrin

// A failure as the linear-algebra layer reports it: a line break, "error: ", the message and
// a line break on the console output stream, flushed, and then the exception.
template <class Error>
[[noreturn]] void fail(const std::string& message) {
  Rcpp::Rcout << "\nerror: " << message << std::endl;
  throw Error(message);
}

// Memory for a matrix could not be had: the allocator's console line, then std::bad_alloc.
// Reached in the suite's child processes limited to too little memory, which coverage misses.
[[noreturn]] inline void fail_out_of_memory() {  // # nocov start
  Rcpp::Rcout << "\nerror: arma::memory::acquire(): out of memory" << std::endl;
  throw std::bad_alloc();
}  // # nocov end

#endif
