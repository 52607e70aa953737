# The bounds on ||A_s^-1|| (A scaled to a unit diagonal) that the route choice reads, each held
# against the true norm on families built to strain it: never below it, and within a stated
# factor above it. Each bound is computed from the factorisation it is read off (a test-only
# native entry) and as the plan reads it back.
#
# The true norms come from an inverse that is exact for the matrix as stored: written out from
# the family's structure where its entries are exact in double precision (powers of two, a
# rank-one update by a vector of powers of two, integer bands), in 256 bits where it is singular
# to working precision and has no such form, and from solve() where its condition number is
# below 1e11, which leaves the inverse within 1e-5 of its norm.

# ||A_s^-1||_1 and ||A_s^-1||_2 from an inverse of A (solve() of A_s where none is given).
scaled_inverse_norms <- function(A, inverse = NULL) {
  d <- sqrt(abs(diag(A)))
  W <- if (is.null(inverse)) solve(A / outer(d, d), tol = 0) else d * t(d * inverse)
  c(one_norm = norm(W, "1"), two_norm = svd(W, 0, 0)$d[1])
}
mp_inverse <- function(A) matrix(Rmpfr::asNumeric(mp_eliminate(A, diag(nrow(A)))$solution), nrow(A))
# Whether the reversed Cholesky factor's entries off the diagonal share one sign, where the
# band's cheap bound is exact (up to the product of its two norms).
one_signed_factor <- function(A) {
  n <- nrow(A)
  F <- tryCatch(chol(A[n:1, n:1]), error = function(e) NULL)
  off <- F[upper.tri(F)]
  off <- off[off != 0]
  !is.null(F) && (all(off <= 0) || all(off >= 0))
}

# H = B + x y' from B^-1 (Sherman-Morrison)
updated_inverse <- function(B_inverse, x, y) {
  a <- B_inverse %*% x
  B_inverse - a %*% crossprod(y, B_inverse) / c(1 + crossprod(y, a))
}
# (crossprod(diff(diag(n))) + nugget I)^-1, from the eigenvectors of the path's Laplacian
walk_inverse <- function(n, nugget) {
  k <- 0:(n - 1)
  V <- cos(pi * outer(seq_len(n) - 0.5, k) / n)
  V <- t(t(V) / sqrt(colSums(V^2)))
  V %*% (t(V) / (2 - 2 * cos(pi * k / n) + nugget))
}
# autoregression(n, phi)^-1 = L^-1 L^-T, L^-1(i, j) = phi^(i - j) below the diagonal
autoregression_inverse <- function(n, phi) {
  L_inverse <- phi^pmax(outer(seq_len(n), seq_len(n), "-"), 0) * lower.tri(diag(n), TRUE)
  tcrossprod(L_inverse)
}
# I - (1 - mu) u u' and its inverse I + (1 / mu - 1) u u', u = v / ||v||
rank_one <- function(v, mu) diag(length(v)) - (1 - mu) * tcrossprod(v) / sum(v^2)
rank_one_inverse <- function(v, mu) diag(length(v)) + (1 - mu) / mu * tcrossprod(v) / sum(v^2)
# Each family: H, k, and the inverse of the symmetric matrix of H's lower triangle ("mpfr": in
# 256 bits; NULL: solve()) and, where H is not symmetric, that of H as stored.
bound_families <- local({
  n <- 65 # v of entries 1 and 1/8, ||v||^2 = 2: every entry below is exact
  v <- c(1, rep(1 / 8, n - 1))
  mu <- 2^-40
  row <- c(0, rep(-1.5 * mu / 8, n - 1)) # a row of asymmetry of 1.5 mu in all
  first <- c(1, rep(0, n - 1))
  near_singular <- rank_one(v, mu)
  near_singular_inverse <- rank_one_inverse(v, mu)
  graded <- 2^round(seq(-240, 240, length.out = 40)) # diagonal from 1e-145 to 1e145
  set.seed(2)
  scales <- 2^c(-200, 200, sample(-200:200, 62))
  moved <- conditioned_precision(20, 1e8)
  set.seed(1)
  moved <- moved + 1e-9 * matrix(runif(400, -1, 1), 20) * sqrt(outer(diag(moved), diag(moved))) *
    upper.tri(moved)
  list(
    list("graded coordinates, well-conditioned", graded * t(graded * random_precision(40)), 20,
         solve(random_precision(40)) / outer(graded, graded)),
    list("graded coordinates, pivots graded to 1e-9", graded * t(graded * graded_ldl(40, 1e-9, 1)),
         40, "mpfr"),
    list("one row of asymmetry, near-singular by a rank-one update", near_singular + outer(first, row),
         n, near_singular_inverse, updated_inverse(near_singular_inverse, first, row)),
    list("one column of asymmetry, the same", near_singular + outer(rev(row), rev(first)), n,
         near_singular_inverse, updated_inverse(near_singular_inverse, rev(row), rev(first))),
    list("asymmetric throughout by 1e-9, kappa 1e8", moved, 20, NULL, NULL),
    # a stored row far from the lower triangle's: the inverse has a heavy row, its 2-norm
    # above its 1-norm, and the multipliers' Q its row sums far above its column sums
    list("one dense stored row, 0.5 above the identity", `[<-`(diag(30), 1, 2:30, 0.5), 30),
    list("one dense stored row, 0.03 above the identity", `[<-`(diag(30), 1, 2:30, 0.03), 30),
    list("a coordinate explained by all others", rbind(cbind(diag(99) + 1e12, -1e6), c(rep(-1e6, 99), 1)),
         100, rbind(cbind(diag(99), 1e6), c(rep(1e6, 99), 1 + 99e12))),
    list("near-singular by a rank-one update, coordinates scaled 1e-60 to 1e60",
         scales * t(scales * rank_one(rep(1 / 8, 64), 2^-36)), 32,
         rank_one_inverse(rep(1 / 8, 64), 2^-36) / outer(scales, scales)),
    list("oscillating band", oscillating_autoregression(64), 32),
    list("oscillating band whose cheap bound overflows", oscillating_autoregression(160), 80),
    list("explosive band, phi = 1.25", autoregression(40, 1.25), 20, autoregression_inverse(40, 1.25)),
    list("explosive band, phi = 1.5: singular to working precision", autoregression(40, 1.5), 40,
         autoregression_inverse(40, 1.5)),
    list("random walk with a nugget of 2^-43, times 2^-33",
         (crossprod(diff(diag(64))) + diag(2^-43, 64)) * 2^-33, 64, walk_inverse(64, 2^-43) * 2^33),
    list("Kahan's R'R", kahan_crossprod(30, 1.2, 1), 30,
         local({ R <- backsolve(kahan_factor(30, 1.2, 1), diag(30)); tcrossprod(R) })),
    list("a null direction hidden in a band", hidden_null_in_identity(64, 1e-10, 2), 64),
    list("random unit triangular crossproduct", unit_triangular(30, 1, 1), 15)
  )
})

