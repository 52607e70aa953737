// Selected inversion of CHOLMOD's supernodal Cholesky factor read in its own layout (the
// Matrix package's dCHMsuper slots), with no expansion to compressed columns: the entries of
// Sigma = (L L')^-1 on the factor's pattern are written in the same layout and handed back as
// the diagonal or as compressed columns. Owns the entry point
// Tesrin_selected_inverse_supernodal(), reached from R/selected_inverse.R, the checks of the
// layout, the gather of Sigma_BB from the ancestors' blocks, and the recursions of a supernode.

#include "blocked_lapack.h"
#include "lapack.h"
#include "selected_inverse.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using arma::blas_int;
using namespace tesrin::selinv;

// The supernodal factor L of order n. Supernode k has the columns first[k]..first[k + 1) and
// the rows rows[row_start[k]..row_start[k + 1)), ascending: its own columns, then the rows B
// below them. Its entries are the dense column-major block at entry + block_start[k], of
// height() x width(), the leading dimension its height; above the diagonal of its top square
// nothing is read.
struct supernodal_factor {
  int n;
  int count;
  const int* first;
  const int* row_start;
  const int* block_start;
  const int* rows;
  const double* entry;
  int width(int k) const { return first[k + 1] - first[k]; }
  int height(int k) const { return row_start[k + 1] - row_start[k]; }
  const int* rows_of(int k) const { return rows + row_start[k]; }
  const double* block(int k) const { return entry + block_start[k]; }
};

// Supernode k as a factor's columns: its first rows its own columns, its further rows ascending
// after them and within the order; finite entries on and below the diagonal, which is positive.
fault check_supernode(const supernodal_factor& L, int k) {
  const int w = L.width(k), h = L.height(k), f = L.first[k];
  const int* rows = L.rows_of(k);
  for (int c = 0; c < w; ++c) {
    if (rows[c] != f + c) return {not_lower, f + c, -1};
  }
  for (int r = w; r < h; ++r) {
    if (rows[r] <= rows[r - 1] || rows[r] >= L.n) return {not_lower, f + w - 1, rows[r]};
  }
  for (int c = 0; c < w; ++c) {
    const double* column = L.block(k) + std::size_t(c) * h;
    for (int r = c; r < h; ++r) {
      if (!std::isfinite(column[r])) return {not_finite, f + c, rows[r]};
    }
    if (!(column[c] > 0)) return {not_positive, f + c, f + c};
  }
  return {};
}

// The layout's pointers as CHOLMOD writes them (each supernode at least a column wide, no
// fewer rows than columns, its block height x width), or an error; then each supernode.
fault check_factor(const supernodal_factor& L, R_xlen_t rows, R_xlen_t entries) {
  bool sound = L.first[0] == 0 && L.row_start[0] == 0 && L.block_start[0] == 0 &&
               L.first[L.count] == L.n && L.row_start[L.count] == rows &&
               L.block_start[L.count] == entries;
  for (int k = 0; sound && k < L.count; ++k) {  // in doubles: an NA slot must not overflow
    const double width = double(L.first[k + 1]) - L.first[k];
    const double height = double(L.row_start[k + 1]) - L.row_start[k];
    sound = width > 0 && height >= width &&
            double(L.block_start[k + 1]) - L.block_start[k] == height * width;
  }
  if (!sound) throw std::invalid_argument("malformed supernodal factor");
  for (int k = 0; k < L.count; ++k) {
    const fault found = check_supernode(L, k);
    if (found.kind != no_fault) return found;
  }
  return {};
}

