// Tesrin_aux_quant(H, k): the package's native entry point, reached from R by .Call.
//
// It converts k to an int and H to a private matrix of doubles, calls aux_quant() inside the
// random-number scope, and returns its list. Every failure becomes an R error condition with
// classes c(<exception type>, "C++Error", "error", "condition") raised through stop(). The
// reading of the arguments is in entry_arguments.cpp, the error conditions in entry_errors.cpp.

#include "entry_point.h"

#include <exception>

namespace {

using entry::as_count;
using entry::error_condition;
using entry::matrix_copy_of;
using entry::r_protected;
using entry::rng_scope;
using entry::sparse_columns_of;
using entry::too_large;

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

// The result that `call` returns inside the random-number scope, or its failure as the R error
// or interrupt it stands for, raised once the C++ frames are gone.
template <class Call>
SEXP entry_point(Call call) {
  tesrin::reset_work_counts();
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