# The factor above the true norm each bound stays within on these families (that of its proof
# in the comments: m is the order, kappa_2 the bound's own slack). NA: never below it, and no
# factor stated. The cheap band bound is stated only where the factor's off-diagonal entries
# share one sign; elsewhere it may exceed the norm by any factor (2e19 on the oscillating band).
within_factor <- c(
  cholesky_one_norm = 2,        # <= m^(3/2) (sqrt(m) ||W||_F^2), the products of |W| much less
  cholesky_two_norm = 4,        # <= m (||W||_F^2 = trace(A_s^-1))
  multipliers_one_norm = 2,     # the inverses' when G is near F' / pivot
  multipliers_two_norm = 5,
  inverses_one_norm = 2,        # || |X| |Y| ||_1: cancellation in X Y is all it misses
  inverses_two_norm = 5,        # sqrt(||.||_1 ||.||_inf)
  refined_one_norm = 3,         # as the Cholesky bound without || |W| |W|' ||_1
  refined_two_norm = 6,
  cheap_one_norm = 4,           # one-signed factors: ||W||_1 ||W||_inf
  cheap_two_norm = 5,           # the same bound, over a 2-norm up to sqrt(m) below the 1-norm
  plan_one_norm = 2,            # the route's own bound among those above
  plan_two_norm = 4,
  stored_one_norm = 20          # "lower triangle": sqrt(m) over 1 / ||L_s^-1||_2 - ||E_s||_2
)

