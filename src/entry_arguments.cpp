// Reading the entry points' arguments: k as an int, H as the core's private matrix of doubles
// (or a pointer to the caller's own doubles), and a sparse H's compressed columns as the core's
// view of them. Each refuses what it cannot read with the error the package documents.

#include "entry_point.h"

#include <algorithm>
#include <cstring>

namespace entry {

namespace {

// The R side of reading k: its length, its type and its first element as an R integer.
// Taking the length of a long vector and coercing are R calls that can fail.
struct count_value {
  R_xlen_t length = 0;
  int type = NILSXP;
  int value = NA_INTEGER;
};

count_value read_count(SEXP k) {
  count_value read;
  r_protected([&] {
    read.length = Rf_length(k);  // R's error for a long vector
    read.type = TYPEOF(k);
    if (read.length == 1 && read.type == INTSXP) {
      read.value = INTEGER_ELT(k, 0);
    } else if (read.length == 1 && (read.type == LGLSXP || read.type == REALSXP ||
                                    read.type == CPLXSXP || read.type == RAWSXP)) {
      SEXP count = PROTECT(Rf_coerceVector(k, INTSXP));
      read.value = INTEGER_ELT(count, 0);
      UNPROTECT(1);
    }
    return R_NilValue;
  });
  return read;
}

}  // namespace

int as_count(SEXP k) {
  const count_value read = read_count(k);
  if (read.length != 1) throw Rcpp::not_compatible("expecting a single value");
  switch (read.type) {
    case INTSXP:
    case LGLSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return read.value;
    default:
      throw Rcpp::not_compatible("not compatible with requested type");
  }
}

// A row or column count from H's dim: an integer other than NA, or a double that is finite and
// in [0, 2^32), truncated as an integer count would be. R only makes integer dims; a double
// one comes from a crafted object, and anything else in it is refused as not a matrix.
unsigned extent_of(SEXP dim, int i) {
  if (TYPEOF(dim) == INTSXP) {
    const int value = INTEGER(dim)[i];
    if (value == NA_INTEGER) throw not_a_matrix();
    return static_cast<unsigned>(value);
  }
  const double value = REAL(dim)[i];
  if (!(value >= 0 && value < 4294967296.0)) throw not_a_matrix();
  return static_cast<unsigned>(value);
}

// The matrix copy: H's dim and H's elements as doubles, in storage order. Where the copy is
// exactly H's own doubles, `original` is left pointing at them and the copy is only sized,
// for aux_quant() to fill; otherwise `original` is null and the copy filled here.
arma::mat matrix_copy_of(SEXP H, const double** original) {
  *original = nullptr;
  Rcpp::Shield<SEXP> dim(Rf_getAttrib(H, R_DimSymbol));
  if (Rf_length(dim) != 2 || (TYPEOF(dim) != INTSXP && TYPEOF(dim) != REALSXP)) {
    throw not_a_matrix();
  }
  const unsigned rows = extent_of(dim, 0), cols = extent_of(dim, 1);

  // Element counts are 32-bit.
  if ((rows > 65535 || cols > 65535) && double(rows) * double(cols) > 4294967295.0) {
    fail<std::logic_error>(too_large);
  }
  arma::mat copy;
  try {
    copy.set_size(rows, cols);
  } catch (const std::bad_alloc&) {  // # nocov start: in the child processes of make large
    fail_out_of_memory();
  }  // # nocov end

  SEXP values = H;
  switch (TYPEOF(H)) {
    case REALSXP:
      break;
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      values = r_protected([&] { return Rf_coerceVector(H, REALSXP); });
      break;
    default:
      throw Rcpp::not_compatible("not compatible with requested type");
  }
  Rcpp::Shield<SEXP> doubles(values);
  const R_xlen_t length = std::min<R_xlen_t>(Rf_xlength(doubles), copy.n_elem);
  if (length > 0) {
    // A vector R stores compactly is expanded when its data is reached, which allocates.
    const double* data = nullptr;
    r_protected([&] {
      data = REAL(doubles);
      return R_NilValue;
    });
    if (TYPEOF(H) == REALSXP && length == static_cast<R_xlen_t>(copy.n_elem)) {
      *original = data;  // copied by the core, in the order it needs
      return copy;
    }
    std::memcpy(copy.memptr(), data, length * sizeof(double));
  }
  std::fill(copy.begin() + length, copy.end(), 0.0);  // only when dim and data disagree
  return copy;
}

tesrin::sparse_columns sparse_columns_of(SEXP dim, SEXP p, SEXP i, SEXP x) {
  if (TYPEOF(dim) != INTSXP || Rf_length(dim) != 2 || INTEGER(dim)[0] < 0 ||
      INTEGER(dim)[1] < 0 || TYPEOF(p) != INTSXP ||
      Rf_xlength(p) != static_cast<R_xlen_t>(INTEGER(dim)[1]) + 1 || TYPEOF(i) != INTSXP ||
      TYPEOF(x) != REALSXP || Rf_xlength(i) != Rf_xlength(x)) {
    throw std::invalid_argument("malformed compressed columns");
  }
  const int rows = INTEGER(dim)[0], cols = INTEGER(dim)[1], *start = INTEGER(p);
  const int* row = INTEGER(i);
  bool valid = start[0] == 0 && start[cols] == Rf_xlength(i);
  for (int j = 0; valid && j < cols; ++j) valid = start[j] <= start[j + 1];
  for (int e = 0; valid && e < start[cols]; ++e) valid = row[e] >= 0 && row[e] < rows;
  if (!valid) throw std::invalid_argument("malformed compressed columns");
  return {static_cast<arma::uword>(rows), static_cast<arma::uword>(cols), start, row, REAL(x)};
}

}  // namespace entry
