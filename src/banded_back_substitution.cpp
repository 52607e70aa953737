// The back substitutions of the banded route: from the rows of the band factor F, each divided
// by its pivot, slot i <- x_i for 1 <= i <= m-2 (banded_factors.cpp has the formulas), one slot
// at a time by the scalar loop, or from b = 16 on all at once by blocks, as products of order b
// (dgemm) that a tuned BLAS runs on every core (blocked_back_substitution).

#include "banded.h"
#include "r_list.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tesrin {

namespace {

using arma::blas_int;

// x[t] = w(a-1-t) for t < count of the back substitution above, count <= a, from `rows`, which
// holds row r of F divided by its pivot in column r: rows(d - 1, r) = F(r, r + d) / F(r, r).
// The entries for rows r >= a - count need nothing of the rows below them.
void back_substitution(const arma::mat& rows, uword a, uword count, double* x) {
  const uword b = rows.n_rows;
  for (uword t = 0; t < count; ++t) {
    const double* row = rows.colptr(a - 1 - t);  // row r = a-1-t
    // The terms of x[t-d] for d >= 2 in two sums, as they are independent of one another,
    // then that of x[t-1], just found.
    double sum = t < b ? row[t] : 0, other = 0;  // -F(r, a) w(a) / F(r, r), inside the band
    uword d = std::min(b, t);
    for (; d >= 3; d -= 2) {
      sum -= row[d - 1] * x[t - d];
      other += row[d - 2] * x[t - d + 1];
    }
    if (d == 2) sum -= row[1] * x[t - 2];
    sum -= other;
    x[t] = d >= 1 ? sum - row[0] * x[t - 1] : sum;
  }
}

// Slot i <- x_i for 1 <= i <= m-2, by the back substitution above.
void coefficients_by_back_substitution(const arma::mat& rows, Rcpp::List& result) {
  const uword m = rows.n_cols;
  allocate_middle(result, m);
  const bool fresh = prefault_pays(m);
  for (uword i = 1; i + 1 < m; ++i) {
    double* slot = REAL(VECTOR_ELT(result, i));
    if (fresh) prefault(slot, m - i);
    back_substitution(rows, m - i, m - i, slot);
    if (i % 64 == 0) check_interrupt();
  }
}

// C = A B, A p x q and B q x r, of leading dimensions lda, ldb and ldc (dgemm).
void multiply(blas_int p, blas_int r, blas_int q, const double* A, blas_int lda, const double* B,
              blas_int ldb, double* C, blas_int ldc) {
  const char no_trans = 'N';
  const double one = 1, zero = 0;
  arma::blas::gemm(&no_trans, &no_trans, &p, &r, &q, &one, A, &lda, B, &ldb, &zero, C, &ldc);
}

// The back substitutions of all slots at once, as the blocks of Y = N^-1, N = diag(F)^-1 F
// unit upper triangular of bandwidth b: slot m - a holds x[t] = -Y(a-1-t, a). The coordinates
// of a range fall into blocks I of order L >= b; as N couples block I only to the next one,
// through the corner C_I = N(last b rows of I, first b columns of I+1), the rows of I of Y to
// the right of I are
//   Y(I, J) = -Y(I, I) N(I, I+1) Y(I+1, J) = -U_I C_I T_{I+1}(J),
// U_I the last b columns of Y(I, I) and T_{I+1} the first b rows of Y(I+1, .), found the
// block row before: per block row, one product of order L x b x (the columns to the right),
// in chunks of columns (dgemm), from the last block row to the first. Each diagonal block
// Y(I, I) is a range of its own, in blocks of the next order, down to blocks of order b whose
// own diagonal blocks are the scalar loop's, to the bit. The first order's products run on
// every core of a tuned BLAS, those below on one. All of Y's sums are the scalar loop's in
// another order, so the slots agree with it to rounding.
class blocked_back_substitution {
 public:
  // The first order's products run on every core where each is of this many flops; smaller,
  // the threads' waking and joining costs more than they save, and on a loaded machine many
  // times more (at n = 4000 and b = 40, products of 3e7 flops, 0.22 s against 0.11 s on one
  // thread under a load of 24 on 15 cores).
  static constexpr double every_core_flops = 1e8;

