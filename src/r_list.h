// The R objects of the auxiliary quantities list: the list itself, its double vectors and
// k x 1 matrices. R's own errors while allocating come back as Rcpp::LongjumpException, so
// the matrices held by the calling frames are freed before R's error goes on.
#ifndef TESRIN_R_LIST_H
#define TESRIN_R_LIST_H

#include "aux_quant.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(MADV_POPULATE_WRITE)
#include <unistd.h>
#endif

namespace tesrin {

inline SEXP new_list(R_xlen_t length) {
  return Rcpp::unwindProtect([&] { return Rf_allocVector(VECSXP, length); });
}

namespace detail {

// A double vector of `length` entries, with "dim" = (length, 1) when `column` is set. R's
// allocation error jumps out of it: callers hold it under unwind protection.
inline SEXP allocate_doubles(R_xlen_t length, bool column) {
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
}

}  // namespace detail

inline SEXP new_doubles(R_xlen_t length, bool column) {
  return Rcpp::unwindProtect([&] { return detail::allocate_doubles(length, column); });
}

// The middle slots 1..m-2 of the list that are still empty, filled with (m-i) x 1 matrices
// not yet written; under one unwind protection, which costs more than a small vector.
inline void allocate_middle(Rcpp::List& result, arma::uword m) {
  SEXP list = result;
  Rcpp::unwindProtect([&] {
    for (arma::uword i = 1; i + 1 < m; ++i) {
      if (Rf_isNull(VECTOR_ELT(list, i))) {
        SET_VECTOR_ELT(list, i, detail::allocate_doubles(m - i, true));
      }
    }
    return R_NilValue;
  });
}

// Asks the kernel at once for the pages wholly inside values[0..count), which the caller is
// about to write from end to end: a fresh page taken at its first write costs a fault, and a
// batch of them populated by one madvise(MADV_POPULATE_WRITE) costs less each (the 6 GB list
// of a 200 x 200 lattice has 1.5 million pages: their faults took 7.4 s of a 10 to 11 s call
// on this virtual machine, and with the pages asked for, the call takes 7.3 to 7.5 s). The
// entries are left as they are, and where the kernel (Linux before 5.14) or the headers do not
// have it, or it refuses, the writes take their faults.
inline void prefault(double* values, std::size_t count) {
#if defined(MADV_POPULATE_WRITE)
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(values);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + count * sizeof(double)) / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
  (void)values;
  (void)count;
#endif
}

// Whether the slots of a list of order m are worth prefault(): from 2^28 bytes on (order
// 8192). Smaller lists are mostly made of memory the allocator kept from earlier ones, whose
// pages are there already, and asking for them costs a call a slot for nothing (AR(p) at
// n = 4000: 0.049 s against 0.043 s); larger ones mostly of pages the system has yet to give.
inline bool prefault_pays(arma::uword m) { return 4.0 * double(m) * double(m) >= 268435456.0; }

// The middle slots 1..m-2 emptied, for the garbage collector.
inline void release_middle(Rcpp::List& result, arma::uword m) {
  SEXP list = result;
  for (arma::uword i = 1; i + 1 < m; ++i) SET_VECTOR_ELT(list, i, R_NilValue);
}

// Slot `slot` <- `values` as a column matrix.
inline void set_column(Rcpp::List& result, arma::uword slot, const arma::vec& values) {
  SEXP column = new_doubles(values.n_elem, true);
  std::copy(values.begin(), values.end(), REAL(column));
  SET_VECTOR_ELT(result, slot, column);
}

}  // namespace tesrin

#endif
