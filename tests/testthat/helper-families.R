# Structured precision matrices at the edge of singularity, whose Cholesky pivots in one order
# of the coordinates can all be large while the matrix is singular to working precision.
#
# For a Gaussian x with precision H, the Cholesky factorisation that eliminates the coordinates
# in some order has pivot H(j,j) - ... = 1 / Var(x_j | the coordinates eliminated after j), so
# its pivot ratio pivot / H(j,j) is Var(x_j | all others) / Var(x_j | those coordinates). A
# process built by a recursion with unit innovations (x_j = phi x_(j-1) + e_j) has pivots of 1
# in the order that eliminates the recursion's last coordinate first, and ratios of at least
# 1 / (1 + phi^2), however fast its variance grows along the recursion.
#
# Every generator takes (n, parameter, seed) and returns an exactly symmetric matrix of order n.

exactly_symmetric <- function(H) (H + t(H)) / 2

# The precision crossprod(L) of an autoregression x_j = phi x_(j-1) + e_j, with L x = e:
# explosive for phi > 1, with a condition number about phi^(2n).
autoregression <- function(n, phi, seed) {
  L <- diag(n)
  L[cbind(2:n, 1:(n - 1))] <- -phi
  crossprod(L)
}

# Kahan's triangular matrix R = diag(s^0, ..., s^(n-1)) (I - c U), U the strict upper triangle
# of ones, s = sin(theta), c = cos(theta), with each entry of U jittered by up to 5 %: it is
# exponentially ill-conditioned as theta falls. R R' has R for its reversed Cholesky factor,
# whose pivot ratios stay above about 1 / n; R'R shows its conditioning in both orders.
kahan_factor <- function(n, theta, seed) {
  set.seed(seed)
  upper <- upper.tri(diag(n))
  U <- upper * (1 + 0.05 * runif(n * n, -1, 1))
  sin(theta)^(0:(n - 1)) * (diag(n) - cos(theta) * U)
}
kahan_crossprod <- function(n, theta, seed) {
  exactly_symmetric(crossprod(kahan_factor(n, theta, seed)))
}
kahan_tcrossprod <- function(n, theta, seed) {
  exactly_symmetric(tcrossprod(kahan_factor(n, theta, seed)))
}

# L D L' with L unit lower triangular, entries uniform in (-1, 1) below the diagonal, and D
# graded geometrically from 1 down to `smallest`; its pivots show the grading in both orders.
graded_ldl <- function(n, smallest, seed) {
  set.seed(seed)
  L <- diag(n)
  L[lower.tri(L)] <- runif(n * (n - 1) / 2, -1, 1)
  D <- smallest^((0:(n - 1)) / (n - 1))
  exactly_symmetric(L %*% (D * t(L)))
}

# The pair 10^-p on the diagonal and 10^p beside it, with 1, 0.5, 1 (not positive definite:
# its Schur complement is 1 - 10^(3p)), on three random coordinates of an identity: for
# p > 103 the elimination of 10^-p overflows, and Inf * 0 makes a NaN pivot.
overflow_pair <- function(n, p, seed) {
  set.seed(seed)
  at <- sample(n, 3)
  H <- diag(n)
  H[at, at] <- matrix(c(10^-p, 0, 10^p, 0, 1, 0.5, 10^p, 0.5, 1), 3)
  H
}

# crossprod(L) of a random unit lower triangular L with N(0, sigma^2) entries: x_j is a random
# combination of the earlier coordinates plus a unit innovation. Random triangular matrices
# are exponentially ill-conditioned in n, while every pivot of the reversed order is 1.
unit_triangular <- function(n, sigma, seed) {
  set.seed(seed)
  L <- diag(n)
  L[lower.tri(L)] <- sigma * rnorm(n * (n - 1) / 2)
  crossprod(L)
}