  // `orders` from the first to the last, each at least b; the products' buffer of `buffer`
  // doubles.
  blocked_back_substitution(const arma::mat& rows, std::vector<uword> orders, uword buffer,
                            Rcpp::List& result);
  // The slots, from the last block row of the first order to the first.
  void run();

 private:
  void range(uword lo, uword hi, uword level);
  void product(uword first, uword end, uword hi, double* P, uword ld);
  void couple(uword lo, uword hi, uword L, const double* products, uword ld);
  void top_rows(uword first, uword end);

  const arma::mat& rows_;
  const uword m_, b_;
  const std::vector<uword> orders_;
  std::vector<double*> slot_;
  arma::mat top_, corner_;
  const uword buffer_;
  arma::vec values_;  // the chunks of the products
  double spare_[1] = {0};
};

blocked_back_substitution::blocked_back_substitution(const arma::mat& rows,
                                                     std::vector<uword> orders, uword buffer,
                                                     Rcpp::List& result)
    : rows_(rows), m_(rows.n_cols), b_(rows.n_rows), orders_(std::move(orders)),
      slot_(m_, nullptr), top_(b_, m_), corner_(b_, b_), buffer_(buffer),
      values_(std::max(buffer, orders_[0])) {
  allocate_middle(result, m_);
  for (uword a = 2; a < m_; ++a) slot_[a] = REAL(VECTOR_ELT(result, m_ - a));
  slot_[1] = spare_;  // X(0, 1), which no slot holds
}

void blocked_back_substitution::run() {
  const uword L = orders_[0];
  arma::mat products(m_, b_);  // block I's U_I C_I in its rows, as product() gives it
  {
    const single_threaded_blas one_thread;
    for (uword first = 0; first < m_; first += L) {
      const uword end = std::min(m_, first + L);
      range(first, end, 1);
      if (end < m_) product(first, end, m_, products.memptr() + first, m_);
    }
    if (2.0 * double(buffer_) * double(b_) < every_core_flops) {
      couple(0, m_, L, products.memptr(), m_);
      return;
    }
  }
  couple(0, m_, L, products.memptr(), m_);
}

// Y(r, c) for lo <= r < c < hi into the slots, with blocks of orders_[level] (the scalar loop
// beyond the last).
void blocked_back_substitution::range(uword lo, uword hi, uword level) {
  if (level == orders_.size()) {
    // each slot's first entries, before the blocks above it fill the rest
    if (prefault_pays(m_)) {
      for (uword a = std::max<uword>(lo, 2); a < hi; ++a) prefault(slot_[a], a);
    }
    for (uword a = std::max<uword>(lo, 1); a < hi; ++a) {
      back_substitution(rows_, a, a - lo, slot_[a]);
    }
    check_interrupt();
    return;
  }
  const uword L = orders_[level];
  for (uword first = lo; first < hi; first += L) range(first, std::min(hi, first + L), level + 1);
  couple(lo, hi, L, nullptr, 0);
}

// P(j, v) = (U_I C_I)(end - 1 - j, v) for the block I = [first, end) of a range ending at
// hi, in P at `P` with leading dimension ld: its rows in reverse, as the slots hold them.
void blocked_back_substitution::product(uword first, uword end, uword hi, double* P, uword ld) {
  const uword b = b_, size = end - first, height = std::min(b, size);
  const uword width = std::min(b, hi - end);
  arma::mat reversed(size, height);
  for (uword v = 0; v < height; ++v) {
    const uword c = end - height + v;  // Y(r, c) for r from end - 1 down to first
    for (uword j = 0; j < size; ++j) {
      const uword r = end - 1 - j;
      reversed.at(j, v) = r < c ? -slot_[c][c - 1 - r] : r == c ? 1 : 0;
    }
  }
  corner_.zeros();
  for (uword v = 0; v < height; ++v) {  // corner(v, u) = N(end - height + v, end + u)
    const uword r = end - height + v;
    for (uword u = 0; u < width; ++u) {
      const uword d = end + u - r;
      if (d <= b) corner_.at(v, u) = rows_.at(d - 1, r);
    }
  }
  multiply(size, width, height, reversed.memptr(), size, corner_.memptr(), b, P, ld);
}

// With every diagonal block of order L of [lo, hi) done, the rows of Y beyond them, from the
// last block row to the first, and T(., c) <- Y(lo..lo+b-1, c) for the range; the blocks'
// products U_I C_I from `products` (leading dimension ld) where given.
void blocked_back_substitution::couple(uword lo, uword hi, uword L, const double* products,
                                       uword ld) {
  const uword b = b_;
  uword first = lo + (hi - lo - 1) / L * L;  // of the last block
  top_rows(first, hi);
  arma::mat own;
  while (first > lo) {
    const uword end = first;
    first -= L;
    const uword size = end - first, height = std::min(b, size), width = std::min(b, hi - end);
    const double* P = products + first;
    uword ldp = ld;
    if (products == nullptr) {
      own.set_size(size, width);
      product(first, end, hi, own.memptr(), size);
      P = own.memptr();
      ldp = size;
    }
    const uword chunk = std::max<uword>(1, buffer_ / size);
    double* const values = values_.memptr();
    for (uword c = end; c < hi; c += chunk) {
      const uword columns = std::min(chunk, hi - c);
      // values(j, p) = X(end - 1 - j, c + p) = (U_I C_I T_{I+1})(end - 1 - j, c + p)
      multiply(size, columns, width, P, ldp, top_.colptr(c), b, values, size);
      for (uword p = 0; p < columns; ++p) {
        const double* x = values + p * size;
        std::copy(x, x + size, slot_[c + p] + (c + p - end));
        for (uword u = 0; u < height; ++u) top_.at(u, c + p) = -x[size - 1 - u];
      }
      check_interrupt();
    }
    top_rows(first, end);
  }
}

// T(., c) <- Y(first..first+b-1, c) for c in [first, end), from the slots.
void blocked_back_substitution::top_rows(uword first, uword end) {
  for (uword c = first; c < end; ++c) {
    for (uword u = 0; u < std::min(b_, end - first); ++u) {
      const uword r = first + u;
      top_.at(u, c) = r < c ? -slot_[c][c - 1 - r] : r == c ? 1 : 0;
    }
  }
}

// From this bandwidth on, the back substitutions are made by blocks, of orders 8 b and b.
const uword block_bandwidth = 16;

}  // namespace

