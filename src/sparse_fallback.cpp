// What a sparse H that the banded route does not serve needs before a dense copy of it is made:
// the outcome of the Cholesky factorisation of its lower triangle, where its band proves it
// (which settles every call whose count is out of range, and every call on a matrix that is
// not positive definite), and, where only the dense call can decide, whether its copies fit
// in memory, and the copy itself.

#include "lapack.h"
#include "route_choice.h"
#include "routes.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tesrin {

namespace {

const double eps = std::numeric_limits<double>::epsilon();

// A Cholesky factorisation of the symmetric A of order n that runs to the end, in any order of
// its sums, gives L L' = A + dA with |dA| <= gamma_(n+1) |L| |L'| (Higham, Theorem 10.3). Scaled
// by D = diag(A)^(1/2), each row of L_s = D^-1 L has a squared norm of at most 1 / (1 - gamma),
// so ||dA_s||_2 <= ||L_s||_F^2 gamma <= n gamma / (1 - gamma), and as L L' is positive
// semidefinite, lambda_min(A_s) >= -n gamma / (1 - gamma). Products that underflow add at most
// n 2^-1074 to an entry, which with A's diagonal in the normal range is within n eps of
// it once scaled. So where lambda_min(A_s) < -(that + n eps), every such factorisation fails:
// the dense call's, whichever order and blocking it takes. Also where a diagonal entry is not
// positive: the pivot there is that entry less a sum of squares.
double eigenvalue_margin(uword n) {
  const double gamma = rounding_gamma(n + 1.0);
  return n * gamma / (1 - gamma) + n * eps;
}

bool diagonal_in_normal_range(const arma::mat& band) {
  const double n = band.n_cols;
  const double least = n * std::numeric_limits<double>::min() / eps;
  const double greatest = eps * std::numeric_limits<double>::max() / n;
  for (uword j = 0; j < band.n_cols; ++j) {
    if (!(band.at(0, j) >= least && band.at(0, j) <= greatest)) return false;
  }
  return true;
}

// The forward Cholesky factorisation of the band in place (dpbtrf, 'L'); the first column whose
// pivot is not positive (NaN too), or n.
uword failed_column(arma::mat& band) {
  ++work.band_factorisations;
  const arma::blas_int info = lapack::pbtrf('L', band);
  const uword stop = info > 0 ? uword(info - 1) : band.n_cols;
  for (uword j = 0; j < stop; ++j) {
    if (!(band.at(0, j) > 0)) return j;
  }
  return stop;
}

// Whether w = (-A_f^-1 a_f, 1), a_f = A(0..f-1, f), with A_f^-1 applied through the computed
// band factor L of A_f, shows lambda_min(A_s) below the margin above: by the Rayleigh quotient of
// v = D w, lambda_min(A_s) <= w' A w / sum_j A(j, j) w_j^2. For the exact factor w' A w is the
// Schur complement of A_f, the pivot the factorisation met; however w was computed, the test
// evaluates w' A w with its rounding bounded, gamma_(N+2) times the sum of the N terms'
// magnitudes (the factor 2 covers that sum's own rounding), and 4 N 2^-1074 for underflow.
bool certified_indefinite(const arma::mat& A, const arma::mat& L, uword f) {
  const uword b = A.n_rows - 1;
  arma::vec w(f + 1);
  for (uword i = 0; i < f; ++i) {  // L y = a_f
    double sum = f - i <= b ? A.at(f - i, i) : 0;
    for (uword d = 1; d <= std::min(b, i); ++d) sum -= L.at(d, i - d) * w[i - d];
    w[i] = sum / L.at(0, i);
  }
  for (uword i = f; i-- > 0;) {  // L' z = y
    double sum = w[i];
    for (uword d = 1; d <= std::min(b, f - 1 - i); ++d) sum -= L.at(d, i) * w[i + d];
    w[i] = sum / L.at(0, i);
  }
  w.head(f) *= -1;
  w[f] = 1;
  double form = 0, magnitude = 0, scale = 0, terms = 0;
  for (uword j = 0; j <= f; ++j) {
    const double diagonal = A.at(0, j) * w[j] * w[j];
    form += diagonal;
    magnitude += std::abs(diagonal);
    scale += diagonal;
    for (uword d = 1; d <= std::min(b, f - j); ++d) {
      const double pair = 2 * A.at(d, j) * w[j + d] * w[j];
      form += pair;
      magnitude += std::abs(pair);
    }
    terms += 1 + std::min(b, f - j);
  }
  const double upper = form + 2 * rounding_gamma(terms + 2) * magnitude +
                       4 * terms * std::numeric_limits<double>::denorm_min();
  return std::isfinite(magnitude) && scale > 0 &&
         upper < -2 * eigenvalue_margin(A.n_cols) * scale;
}

// The bytes this process may still take: the least of what the kernel counts as available
// (MemAvailable, which the kernel can give without swapping), what the address-space limit
// (ulimit -v) leaves beyond the process's size, and what its control group's memory limit
// leaves; infinite where none of these can be read.
double memory_left() {
  double left = arma::datum::inf;
#if defined(__linux__)
  const auto read_number = [](const std::string& path, const std::string& key, double& value) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
      if (line.compare(0, key.size(), key) != 0) continue;
      std::istringstream fields(line.substr(key.size()));
      return static_cast<bool>(fields >> value);
    }
    return false;
  };
  double value = 0;
  if (read_number("/proc/meminfo", "MemAvailable:", value)) left = std::min(left, 1024 * value);
  rlimit limit{};
  double pages = 0;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      read_number("/proc/self/statm", "", pages)) {
    left = std::min(left, double(limit.rlim_cur) - pages * double(sysconf(_SC_PAGESIZE)));
  }
  // the control group: "0::<path>" under cgroup v2, "<id>:memory:<path>" under v1
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    std::string limit_file, usage_file;
    const std::string::size_type v1 = line.find(":memory:");
    if (line.compare(0, 3, "0::") == 0) {
      const std::string group = "/sys/fs/cgroup" + line.substr(3);
      limit_file = group + "/memory.max";
      usage_file = group + "/memory.current";
    } else if (v1 != std::string::npos) {
      const std::string group = "/sys/fs/cgroup/memory" + line.substr(v1 + 8);
      limit_file = group + "/memory.limit_in_bytes";
      usage_file = group + "/memory.usage_in_bytes";
    }
    double most = 0, used = 0;
    if (!limit_file.empty() && read_number(limit_file, "", most) &&
        read_number(usage_file, "", used)) {
      left = std::min(left, most - used);  // "max" reads as no number
    }
  }
