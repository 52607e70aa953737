// The per-call work counts (work_counts.h) and the counted interrupt check.

#include "work_counts.h"

#include <Rcpp.h>

namespace tesrin {

work_counts work;

void check_interrupt() {
  ++work.interrupt_checks;
  work.stretch_flops = 0;
  Rcpp::checkUserInterrupt();
}

}  // namespace tesrin