# An autoregression that rises with phi up to a random peak and falls with 1 / phi after it:
# both ends have moderate variances and every coordinate is pinned by its neighbour on either
# side, so the pivots of both orders stay above 1 / (1 + phi^2), while the variance at the
# peak grows as phi^(2 peak).
rise_and_fall <- function(n, phi, seed) {
  set.seed(seed)
  peak <- sample(max(2, n %/% 3):max(2, n - n %/% 3), 1)
  L <- diag(n)
  L[cbind(2:n, 1:(n - 1))] <- -ifelse(seq_len(n - 1) < peak, phi, 1 / phi)
  crossprod(L)
}

# A block I - (1 - smallest) v v' / k on k coordinates, v a vector of k signs summing to 0
# where k is even, whose eigenvalue along v is `smallest`, beside a random positive-definite
# block on the others, the coordinates shuffled and scaled by small integers. The block has a
# constant diagonal, so the null direction of H scaled to a unit diagonal is v itself, of
# entries in {-1, 0, 1}, orthogonal to e: LAPACK's estimate of ||H_s^-1||_1, which probes with
# e / n, sign vectors, unit vectors and an alternating vector, can miss it and call an exactly
# singular matrix well-conditioned.
hidden_null_block <- function(n, smallest, seed) {
  set.seed(seed)
  k <- min(n, sample(2:6, 1))
  v <- sample(rep(c(1, -1), length.out = k))
  H <- diag(n)
  H[1:k, 1:k] <- diag(k) - (1 - smallest) * tcrossprod(v) / k
  if (n > k) {
    H[-(1:k), -(1:k)] <- crossprod(matrix(sample(-3:3, 2 * (n - k)^2, replace = TRUE), 2 * (n - k))) +
      diag(n - k)
  }
  at <- sample(n)
  d <- sample(c(1, 2, 3, 5, 10), n, replace = TRUE)
  d * t(d * H[at, at])
}
hidden_null <- function(n, smallest, seed) hidden_null_block(n, smallest, seed)
# The same block, of order 4, on consecutive coordinates of an identity: bandwidth 3.
hidden_null_in_identity <- function(n, smallest, seed) {
  set.seed(seed)
  order <- min(4, n)
  at <- sample(n - order + 1, 1) + 0:(order - 1)
  H <- diag(n)
  H[at, at] <- hidden_null_block(order, smallest, seed)
  H
}
# A random correlation matrix scaled by 2^-p, its entries subnormal or near it for p above
# 1000: exactly positive definite, but the rounding of its factorisations is absolute there,
# so the two orders of elimination can decide differently.
subnormal_scaled <- function(n, p, seed) {
  set.seed(seed)
  X <- matrix(rnorm(2 * n * n), 2 * n)
  exactly_symmetric(cov2cor(crossprod(X))) * 2^-p
}
# The same with only the last few coordinates scaled down by 2^-p.
subnormal_coordinates <- function(n, p, seed) {
  set.seed(seed)
  X <- matrix(rnorm(2 * n * n), 2 * n)
  d <- rep(1, n)
  d[n - sample(0:min(2, n - 1), sample(3, 1), replace = TRUE)] <- 2^(-p / 2)
  exactly_symmetric(d * t(d * cov2cor(crossprod(X))))
}

# Each family: its generator and the range of its parameter, drawn uniformly (`log` = TRUE:
# uniformly in log10); `never_positive_definite` when no LAPACK may let its lower triangle pass;
# `absolute_rounding` where entries or results leave the normal range, whose rounding is
# absolute, so that only how a call ends is held, not its relative accuracy.
families <- list(
  autoregression = list(make = autoregression, range = c(1.1, 3), log = FALSE),
  kahan_crossprod = list(make = kahan_crossprod, range = c(0.2, 1.4), log = FALSE),
  kahan_tcrossprod = list(make = kahan_tcrossprod, range = c(0.2, 1.4), log = FALSE),
  graded_ldl = list(make = graded_ldl, range = c(1e-18, 1), log = TRUE),
  overflow_pair = list(make = overflow_pair, range = c(60, 308), log = FALSE,
                       never_positive_definite = TRUE),
  unit_triangular = list(make = unit_triangular, range = c(0.2, 2.5), log = FALSE),
  rise_and_fall = list(make = rise_and_fall, range = c(1.1, 3), log = FALSE),
  hidden_null = list(make = hidden_null, range = c(1e-20, 1e-4), log = TRUE),
  hidden_null_in_identity = list(make = hidden_null_in_identity, range = c(1e-20, 1e-4), log = TRUE),
  subnormal_scaled = list(make = subnormal_scaled, range = c(990, 1074), log = FALSE,
                          absolute_rounding = TRUE),
  subnormal_coordinates = list(make = subnormal_coordinates, range = c(900, 1074), log = FALSE,
                               absolute_rounding = TRUE)
)

