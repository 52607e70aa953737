// The numerical core's own interface between its files: what is read off H, the reversed
// factorisations, the block route, and the slots that every route fills alike.
#ifndef TESRIN_ROUTES_H
#define TESRIN_ROUTES_H

#include "aux_quant.h"

namespace tesrin {

using arma::uword;

// ---- symmetry.cpp: what one reading of H tells -------------------------------------------------

enum class symmetry { symmetric, asymmetric, not_finite };

// Whether H_m = H(0..m-1, 0..m-1) is symmetric to rounding, pair by pair.
symmetry symmetry_of(const arma::mat& H, uword m);

// Whether the Cholesky factorisation of the lower triangle is bound to meet a pivot that is
// NaN or -Inf.
bool lower_triangle_breaks_cholesky(const arma::mat& H);

// ---- reversed_cholesky.cpp ---------------------------------------------------------------------

// A <- H_m turned by 180 degrees; with `upper_only`, only its upper triangle.
void rotate(const arma::mat& H, uword m, arma::mat& A, bool upper_only);

// The reversed Cholesky factor F of the lower triangle of H_m; false when it fails.
bool reverse_cholesky(const arma::mat& H, uword m, arma::mat& F);

// min over j of F(m-1-j, m-1-j)^2 / H(j, j).
double smallest_pivot_ratio(const arma::mat& F, const arma::vec& h_diagonal);

// log |G(a,a) F(a,a)| = 2 log F(a,a) for a Cholesky factor F.
arma::vec cholesky_log_pivots(const arma::mat& F);

// cond_var(i) = 1 / F(n-1-i, n-1-i)^2 for i <= m-2.
void variances_from_factor(const arma::mat& F, arma::vec& cond_var);

// ---- trailing_blocks.cpp -----------------------------------------------------------------------

// Slots 1..m-2 of the list and block_logdet(1..m-2) from a reversed factorisation G F of H_m.
void trailing_blocks_by_factor(arma::mat& factor, const arma::vec& log_abs_pivot,
                               arma::vec& block_logdet, Rcpp::List& result);

// ---- lu_without_pivoting.cpp -------------------------------------------------------------------

// A = G F in place, G unit lower and F upper triangular; false at a pivot that is zero or not
// finite.
bool lu_without_pivoting(arma::mat& A);

// The stored entries' reversed factorisation J H_m J = G F, with the logs of its pivots;
// false when it would not be stable.
bool stored_entry_factor(const arma::mat& H, uword m, arma::mat& factor,
                         arma::vec& log_abs_pivot);

// ---- block_route.cpp ---------------------------------------------------------------------------

// log |det A| from the LU factorisation with partial pivoting.
double log_abs_det(arma::mat A);

// Slots 1..m-2 of the list and block_logdet(1..m-2), each block factorised as it is stored.
void trailing_blocks_by_lu(const arma::mat& H, uword m, arma::vec& block_logdet,
                           Rcpp::List& result);

// The pass-by-pass algorithm for the whole call.
Rcpp::List block_route(const arma::mat& H, uword m);

// ---- aux_quant.cpp -----------------------------------------------------------------------------

// The index error for a count m that does not fit a matrix of order n.
void check_count(uword n, uword m);

// Slots 0, m-1 and m, which every route fills alike.
void finish(double h_last, double h_before, arma::vec& cond_var, arma::vec& block_logdet,
            Rcpp::List& result);

}  // namespace tesrin

#endif