// Sigma_BB of supernode k (B its rows below, b of them), the lower triangle of the symmetric
// matrix, into sigma_bb (leading dimension ld), from the blocks of Sigma already computed:
// Sigma(B[u], B[t]), u >= t, is in the block of the supernode J holding column B[t], in its
// column B[t] - first[J], at the place of B[u] among J's rows. B falls in runs of J's
// columns; for each run the places of B[t..b) among J's rows are found once by a merge
// (offset[u]), and every entry is then read where it stands. False when a row is not among
// them, which a Cholesky factor's pattern never lacks; `missing` then says where.
bool gather_sigma_bb(const supernodal_factor& L, int k, const std::vector<int>& owner,
                     const double* sigma, std::vector<int>& offset, double* sigma_bb, int ld,
                     fault& missing) {
  const int w = L.width(k), b = L.height(k) - w;
  const int* below = L.rows_of(k) + w;
  for (int t = 0; t < b;) {
    const int J = owner[below[t]], height = L.height(J), after = L.first[J + 1];
    const int* rows = L.rows_of(J);
    for (int u = t, e = below[t] - L.first[J]; u < b; ++u) {
      while (e < height && rows[e] < below[u]) ++e;
      if (e == height || rows[e] != below[u]) {
        missing = {not_closed, below[t], below[u]};
        return false;
      }
      offset[u] = e;
    }
    for (; t < b && below[t] < after; ++t) {
      const double* column =
          sigma + L.block_start[J] + std::size_t(below[t] - L.first[J]) * height;
      double* target = sigma_bb + std::size_t(t) * ld;
      for (int u = t; u < b; ++u) target[u] = column[offset[u]];
    }
  }
  return true;
}

// The Takahashi recursions for supernode k, its columns S and rows B below: Sigma L = L^-T,
// upper triangular with L_SS^-T on its diagonal block at S, reads in the rows B and S of the
// columns S, with Y = L_BS L_SS^-1,
//   Sigma_BS = -Sigma_BB Y,
//   Sigma_SS = (L_SS L_SS')^-1 - Y' Sigma_BS,
// Sigma_BB read from sigma_bb (b x b), Sigma_SS and Sigma_BS written into the supernode's
// block of Sigma (its lower triangle at the top). Lower triangles only.
void invert_supernode(const supernodal_factor& L, int k, const double* sigma_bb, double* sigma,
                      arma::mat& y, arma::mat& y_t, arma::mat& sigma_ss,
                      tesrin::blocked::pacer& pace) {
  const int w = L.width(k), h = L.height(k), b = h - w;
  const double* block = L.block(k);
  double* sigma_block = sigma + L.block_start[k];
  sigma_ss.set_size(w, w);  // L_SS, then its inverse
  y.set_size(b, w);         // L_BS, then Y
  for (int c = 0; c < w; ++c) {
    for (int r = c; r < w; ++r) sigma_ss.at(r, c) = block[std::size_t(c) * h + r];
    for (int t = 0; t < b; ++t) y.at(t, c) = block[std::size_t(c) * h + w + t];
  }
  const blas_int bb = b, ww = w, hh = h;
  const double one = 1, minus_one = -1, zero = 0;
  // The products by slices of rows of Y or of columns of their results, which are
  // independent of one another, with the pacer's interrupt checks between them.
  using tesrin::blocked::in_slices;
  if (b > 0) {
    in_slices(b, double(w) * w, pace, [&](int first, int count) {
      const blas_int rows = count;  // Y = L_BS L_SS^-1
      F77_NAME(dtrsm)("R", "L", "N", "N", &rows, &ww, &one, block, &hh, y.memptr() + first, &bb,
                      1, 1, 1, 1);
    });
    in_slices(w, 2.0 * b * b, pace, [&](int first, int count) {
      const blas_int columns = count;  // Sigma_BS = -Sigma_BB Y
      F77_NAME(dsymm)("L", "L", &bb, &columns, &minus_one, sigma_bb, &bb,
                      y.memptr() + std::size_t(first) * b, &bb, &zero,
                      sigma_block + w + std::size_t(first) * h, &hh, 1, 1);
    });
  }
  tesrin::lapack::potri_lower(sigma_ss);  // (L_SS L_SS')^-1; L_SS's diagonal is positive
  if (b > 0) {  // Y' as a matrix of its own: the reference BLAS's Y' Sigma_BS is a slow dot loop
    y_t = y.t();
    in_slices(w, 2.0 * w * b, pace, [&](int first, int count) {
      const blas_int columns = count;  // Sigma_SS -= Y' Sigma_BS
      arma::blas::gemm("N", "N", &ww, &columns, &bb, &minus_one, y_t.memptr(), &ww,
                       sigma_block + w + std::size_t(first) * h, &hh, &one,
                       sigma_ss.memptr() + std::size_t(first) * w, &ww);
    });
  }
  for (int c = 0; c < w; ++c) {
    for (int r = c; r < w; ++r) sigma_block[std::size_t(c) * h + r] = sigma_ss.at(r, c);
  }
}