test_that("every bound the plan reads holds the true norm from above, within its factor", {
  skip_if_not_installed("Rmpfr")
  for (case in bound_families) {
    label <- case[[1]]
    H <- case[[2]]
    k <- case[[3]]
    n <- nrow(H)
    lower <- lower_symmetric(H)
    inverse <- if (identical(case[4], list("mpfr"))) mp_inverse(lower) else if (length(case) > 3) case[[4]]
    whole <- scaled_inverse_norms(lower, inverse)
    leading <- if (k == n) whole else scaled_inverse_norms(lower_symmetric(H[1:k, 1:k]))
    stored <- if (k < n || isSymmetric(H, tol = 0)) {
      if (k < n) scaled_inverse_norms(H[1:k, 1:k]) else whole
    } else if (length(case) > 4 && !is.null(case[[5]])) {
      scaled_inverse_norms(H, case[[5]])
    } else {
      scaled_inverse_norms(H)
    }
    bounds <- bounds_of(H, k)
    plan <- Tesrin:::aux_quant_plan(H, k)
    one_signed <- one_signed_factor(lower)
    checks <- list( # bound, the true norm, the factor's name
      list(bounds$cholesky, whole, "cholesky"),
      list(bounds$leading_cholesky, leading, "cholesky"),
      list(bounds$multipliers, stored, "multipliers"),
      list(bounds$inverses, stored, "inverses"),
      list(bounds$band$refined, whole, "refined"),
      list(bounds$band$leading_refined, leading, "refined"),
      list(bounds$band$cheap, whole, if (one_signed) "cheap"),
      list(bounds$band$leading_cheap, leading, if (one_signed_factor(lower[1:k, 1:k])) "cheap"),
      list(c(plan$one_norm, plan$two_norm), whole, "plan"),
      list(c(plan$stored_one_norm, NA), stored, "stored"))
    for (check in checks) {
      for (norm in 1:2) {
        bound <- check[[1]][[norm]]
        truth <- check[[2]][[norm]]
        name <- paste0(check[[3]], c("_one_norm", "_two_norm")[norm])
        if (is.na(bound)) next
        what <- sprintf("%s: %s of %.4g against %.4g", label, name, bound, truth)
        expect_gte(bound, truth, label = what)
        if (is.finite(bound) && !is.null(check[[3]])) {
          expect_lte(bound, within_factor[[name]] * truth, label = what)
        }
      }
    }
  }
})

# The multipliers' bound written out as its proof states it, for the elimination A = G F
# without pivoting of the reversed H: with d = sqrt(diag(A)), G_F^-1 = P_s F_s^-T,
# B = D^-1 (|G - F' P^-1| + m eps |F' P^-1|) D (the slack covers F^-1 being the exact inverse of
# a factor within m eps of F), Q = |G_F^-1| B, and the Neumann series (I - Q)^-1 bounded through
# ||Q||_1 and ||Q||_inf; every bound rounded up by 1 %.
multipliers_bound <- function(H) {
  m <- nrow(H)
  A <- H[m:1, m:1]
  G <- diag(m)
  F <- A
  for (c in seq_len(m - 1)) {
    r <- (c + 1):m
    G[r, c] <- F[r, c] / F[c, c]
    F[r, ] <- F[r, ] - outer(G[r, c], F[c, ])
    F[r, c] <- 0
  }
  d <- sqrt(diag(A))
  pivot <- diag(F)
  F_s_inverse <- backsolve(F / outer(d, d), diag(m))
  G_F_inverse <- pivot / d^2 * t(F_s_inverse)
  GP <- t(F) / rep(pivot, each = m)
  B <- (abs(G - GP) + m * .Machine$double.eps * abs(GP)) * outer(1 / d, d)
  Q <- abs(G_F_inverse) %*% B
  x <- colSums(abs(F_s_inverse))
  y <- rowSums(abs(G_F_inverse))
  q_one <- 1.01 * max(colSums(Q))
  q_inf <- 1.01 * max(rowSums(Q))
  one <- if (q_one < 1) 1.01 * max((x + max(x) / (1 - q_one) * colSums(Q)) %*% abs(G_F_inverse)) else Inf
  inf <- if (q_inf < 1) 1.01 * max(abs(F_s_inverse) %*% (y + max(y) / (1 - q_inf) * rowSums(Q))) else Inf
  c(min(one, m * inf), min(1.01 * sqrt(one * inf), sqrt(m) * min(one, inf)))
}

test_that("the multipliers' bound is its proof's, rounding slack included", {
  # L L' with L unit lower triangular, -1 below the diagonal: the elimination and F^-1 are
  # exact in double precision (integers below 2^39), and the slack is nearly all of Q, which
  # moves the 2-norm bound by about 1e-3 (Q's row sums up to 2e-3)
  L <- diag(40)
  L[lower.tri(L)] <- -1
  set.seed(1)
  S <- crossprod(matrix(rnorm(900), 30)) + diag(30)
  S[upper.tri(S)] <- S[upper.tri(S)] * (1 + 1e-9 * runif(435))
  scale <- 10^runif(30, -3, 3)
  for (H in list(tcrossprod(L)[40:1, 40:1], scale * t(scale * S))) {
    expect_equal(unname(bounds_of(H)$multipliers), multipliers_bound(H), tolerance = 1e-12)
  }
})