# How the upper triangle departs from the lower one:
#   "none"         exactly symmetric;
#   "allowance"    each entry above the diagonal moved by up to 0.9 n eps sqrt(H(i,i) H(j,j)),
#                  with random signs, within the package's allowance for rounding;
#   "eigenvector"  the same bound, spent along v v' for the eigenvector v of the smallest
#                  eigenvalue of H scaled to a unit diagonal, the direction that costs most;
#   "beyond"       each entry above the diagonal moved by up to 1e-8 sqrt(H(i,i) H(j,j)).
asymmetries <- c("none", "allowance", "eigenvector", "beyond")

move_upper <- function(H, size, shape) {
  upper <- upper.tri(H)
  scale <- sqrt(outer(abs(diag(H)), abs(diag(H))))
  H[upper] <- H[upper] + size * scale[upper] * shape[upper]
  H
}

smallest_scaled_eigenvector <- function(H) {
  d <- 1 / sqrt(abs(diag(H)))
  scaled <- exactly_symmetric(d * t(d * H))
  if (!all(is.finite(scaled))) return(NULL)
  e <- eigen(scaled, symmetric = TRUE)
  e$vectors[, nrow(H)]
}

asymmetric <- function(H, asymmetry, seed) {
  n <- nrow(H)
  set.seed(seed + 1)
  random_signs <- matrix(runif(n * n, -1, 1), n)
  allowance <- 0.9 * n * .Machine$double.eps
  switch(asymmetry,
         none = H,
         allowance = move_upper(H, allowance, random_signs),
         eigenvector = {
           v <- smallest_scaled_eigenvector(H)
           if (is.null(v)) return(move_upper(H, allowance, random_signs))
           shape <- outer(v, v)
           move_upper(H, allowance * sample(c(-1, 1), 1), shape / max(abs(shape[upper.tri(shape)])))
         },
         beyond = move_upper(H, 1e-8, random_signs))
}

# One case: the family's matrix, its coordinates reversed (H[n:1, n:1]) or not, then the
# asymmetry. The call that builds it is its label, so a case is reproduced by its label.
family_case <- function(family, n, parameter, seed, reversed = FALSE, asymmetry = "none") {
  H <- families[[family]]$make(n, parameter, seed)
  if (reversed) H <- H[n:1, n:1]
  asymmetric(H, asymmetry, seed)
}

case_label <- function(family, n, parameter, seed, reversed, asymmetry) {
  sprintf('family_case("%s", %d, %s, %d, reversed = %s, asymmetry = "%s")',
          family, n, format(parameter, digits = 15), seed, reversed, asymmetry)
}

# `count` cases drawn at random with `seed`: a family, n from 3 to 45, the family's parameter
# (to 3 significant digits, so that a label is short), a case seed, the orientation and the
# asymmetry. Each is a list of label, family, n, parameter, seed, reversed, asymmetry and H.
family_cases <- function(count, seed) {
  set.seed(seed)
  draws <- lapply(seq_len(count), function(i) {
    family <- sample(names(families), 1)
    range <- families[[family]]$range
    parameter <- if (families[[family]]$log) 10^runif(1, log10(range[1]), log10(range[2]))
                 else runif(1, range[1], range[2])
    list(family = family, n = sample(3:45, 1), parameter = signif(parameter, 3),
         seed = sample.int(1e6, 1), reversed = runif(1) < 0.5, asymmetry = sample(asymmetries, 1))
  })
  lapply(draws, function(d) {
    c(list(label = do.call(case_label, d)), d, list(H = do.call(family_case, d)))
  })
}

