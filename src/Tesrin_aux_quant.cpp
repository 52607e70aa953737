// Tesrin_aux_quant(H, k): the package's native entry point, reached from R by .Call.
//
// It converts k to an int and H to a private matrix of doubles, calls aux_quant() inside the
// random-number scope, and returns its list. Every failure becomes an R error condition with
// classes c(<exception type>, "C++Error", "error", "condition") raised through stop().

#include "aux_quant.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <typeinfo>

namespace {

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
SEXP r_protected(const std::function<SEXP()>& r_call) { return Rcpp::unwindProtect(r_call); }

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

SEXP call_aux_quant(SEXP H, SEXP k, rng_scope& scope, aux_quant_plan* plan = nullptr) {
  Rcpp::RObject result;
  scope.enter();
  const int count = as_count(k);
  {
    const double* original = nullptr;
    arma::mat matrix_copy = matrix_copy_of(H, &original);
    result = aux_quant(std::move(matrix_copy), count, original, plan);
  }
  scope.leave();  // on an R error here, the handle releases the list as the error passes
  return result;
}

// list(route, trailing, forward_cholesky, stored_bounds, stored_one_norm, one_norm, two_norm)
// of what the call decided.
SEXP plan_list(const aux_quant_plan& plan) {
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("route") = plan.route, Rcpp::Named("trailing") = plan.trailing,
      Rcpp::Named("forward_cholesky") = plan.forward_cholesky,
      Rcpp::Named("stored_bounds") = plan.stored_bounds,
      Rcpp::Named("stored_one_norm") = plan.stored_one_norm,
      Rcpp::Named("one_norm") = plan.one_norm, Rcpp::Named("two_norm") = plan.two_norm);
  return out;
}

// Whether `call` is our own tryCatch(evalq(sys.calls(), <global env>), error = identity,
// interrupt = identity), judged by its structure alone: sys.calls() hands out copies, which
// may carry source references.
bool is_own_lookup(SEXP call, SEXP identity) {
  if (TYPEOF(call) != LANGSXP || CAR(call) != Rf_install("tryCatch") || Rf_length(call) != 4) {
    return false;
  }
  SEXP evalq_call = CADR(call), error_handler = CDDR(call), interrupt_handler = CDR(error_handler);
  return TYPEOF(evalq_call) == LANGSXP && CAR(evalq_call) == Rf_install("evalq") &&
         Rf_length(evalq_call) == 3 && TYPEOF(CADR(evalq_call)) == LANGSXP &&
         CAR(CADR(evalq_call)) == Rf_install("sys.calls") && CADDR(evalq_call) == R_GlobalEnv &&
         TAG(error_handler) == Rf_install("error") && CAR(error_handler) == identity &&
         TAG(interrupt_handler) == Rf_install("interrupt") && CAR(interrupt_handler) == identity;
}

// The R call that invoked .Call: the one just before our own tryCatch(evalq(sys.calls(), ...))
// on R's call stack, as sys.calls() gives it; R NULL when .Call was evaluated at top level.
SEXP recorded_call() {
  SEXP sys_calls = PROTECT(Rf_lang1(Rf_install("sys.calls")));
  SEXP evalq_call = PROTECT(Rf_lang3(Rf_install("evalq"), sys_calls, R_GlobalEnv));
  SEXP identity = PROTECT(Rf_findFun(Rf_install("identity"), R_BaseNamespace));
  SEXP try_call = PROTECT(Rf_lang4(Rf_install("tryCatch"), evalq_call, identity, identity));
  SET_TAG(CDDR(try_call), Rf_install("error"));
  SET_TAG(CDR(CDDR(try_call)), Rf_install("interrupt"));
  SEXP calls = PROTECT(Rf_eval(try_call, R_GlobalEnv));

  SEXP call = R_NilValue, previous = R_NilValue;
  if (TYPEOF(calls) == LISTSXP) {
    for (SEXP cell = calls; cell != R_NilValue; cell = CDR(cell)) {
      if (is_own_lookup(CAR(cell), identity)) {
        call = previous;
        break;
      }
      previous = CAR(cell);
    }
  }
  UNPROTECT(5);
  return call;
}

SEXP strings(std::initializer_list<const char*> texts) {
  SEXP out = PROTECT(Rf_allocVector(STRSXP, texts.size()));
  R_xlen_t i = 0;
  for (const char* text : texts) SET_STRING_ELT(out, i++, Rf_mkChar(text));
  UNPROTECT(1);
  return out;
}

// list(message = what(), call = <recorded call>, cppstack = <Rcpp's stored trace>), with
// class c(<type>, "C++Error", "error", "condition").
SEXP error_condition(const std::exception& e) {
  const std::string type = dynamic_cast<const not_a_matrix*>(&e) != nullptr
                               ? "Rcpp::not_a_matrix"
                               : demangle(typeid(e).name());
  const std::string message = e.what();
  return r_protected([&] {
    SEXP call = PROTECT(recorded_call());
    SEXP cppstack = PROTECT(rcpp_get_stack_trace());
    rcpp_set_stack_trace(R_NilValue);
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(condition, 0, Rf_mkString(message.c_str()));
    SET_VECTOR_ELT(condition, 1, call);
    SET_VECTOR_ELT(condition, 2, cppstack);
    Rf_setAttrib(condition, R_NamesSymbol, strings({"message", "call", "cppstack"}));
    Rf_setAttrib(condition, R_ClassSymbol,
                 strings({type.c_str(), "C++Error", "error", "condition"}));
    UNPROTECT(3);
    return condition;
  });
}

