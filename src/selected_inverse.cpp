// Selected inversion of a sparse Cholesky factor in compressed columns (a simplicial factor, or
// any lower triangular dtCMatrix): the entries of Sigma = A^-1, A = L L', on the pattern of L
// (its diagonal included), by the Takahashi recursions, without forming Sigma. Owns the entry
// point Tesrin_selected_inverse(), reached from R/selected_inverse.R, the checks of the factor
// it is given, and the recursions, run a supernode (a run of columns sharing
// their pattern below the run) at a time so that their work is dense BLAS products, as the
// supernodal factorisation's is. The factor itself comes from the Matrix package's CHOLMOD.

#include "blocked_lapack.h"
#include "lapack.h"
#include "selected_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using arma::blas_int;
using namespace tesrin::selinv;

// The factor L of order n in compressed columns: the rows of column j are i[p[j]..p[j+1]),
// ascending, the first being j itself; x holds the entries.
struct factor_columns {
  int n;
  int nonzeros;
  const int* p;
  const int* i;
  const double* x;
  int count(int j) const { return p[j + 1] - p[j]; }
};

// A column is a factor's column when it opens with its diagonal entry, positive and finite,
// and its further rows ascend within the order; every entry must be finite.
fault check_factor(const factor_columns& L) {
  if (L.p[0] != 0) return {not_lower, 0, -1};
  for (int j = 0; j < L.n; ++j) {
    if (L.p[j + 1] <= L.p[j] || L.p[j + 1] > L.nonzeros || L.i[L.p[j]] != j) {
      return {not_lower, j, -1};
    }
    for (int e = L.p[j] + 1; e < L.p[j + 1]; ++e) {
      if (L.i[e] <= L.i[e - 1] || L.i[e] >= L.n) return {not_lower, j, L.i[e]};
    }
    for (int e = L.p[j]; e < L.p[j + 1]; ++e) {
      if (!std::isfinite(L.x[e])) return {not_finite, j, L.i[e]};
    }
    if (!(L.x[L.p[j]] > 0)) return {not_positive, j, j};
  }
  return {};
}

// The first columns of the supernodes, and n at the end: column j + 1 continues the run of
// column j when the pattern of column j is j, j + 1 and then exactly that of column j + 1.
std::vector<int> supernode_starts(const factor_columns& L) {
  std::vector<int> starts{0};
  for (int j = 0; j + 1 < L.n; ++j) {
    bool joined = L.count(j) == L.count(j + 1) + 1 && L.i[L.p[j] + 1] == j + 1;
    for (int e = 1; joined && e < L.count(j + 1); ++e) {
      joined = L.i[L.p[j] + 1 + e] == L.i[L.p[j + 1] + e];
    }
    if (!joined) starts.push_back(j + 1);
  }
  starts.push_back(L.n);
  return starts;
}

// One supernode: its columns f..f + w - 1 and the rows B below them, which every column of it
// has after its rows within the supernode.
struct supernode {
  int first;
  int width;
  const int* below;  // B, ascending
  int below_count;   // b = |B|
};

// Visits Sigma(B[u], B[t]) for every u >= t, in the columns of Sigma already computed (all of
// B lies after the columns whose rows B are): visit(u, t, Sigma(B[u], B[t])). position[r] is
// the place of row r in B, or -1; each column of B is scanned up to the last row of B. False
// when an entry of B x B is not on the pattern of L, which a Cholesky factor's pattern never
// lacks; `missing` then says where.
template <typename Visit>
bool visit_sigma_bb(const factor_columns& L, const supernode& s, const std::vector<int>& position,
                    const double* sigma, fault& missing, Visit visit) {
  const int b = s.below_count, last = b > 0 ? s.below[b - 1] : -1;
  for (int t = 0; t < b; ++t) {
    const int column = s.below[t];
    int found = 0;
    for (int e = L.p[column]; e < L.p[column + 1] && L.i[e] <= last; ++e) {
      const int u = position[L.i[e]];
      if (u < 0) continue;
      visit(u, t, sigma[e]);
      ++found;
    }
    if (found != b - t) {  // rows B[t..b) of column B[t], its diagonal included
      missing = {not_closed, column, -1};
      return false;
    }
  }
  return true;
}