#endif
  return left;
}

// The longest a band factorisation may run between interrupt checks, in flops, as the
// dense factorisations' pacing allows: about n b^2 for a band of width b.
const double band_flops = 5e8;

std::string gigabytes(double bytes) {
  std::ostringstream text;
  text.precision(3);
  text << bytes / 1e9 << " GB";
  return text.str();
}

}  // namespace

bool band_proofs_pay(uword n, uword b) { return double(n) * (b + 1.0) * (b + 1.0) <= band_flops; }

// Under 64 MB a band is not weighed against the memory left.
bool fits_in_memory(double bytes) { return bytes < double(1 << 26) || bytes <= memory_left(); }

// The cheap bound alone is read off the reversed factor: forming F^-1 a
// column at a time would cost O(n^2 b), more than the call's answer is worth here.
cholesky_outcome proven_cholesky_outcome(const arma::mat& band) {
  const uword n = band.n_cols, b = band.n_rows - 1;
  if (n == 0) return cholesky_outcome::unknown;
  for (uword j = 0; j < n; ++j) {
    if (!(band.at(0, j) > 0)) return cholesky_outcome::fails;
  }
  if (!diagonal_in_normal_range(band)) return cholesky_outcome::unknown;
  {  // the reversed factor's bound on ||A_s^-1||_2, as the dense call reads its own
    arma::mat storage = band;
    const banded_factors reversed(storage, n, n, b, b, cheap_bound_only, cheap_bound_only);
    check_interrupt();
    if (reversed.factored() && forward_cholesky_vouched(n, reversed.bounds().two_norm)) {
      return cholesky_outcome::succeeds;
    }
  }
  arma::mat factor = band;
  const uword f = failed_column(factor);
  check_interrupt();
  if (f < n && certified_indefinite(band, factor, f)) return cholesky_outcome::fails;
  return cholesky_outcome::unknown;
}

// The dense call holds H, up to two more matrices of its order (a copy it factorises and the
// inverse of a factor, or the lower triangle that the forward factorisation takes) and the
// list, n^2 / 2 doubles: 3.5 n^2 doubles in all.
arma::mat dense_copy(const sparse_columns& H) {
  const double n = H.n, needed = 3.5 * n * n * sizeof(double), left = memory_left();
  if (needed > left) {
    throw std::runtime_error(
        "H is sparse, of order " + std::to_string(H.n) +
        ", and its band does not decide this call: the dense call would need " +
        gigabytes(needed) + ", more than the " + gigabytes(std::max(left, 0.0)) +
        " this R process may still use");
  }
  arma::mat dense;
  ++work.dense_copies;
  try {
    dense.set_size(H.n, H.n);
  } catch (const std::bad_alloc&) {  // # nocov start: in the child processes of make large
    fail_out_of_memory();
  }  // # nocov end
  const uword stride = std::max<uword>(1, (uword(1) << 22) / std::max<uword>(1, H.n));
  for (uword j = 0; j < H.n; ++j) {
    double* column = dense.colptr(j);
    std::fill(column, column + H.n, 0.0);
    for (int e = H.p[j]; e < H.p[j + 1]; ++e) column[H.i[e]] = H.x[e];
    if (j % stride == stride - 1) check_interrupt();
  }
  return dense;
}

}  // namespace tesrin