// The result that `call` returns inside the random-number scope, or its failure as the R error
// or interrupt it stands for, raised once the C++ frames are gone.
template <class Call>
SEXP entry_point(Call call) {
  rng_scope scope;
  SEXP stop_argument = R_NilValue;
  SEXP r_error = R_NilValue;  // the unwind token of an R error met on the way
  bool interrupted = false;
  std::exception_ptr failure;  // keeps the exception alive until its condition is built
  try {
    return call(scope);
  } catch (Rcpp::internal::InterruptedException&) {
    interrupted = true;
  } catch (Rcpp::LongjumpException& jump) {
    r_error = jump.token;
  } catch (...) {
    failure = std::current_exception();
  }
  // The C++ frames of the call are gone; what is left to undo is the random-number scope.
  if (scope.entered()) {
    try {
      scope.leave();
    } catch (Rcpp::LongjumpException& jump) {  // R's error wins over the call's own failure
      // When R failed already (a warning of k's coercion turned into an error, then the
      // locked seed here), this later error is the one the user sees: a handler that caught
      // both holds the condition signalled last, and this is the jump R has in flight. The
      // earlier token, which Rcpp keeps preserved until its jump is resumed, is released.
      if (r_error != R_NilValue) R_ReleaseObject(r_error);
      r_error = jump.token;
      interrupted = false;
      failure = nullptr;
    }
  }
  if (failure) {
    try {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        stop_argument = PROTECT(error_condition(e));
      } catch (...) {  // # nocov start: nothing the module calls throws anything else
        stop_argument = PROTECT(r_protected(
            [] { return string_to_try_error("c++ exception (unknown reason)"); }));
      }  // # nocov end
    } catch (Rcpp::LongjumpException& jump) {  // # nocov start: R out of memory here
      r_error = jump.token;  // R failed while the condition was being built
    }  // # nocov end
    failure = nullptr;
  }
  // The exception object is gone; from here on only R objects are alive.
  if (interrupted) {
    Rf_onintr();
    return R_NilValue;  // # nocov: R's interrupt processing does not return
  }
  if (r_error != R_NilValue) Rcpp::internal::resumeJump(r_error);
  SEXP stop_call = PROTECT(Rf_lang2(Rf_install("stop"), stop_argument));
  Rf_eval(stop_call, R_GlobalEnv);
  UNPROTECT(2);       // # nocov: stop() does not return
  return R_NilValue;  // # nocov
}

// The sparse matrix of dim (rows, columns) given by the compressed columns p, i, x (the slots
// of a Matrix dgCMatrix, as R's own integer and double vectors) as the core's view of them.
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

// The sparse call as the dense one: k converted first, then the size of H checked as its dense
// copy's would be.
SEXP call_aux_quant_sparse(SEXP dim, SEXP p, SEXP i, SEXP x, SEXP k, rng_scope& scope,
                           aux_quant_plan* plan = nullptr) {
  Rcpp::RObject result;
  scope.enter();
  const int count = as_count(k);
  const tesrin::sparse_columns H = sparse_columns_of(dim, p, i, x);
  if ((H.n > 65535 || H.cols > 65535) && double(H.n) * double(H.cols) > 4294967295.0) {
    fail<std::logic_error>(too_large);
  }
  result = aux_quant_sparse(H, count, plan);
  scope.leave();
  return result;
}

}  // namespace

extern "C" SEXP Tesrin_aux_quant(SEXP H, SEXP k) {
  return entry_point([&](rng_scope& scope) { return call_aux_quant(H, k, scope); });
}

// Tesrin_aux_quant_sparse(dim, p, i, x, k): the same for the sparse matrix of that dim whose
// compressed columns are p, i and x, converted from a Matrix object in R; it ends as
// Tesrin_aux_quant(<the dense matrix>, k) ends, or where only a dense copy could decide and
// that copy would not fit in memory, with an error that says so.
extern "C" SEXP Tesrin_aux_quant_sparse(SEXP dim, SEXP p, SEXP i, SEXP x, SEXP k) {
  return entry_point(
      [&](rng_scope& scope) { return call_aux_quant_sparse(dim, p, i, x, k, scope); });
}

// What Tesrin_aux_quant(H, k) decides, for the tests: the call is made in full, and where it
// ends with a list, the plan it took is returned in its place; its failures are the same.
extern "C" SEXP Tesrin_aux_quant_plan(SEXP H, SEXP k) {
  return entry_point([&](rng_scope& scope) {
    aux_quant_plan plan;
    call_aux_quant(H, k, scope, &plan);
    return plan_list(plan);
  });
}

extern "C" SEXP Tesrin_aux_quant_plan_sparse(SEXP dim, SEXP p, SEXP i, SEXP x, SEXP k) {
  return entry_point([&](rng_scope& scope) {
    aux_quant_plan plan;
    call_aux_quant_sparse(dim, p, i, x, k, scope, &plan);
    return plan_list(plan);
  });
}

// Tesrin_cholesky(S): the upper Cholesky factor of the numeric matrix S, or the order of the
// first leading minor that is not positive, for aux_quant_cov(), which has checked S.
extern "C" SEXP Tesrin_cholesky(SEXP S) {
  return entry_point([&](rng_scope&) { return tesrin::covariance_cholesky(S); });
}
