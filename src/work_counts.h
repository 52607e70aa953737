// What a call costs beyond the list it returns, counted as it goes: the cubic factorisations
// and inversions of dense matrices, the band factorisations, the dense copies of a sparse H
// and the interrupt checks. Each count is a plain increment where the work is done (the module
// runs on one thread); the entry points set them to zero as a call begins, and the suite reads
// them after it (test_hooks.cpp), so that what a route costs is held where the list cannot
// show it.
#ifndef TESRIN_WORK_COUNTS_H
#define TESRIN_WORK_COUNTS_H

namespace tesrin {

struct work_counts {
  // Cholesky and LU factorisations and triangular and Cholesky inverses of a dense matrix of
  // order >= 1 (dpotrf, dgetrf, dtrtri, dpotri, as LAPACK's routine or as the blocked loop),
  // the stored entries' elimination without pivoting among them: each O(n^3).
  double cubic_factorisations = 0;
  // Cholesky factorisations of a band (dpbtrf), O(n b^2).
  double band_factorisations = 0;
  // Dense copies of a sparse H, n^2 doubles each.
  double dense_copies = 0;
  // Calls of check_interrupt(), and among them those the blocked loops made because
  // check_interval had passed before the work between checks had been done: those depend on
  // the speed of the machine, the others on the work alone.
  double interrupt_checks = 0;
  double checks_by_time = 0;
  // The flops of cubic work since the last check (each call of LAPACK's routine for the
  // factorisations above, at n^3 / 3 or 2 n^3 / 3, and each BLAS call of the blocked loops, as
  // their pacer counts it), and the most of it in one stretch of the call: between two
  // checks, before the first or after the last.
  double stretch_flops = 0;
  double longest_stretch = 0;
};

// The counts of the call in progress, or of the last one.
extern work_counts work;

inline void reset_work_counts() { work = work_counts(); }

// One more cubic factorisation or inversion, of order n.
inline void count_cubic(long n) {
  if (n > 0) ++work.cubic_factorisations;
}

// `flops` more of cubic work in the stretch since the last check.
inline void count_flops(double flops) {
  work.stretch_flops += flops;
  if (work.stretch_flops > work.longest_stretch) work.longest_stretch = work.stretch_flops;
}

// Rcpp::checkUserInterrupt(), counted, which ends a stretch: every interrupt check of the core
// is this call.
void check_interrupt();

}  // namespace tesrin

#endif