// Sigma(B, B) in the lower triangle of a dense matrix.
bool gather_sigma_bb(const factor_columns& L, const supernode& s, const std::vector<int>& position,
                     const double* sigma, arma::mat& sigma_bb, fault& missing) {
  sigma_bb.set_size(s.below_count, s.below_count);
  return visit_sigma_bb(L, s, position, sigma, missing,
                        [&](int u, int t, double entry) { sigma_bb.at(u, t) = entry; });
}

// The Takahashi recursions for one supernode S (columns f..f + w - 1) with rows B below it.
// Sigma L = L^-T, upper triangular, whose diagonal block at S is L_SS^-T. Its rows B and S in
// the columns S read
//   Sigma_BS L_SS + Sigma_BB L_BS = 0,
//   Sigma_SS L_SS + Sigma_SB L_BS = L_SS^-T,
// so with Y = L_BS L_SS^-1
//   Sigma_BS = -Sigma_BB Y,
//   Sigma_SS = (L_SS L_SS')^-1 - Y' Sigma_BS.
// For w = 1 these are the scalar recursions of invert_column(). Every entry of Sigma_BB lies
// on the pattern of L, closed as a Cholesky factor's is; only lower triangles of the symmetric
// blocks are formed and read.
void invert_supernode(const factor_columns& L, const supernode& s, const arma::mat& sigma_bb,
                      double* sigma, tesrin::blocked::pacer& pace) {
  const int w = s.width, b = s.below_count;
  arma::mat sigma_ss(w, w), y(b, w), sigma_bs(b, w);  // L_SS, then its inverse; Y = L_BS
  for (int c = 0; c < w; ++c) {
    const double* column = L.x + L.p[s.first + c];  // rows f + c..f + w - 1, then B
    for (int r = c; r < w; ++r) sigma_ss.at(r, c) = column[r - c];
    for (int t = 0; t < b; ++t) y.at(t, c) = column[w - c + t];
  }
  const blas_int bw = b, ww = w;
  const double one = 1, minus_one = -1, zero = 0;
  // The products by slices of rows of Y or of columns of their results, which are
  // independent of one another, with the pacer's interrupt checks between them.
  using tesrin::blocked::in_slices;
  if (b > 0) {
    in_slices(b, double(w) * w, pace, [&](int first, int count) {
      const blas_int rows = count;  // Y = L_BS L_SS^-1
      F77_NAME(dtrsm)("R", "L", "N", "N", &rows, &ww, &one, sigma_ss.memptr(), &ww,
                      y.memptr() + first, &bw, 1, 1, 1, 1);
    });
    in_slices(w, 2.0 * b * b, pace, [&](int first, int count) {
      const blas_int columns = count;  // Sigma_BS = -Sigma_BB Y
      F77_NAME(dsymm)("L", "L", &bw, &columns, &minus_one, sigma_bb.memptr(), &bw,
                      y.memptr() + std::size_t(first) * b, &bw, &zero,
                      sigma_bs.memptr() + std::size_t(first) * b, &bw, 1, 1);
    });
  }
  tesrin::lapack::potri_lower(sigma_ss);  // (L_SS L_SS')^-1; L_SS's diagonal is positive
  if (b > 0) {
    in_slices(w, 2.0 * w * b, pace, [&](int first, int count) {
      const blas_int columns = count;  // Sigma_SS -= Y' Sigma_BS
      arma::blas::gemm("T", "N", &ww, &columns, &bw, &minus_one, y.memptr(), &bw,
                       sigma_bs.memptr() + std::size_t(first) * b, &bw, &one,
                       sigma_ss.memptr() + std::size_t(first) * w, &ww);
    });
  }
  for (int c = 0; c < w; ++c) {
    double* column = sigma + L.p[s.first + c];
    for (int r = c; r < w; ++r) column[r - c] = sigma_ss.at(r, c);
    for (int t = 0; t < b; ++t) column[w - c + t] = sigma_bs.at(t, c);
  }
}