# ---- holding a route against another -----------------------------------------------------------

# How f(H) ends: its value (NULL after an error), "list" or the error's class and message, and
# what it wrote on the output and message streams.
call_end <- function(f, H) {
  value <- NULL
  seen <- console_of(value <- f(H))
  condition <- seen$condition
  list(value = value,
       verdict = if (is.null(condition)) "list"
                 else paste0(class(condition)[1], ": ", conditionMessage(condition)),
       stdout = seen$stdout, stderr = seen$stderr)
}

# How a call on `case` must end whatever the LAPACK (the not-positive-definite error and its
# console line), or NULL where the block route is to say.
known_end <- function(case) {
  if (!isTRUE(families[[case$family]]$never_positive_definite)) return(NULL)
  list(verdict = paste0("std::runtime_error: ", not_pd), stdout = paste0("\nerror: ", not_pd, "\n"),
       stderr = "")
}

# The relative error of each kind of element of q against `reference` (the list of k = n): the
# largest difference over the largest reference entry. An entry that is NaN or infinite where
# the other is not counts as an infinite error; equal infinities and two NaNs as none. A
# log-determinant's error is measured against a scale of at least 1: its absolute error is the
# relative error of the determinant, and a log-determinant of 1e-15 (det T_i = 1 exactly, as
# several families have it) is all rounding.
relative_errors <- function(q, reference) {
  relative <- function(i, least_scale = 0) {
    x <- c(q[[i]])
    r <- c(reference[[i]])
    difference <- abs(x - r)
    difference[(is.na(x) & is.na(r)) | (!is.na(x) & !is.na(r) & x == r)] <- 0
    difference[is.na(difference)] <- Inf
    if (max(difference) == 0) return(0)
    max(difference) / max(abs(r[is.finite(r)]), least_scale)
  }
  n <- length(reference)
  c(sd = relative(1), middle = max(vapply(2:(n - 2), relative, numeric(1))),
    ratio = relative(n - 1), logdet = relative(n, least_scale = 1))
}

# Each kind's error of `q` against `reference` as a ratio to the envelope that backward stability
# promises, 10 n eps kappa_s: kappa_s the 2-norm condition number, scaled to a unit diagonal, of
# H's symmetric part or of the symmetric matrix of its lower triangle, which the standard
# deviations read, whichever is larger; the log-determinants' errors absolute, but for the
# rounding of their own value (against a scale of at least 1).
envelope_ratios <- function(q, reference, H) {
  scaled_kappa <- function(S) {
    d <- 1 / sqrt(abs(diag(S)))
    scaled <- exactly_symmetric(d * t(d * S))
    if (!all(is.finite(scaled))) return(Inf)
    values <- eigen(scaled, symmetric = TRUE, only.values = TRUE)$values
    if (min(values) > 0) max(values) / min(values) else Inf
  }
  lower <- H
  lower[upper.tri(lower)] <- t(H)[upper.tri(H)]
  kappa_s <- max(scaled_kappa(H), scaled_kappa(lower))
  errors <- relative_errors(q, reference)
  ratio <- errors / (10 * nrow(H) * .Machine$double.eps * kappa_s)
  ratio[errors == 0] <- 0
  ratio
}

# Each kind's error of `fast` as a ratio to the error of `blocks`, both against `reference`,
# with `floor` under the block route's; infinite errors on both count as a ratio of 1.
error_ratios <- function(fast, blocks, reference, floor) {
  ratio <- relative_errors(fast, reference) / pmax(relative_errors(blocks, reference), floor)
  ratio[is.nan(ratio)] <- 1
  ratio
}
