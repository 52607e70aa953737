// The R error condition of a failure in an entry point: its message, the user's call as
// R's call stack records it, Rcpp's stored stack trace, and the classes c(<exception type>,
// "C++Error", "error", "condition").

#include "entry_point.h"

#include <typeinfo>

namespace entry {

namespace {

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

}  // namespace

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

}  // namespace entry