// The columns c of a narrow supernode k one at a time, from its last to its first, each as a
// supernode of its own with l = L(c, c) and R its rows below c in the block:
//   Sigma(R, c) = -(1 / l) Sigma(R, R) L(R, c),
//   Sigma(c, c) = 1 / l^2 - (1 / l) L(R, c)' Sigma(R, c),
// Sigma(R, R) read from the lower triangle of `local` (h x h, indexed by the block's rows),
// which holds Sigma_BB and takes each column as it is found: on a few rows the BLAS calls of
// invert_supernode() cost more than their arithmetic.
void invert_columns(const supernodal_factor& L, int k, double* local, double* sigma) {
  const int w = L.width(k), h = L.height(k);
  for (int c = w - 1; c >= 0; --c) {
    const double* l_c = L.block(k) + std::size_t(c) * h;  // L(., c) by the block's rows
    double* sigma_c = local + std::size_t(c) * h;           // Sigma(., c), first the sums
    for (int r = c + 1; r < h; ++r) sigma_c[r] = 0;
    for (int q = c + 1; q < h; ++q) {  // Sigma(R, R)'s column q, from its diagonal down
      const double* sigma_q = local + std::size_t(q) * h;
      sigma_c[q] += sigma_q[q] * l_c[q];
      for (int r = q + 1; r < h; ++r) {
        sigma_c[r] += sigma_q[r] * l_c[q];  // Sigma(r, q) L(q, c)
        sigma_c[q] += sigma_q[r] * l_c[r];  // Sigma(q, r) L(r, c)
      }
    }
    const double l = l_c[c];
    double sum = 0;  // L(R, c)' Sigma(R, c)
    for (int r = c + 1; r < h; ++r) {
      sigma_c[r] /= -l;
      sum += l_c[r] * sigma_c[r];
    }
    sigma_c[c] = 1 / (l * l) - sum / l;
  }
  double* sigma_block = sigma + L.block_start[k];
  for (int c = 0; c < w; ++c) {
    for (int r = c; r < h; ++r) {
      sigma_block[std::size_t(c) * h + r] = local[std::size_t(c) * h + r];
    }
  }
}

// Whether supernode k is inverted a column at a time, by invert_columns().
bool narrow(const supernodal_factor& L, int k) { return L.height(k) - 1 <= scalar_rows; }

// Sigma in the factor's layout, supernodes from the last to the first; Ctrl-C is honoured
// between supernodes and within a wide one, at the pacer's pace.
fault selected_inverse(const supernodal_factor& L, double* sigma) {
  std::vector<int> owner(L.n);  // the supernode of each column
  int tallest = 0;
  std::size_t largest = 0;  // the most entries of a narrow supernode's h x h or a wide one's b x b
  for (int k = 0; k < L.count; ++k) {
    for (int j = L.first[k]; j < L.first[k + 1]; ++j) owner[j] = k;
    const std::size_t h = L.height(k), b = h - L.width(k);
    tallest = std::max(tallest, L.height(k));
    largest = std::max(largest, narrow(L, k) ? h * h : b * b);
  }
  std::vector<int> offset(tallest);
  std::vector<double> local(largest);
  arma::mat y, y_t, sigma_ss;
  tesrin::blocked::pacer pace;
  fault missing;
  for (int k = L.count - 1; k >= 0; --k) {
    const int w = L.width(k), h = L.height(k);
    const bool by_columns = narrow(L, k);
    double* sigma_bb = by_columns ? local.data() + w + std::size_t(w) * h : local.data();
    if (!gather_sigma_bb(L, k, owner, sigma, offset, sigma_bb, by_columns ? h : h - w, missing)) {
      return missing;
    }
    if (by_columns) {
      invert_columns(L, k, local.data(), sigma);
    } else {
      invert_supernode(L, k, sigma_bb, sigma, y, y_t, sigma_ss, pace);
    }
    pace.done(by_columns ? column_flops(w, h - w) : 0);
  }
  return {};
}

