// What the banded route's two files share: OpenBLAS on one thread for a scope, and the slots
// from the band factor's rows (banded_back_substitution.cpp) for banded_factors.cpp.
#ifndef TESRIN_BANDED_H
#define TESRIN_BANDED_H

#include "routes.h"

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#include <cstring>

namespace tesrin {

// OpenBLAS on one thread for as long as it lives, where it is R's BLAS: for the band
// factorisations and the products of order b, each a few million flops, which spread over
// every core cost more in waking and joining the threads than in their work, and on a loaded
// machine many times more (a dpbtrf of order 10^4 and bandwidth 100, 0.02 s on one thread,
// took 1.3 s on 15 under a load of 34). Restored on the way out, an interrupt's too.
class single_threaded_blas {
 public:
  single_threaded_blas() {
#if defined(RTLD_DEFAULT)
    static void* const get = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    static void* const set = dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    if (get == nullptr || set == nullptr) return;
    std::memcpy(&get_, &get, sizeof get);
    std::memcpy(&set_, &set, sizeof set);
    threads_ = get_();
    if (threads_ > 1) set_(1);
#endif
  }
  ~single_threaded_blas() {
    if (threads_ > 1) set_(threads_);
  }
  single_threaded_blas(const single_threaded_blas&) = delete;
  single_threaded_blas& operator=(const single_threaded_blas&) = delete;

 private:
  int (*get_)() = nullptr;
  void (*set_)(int) = nullptr;
  int threads_ = 0;
};

// Slot i <- x_i for 1 <= i <= m-2 of the list `result`, from `rows`, which holds row r of the
// band factor F of H_m divided by its pivot in column r: rows(d - 1, r) = F(r, r + d) / F(r, r).
void band_coefficients(const arma::mat& rows, Rcpp::List& result);

}  // namespace tesrin

#endif