// One column j, l = L(j, j), with rows B below it, as a supernode of its own: the recursions
//   Sigma(i, j) = -(1 / l) sum_{k in B} L(k, j) Sigma(k, i)   for i in B,
//   Sigma(j, j) = 1 / l^2 - (1 / l) sum_{k in B} L(k, j) Sigma(k, j),
// each Sigma(k, i) read once where the lower triangle keeps it, in column min(k, i), as
// visit_sigma_bb() reaches it: on a few rows the BLAS calls of invert_supernode() cost more
// than their arithmetic. False, with `missing` set, as for visit_sigma_bb().
bool invert_column(const factor_columns& L, const supernode& s, const std::vector<int>& position,
                   double* sigma, fault& missing) {
  const int j = s.first, b = s.below_count;
  const double l = L.x[L.p[j]];
  const double* l_bj = L.x + L.p[j] + 1;  // L(B, j)
  double* sigma_bj = sigma + L.p[j] + 1;  // Sigma(B, j), first the sums over k
  std::fill(sigma_bj, sigma_bj + b, 0.0);
  const auto add_terms = [&](int u, int t, double entry) {
    sigma_bj[u] += l_bj[t] * entry;              // k = B[t], i = B[u]
    if (u != t) sigma_bj[t] += l_bj[u] * entry;  // k = B[u], i = B[t]
  };
  if (!visit_sigma_bb(L, s, position, sigma, missing, add_terms)) return false;
  double sum = 0;  // sum_k L(k, j) Sigma(k, j)
  for (int t = 0; t < b; ++t) {
    sigma_bj[t] /= -l;
    sum += l_bj[t] * sigma_bj[t];
  }
  sigma[L.p[j]] = 1 / (l * l) - sum / l;
  return true;
}

// position[r] = the place of row r among the rows B of s (`on`), or -1 again.
void mark_rows(const supernode& s, std::vector<int>& position, bool on) {
  for (int t = 0; t < s.below_count; ++t) position[s.below[t]] = on ? t : -1;
}

// Sigma on the pattern of L, in the order of L's entries, supernodes from the last to the
// first; Ctrl-C is honoured between supernodes and, within a wide one, between the slices of
// its products, at the pacer's pace.
fault selected_inverse(const factor_columns& L, double* sigma) {
  const std::vector<int> starts = supernode_starts(L);
  std::vector<int> position(L.n, -1);
  arma::mat sigma_bb;
  tesrin::blocked::pacer pace;
  fault missing;
  for (std::size_t k = starts.size() - 1; k-- > 0;) {
    const int f = starts[k], w = starts[k + 1] - f;
    const supernode s{f, w, L.i + L.p[f] + w, L.count(f) - w};
    bool closed = true;
    if (L.count(f) - 1 <= scalar_rows) {
      for (int c = w - 1; closed && c >= 0; --c) {  // each column a supernode of its own
        const supernode column{f + c, 1, L.i + L.p[f + c] + 1, L.count(f + c) - 1};
        mark_rows(column, position, true);
        closed = invert_column(L, column, position, sigma, missing);
        mark_rows(column, position, false);
      }
    } else {
      mark_rows(s, position, true);
      closed = gather_sigma_bb(L, s, position, sigma, sigma_bb, missing);
      mark_rows(s, position, false);
      if (closed) invert_supernode(L, s, sigma_bb, sigma, pace);
    }
    if (!closed) return missing;
    pace.done(L.count(f) - 1 <= scalar_rows ? column_flops(w, s.below_count) : 0);
  }
  return {};
}

}  // namespace

// Tesrin_selected_inverse(n, p, i, x): for the lower triangular factor L of order n in the
// compressed columns p, i, x (a dtCMatrix's slots), the entries of (L L')^-1 on the pattern of
// L as a double vector in the order of x; or, when L is not such a factor, the integer vector
// (fault, column, row), 1-based, -1 where no row applies: fault 1 not lower triangular (or no
// diagonal entry, or rows out of order), 2 an entry not finite, 3 a diagonal entry not
// positive, 4 the pattern not closed as a Cholesky factor's (the column where it shows).
extern "C" SEXP Tesrin_selected_inverse(SEXP n, SEXP p, SEXP i, SEXP x) {
  BEGIN_RCPP
  tesrin::reset_work_counts();
  const Rcpp::IntegerVector order(n), start(p), row(i);
  const Rcpp::NumericVector entry(x);
  if (order.size() != 1 || order[0] < 0 || start.size() != order[0] + 1 ||
      row.size() != entry.size() || start[order[0]] != row.size()) {
    throw std::invalid_argument("malformed compressed columns");
  }
  const factor_columns L{order[0], static_cast<int>(row.size()), start.begin(), row.begin(),
                         entry.begin()};
  fault found = check_factor(L);
  Rcpp::NumericVector sigma;
  if (found.kind == no_fault && L.n > 0) {
    sigma = Rcpp::NumericVector(Rcpp::no_init(entry.size()));
    found = selected_inverse(L, sigma.begin());
  }
  if (found.kind != no_fault) return fault_report(found);
  return sigma;
  END_RCPP
}