// The slots as coefficients_by_back_substitution() makes them, by blocks where the bandwidth
// pays for them. A build for the tests fixes the orders and the chunks' width with
// TESRIN_PANEL_WIDTH (0: the scalar loop), whatever the bandwidth.
void band_coefficients(const arma::mat& rows, Rcpp::List& result) {
  const uword m = rows.n_cols, b = rows.n_rows;
#ifdef TESRIN_PANEL_WIDTH
  const uword w = TESRIN_PANEL_WIDTH;
  if (w > 0 && b > 0) {
    blocked_back_substitution(rows, {std::max(4 * w, b), std::max(w, b)}, w * std::max(w, b),
                              result)
        .run();
    return;
  }
#else
  if (b >= block_bandwidth) {
    // a buffer of a 24th of the list, up to 2^30 / b doubles (products of 2^31 flops at most,
    // 0.3 s on the reference BLAS, between interrupt checks), and room for b columns
    const double list = 0.5 * double(m) * double(m);
    const double buffer = std::max(8.0 * b * b, std::min(list / 24, double(1 << 30) / b));
    blocked_back_substitution(rows, {8 * b, b}, uword(buffer), result).run();
    return;
  }
#endif
  coefficients_by_back_substitution(rows, result);
}

}  // namespace tesrin