// diag(Sigma) from Sigma in the factor's layout.
Rcpp::NumericVector sigma_diagonal(const supernodal_factor& L, const double* sigma) {
  Rcpp::NumericVector diagonal(Rcpp::no_init(L.n));
  for (int k = 0; k < L.count; ++k) {
    const double* block = sigma + L.block_start[k];
    for (int c = 0; c < L.width(k); ++c) {
      diagonal[L.first[k] + c] = block[std::size_t(c) * (L.height(k) + 1)];
    }
  }
  return diagonal;
}

// Sigma's lower triangle on the factor's pattern in compressed columns, list(p, i, x): column
// j of supernode k has the rows of k from j down, the explicit zeros of the block included.
Rcpp::List sigma_columns(const supernodal_factor& L, const double* sigma) {
  double nonzeros = 0;
  for (int k = 0; k < L.count; ++k) {
    const double w = L.width(k);
    nonzeros += w * L.height(k) - w * (w - 1) / 2;
  }
  if (nonzeros > std::numeric_limits<int>::max()) {
    throw std::length_error("the factor has too many entries for compressed columns");
  }
  Rcpp::IntegerVector p(Rcpp::no_init(L.n + 1)), i(Rcpp::no_init(nonzeros));
  Rcpp::NumericVector x(Rcpp::no_init(nonzeros));
  int e = 0;
  p[0] = 0;
  for (int k = 0; k < L.count; ++k) {
    const int h = L.height(k);
    const double* block = sigma + L.block_start[k];
    for (int c = 0; c < L.width(k); ++c) {
      for (int r = c; r < h; ++r, ++e) {
        i[e] = L.rows_of(k)[r];
        x[e] = block[std::size_t(c) * h + r];
      }
      p[L.first[k] + c + 1] = e;
    }
  }
  return Rcpp::List::create(Rcpp::Named("p") = p, Rcpp::Named("i") = i, Rcpp::Named("x") = x);
}

}  // namespace

// Tesrin_selected_inverse_supernodal(n, super, pi, px, s, x, diagonal): for the supernodal
// factor L of order n in the slots super, pi, px, s, x of a dCHMsuper (0-based first columns,
// row and entry pointers of the supernodes, row indices, blocks), the entries of (L L')^-1 on
// its pattern: their diagonal when `diagonal` is TRUE, otherwise list(p, i, x), the compressed
// columns of the lower triangle on the pattern of as(<factor>, "sparseMatrix"). When L is not
// a Cholesky factor, the integer vector (fault, column, row) of Tesrin_selected_inverse().
extern "C" SEXP Tesrin_selected_inverse_supernodal(SEXP n, SEXP super, SEXP pi, SEXP px, SEXP s,
                                                   SEXP x, SEXP diagonal) {
  BEGIN_RCPP
  tesrin::reset_work_counts();
  const Rcpp::IntegerVector order(n), first(super), row_start(pi), block_start(px), row(s);
  const Rcpp::NumericVector entry(x);
  const bool diagonal_only = Rcpp::as<bool>(diagonal);
  if (order.size() != 1 || order[0] < 1 || first.size() < 2 ||
      row_start.size() != first.size() || block_start.size() != first.size()) {
    throw std::invalid_argument("malformed supernodal factor");
  }
  const supernodal_factor L{order[0],           static_cast<int>(first.size() - 1),
                            first.begin(),      row_start.begin(),
                            block_start.begin(), row.begin(),
                            entry.begin()};
  fault found = check_factor(L, row.size(), entry.size());
  if (found.kind != no_fault) return fault_report(found);
  std::unique_ptr<double[]> sigma(new double[entry.size()]);  // Sigma in the factor's layout
  found = selected_inverse(L, sigma.get());
  if (found.kind != no_fault) return fault_report(found);
  if (diagonal_only) return sigma_diagonal(L, sigma.get());
  return sigma_columns(L, sigma.get());
  END_RCPP
}
