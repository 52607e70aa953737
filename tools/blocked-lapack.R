# The blocked factorisations of src/blocked_*.cpp against the LAPACK routines they follow,
# bit for bit, on thousands of matrices: random, ill-conditioned, at the edge of singularity,
# exactly singular, with NaN or Inf entries, scaled into the subnormal range. Each matrix goes
# to dpotrf (both triangles), dtrtri (both triangles, on a Cholesky factor or a random
# triangle), dpotri and dgetrf, and to the blocked loop with its updates cut into slices of a
# size drawn at random (down to a single column per call, and an interrupt check after every
# call), and the results must agree in every bit, with the same status and pivots. Exits with
# status 1 on any difference. On a BLAS other than the reference one the same comparison (of the
# same algorithm, with LAPACK's block size, against that BLAS's own routines) reports how many
# results differ, which is expected there.
#   Rscript tools/blocked-lapack.R [matrices] [--seed=S] [--large]
# `matrices` (default 1000) of each routine, of orders 65 to 320 (LAPACK's block size is 64
# there); --large adds a few of order 1000 to 2000 with the package's own slicing.
args <- commandArgs(TRUE)
count <- as.integer(c(grep("^[0-9]+$", args, value = TRUE), "1000")[1])
seed <- as.integer(sub("^--seed=", "", c(grep("^--seed=", args, value = TRUE), "--seed=1"))[1])
large <- "--large" %in% args

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(if (length(file_arg)) file.path(dirname(file_arg[1]), "..") else ".")

source(file.path(root, "tools", "blocked-lapack-run.R"))
run <- load_blocked_run(root)

# ---- the families ---------------------------------------------------------------------------

orthogonal <- function(n) qr.Q(qr(matrix(rnorm(n * n), n)))
with_spectrum <- function(values) {
  Q <- orthogonal(length(values))
  S <- Q %*% (values * t(Q))
  (S + t(S)) / 2
}
spd <- function(n) crossprod(matrix(rnorm(2 * n * n), 2 * n)) / n + diag(n)
symmetric_families <- list(
  random = spd,
  ill_conditioned = function(n) with_spectrum(10^-seq(0, runif(1, 6, 15), length.out = n)),
  edge_of_singularity = function(n) { # smallest eigenvalue at the rounding of a factorisation
    with_spectrum(c(runif(n - 1, 0.5, 2), runif(1, 0.1, 100) * n * .Machine$double.eps))
  },
  exactly_singular = function(n) { # rank n / 2, or all ones
    if (runif(1) < 0.5) matrix(1, n, n) else tcrossprod(matrix(rnorm(n * n / 2), n))
  },
  indefinite = function(n) with_spectrum(c(runif(n - 1, 0.5, 2), -runif(1, 1e-16, 1))),
  not_finite = function(n) {
    H <- spd(n)
    i <- sample(n, 1); j <- sample(n, 1)
    H[i, j] <- H[j, i] <- sample(c(NaN, Inf, -Inf, NA), 1)
    H
  },
  subnormal_scaled = function(n) spd(n) * 10^-runif(1, 290, 310),
  huge_scaled = function(n) spd(n) * 10^runif(1, 150, 300)
)
general_families <- c(symmetric_families, list(
  gaussian = function(n) matrix(rnorm(n * n), n),
  duplicated_rows = function(n) { A <- matrix(rnorm(n * n), n); A[sample(n, 1), ] <- A[1, ]; A },
  zero_column = function(n) { A <- matrix(rnorm(n * n), n); A[, sample(n, 1)] <- 0; A },
  graded = function(n) matrix(rnorm(n * n), n) * 10^(-seq(0, 200, length.out = n))
))
triangle <- function(H, uplo) { # a Cholesky factor where there is one, or a random triangle
  R <- tryCatch(suppressWarnings(chol(H)), error = function(e) NULL)
  if (is.null(R) || runif(1) < 0.3) {
    R <- matrix(rnorm(length(H)), nrow(H))
    R[lower.tri(R)] <- 0
    diag(R) <- diag(R) * 10^-runif(nrow(H), 0, sample(c(1, 10, 300), 1))
    if (runif(1) < 0.1) R[sample(nrow(H), 1), sample(nrow(H), 1)] <- 0 # a zero pivot, maybe
  }
  if (uplo == "L") t(R) else R
}

# ---- the comparison -------------------------------------------------------------------------

set.seed(seed)
same <- function(x, y) identical(x, y, num.eq = FALSE)
slicing <- function() {
  list(slice = sample(c(1, 1e4, 1e5, 1e6, 2.5e8), 1), between = sample(c(1, 1e6, 5e8), 1))
}
compare <- function(routine, A, uplo, pacing) {
  reference <- run(routine, A, uplo, TRUE, NA, NA, NA)
  blocked <- run(routine, A, uplo, FALSE, pacing$slice, pacing$between, 0) # LAPACK's block size
  same(reference[1:3], blocked[1:3])
}
differences <- 0
total <- 0
report <- data.frame()
for (routine in c("potrf", "trtri", "potri", "getrf")) {
  families <- if (routine == "getrf") general_families else symmetric_families
  tally <- setNames(integer(length(families)), names(families))
  differ <- tally
  orders <- c(sample(65:320, count, replace = TRUE), if (large) c(1000, 1500, 2000))
  for (index in seq_along(orders)) {
    n <- orders[index]
    family <- names(families)[(index - 1) %% length(families) + 1]
    A <- families[[family]](n)
    uplo <- if (routine == "potri") "L" else sample(c("U", "L"), 1)
    if (routine %in% c("trtri", "potri")) A <- triangle(A, uplo)
    pacing <- if (n >= 1000) list(slice = NA, between = NA) else slicing()
    ok <- compare(routine, A, uplo, pacing)
    tally[family] <- tally[family] + 1
    if (!ok) {
      differ[family] <- differ[family] + 1
      cat(sprintf("DIFFERENT: %s uplo %s, %s, n = %d, slice %g, checks every %g\n", routine, uplo,
                  family, n, pacing$slice, pacing$between))
    }
  }
  report <- rbind(report, data.frame(routine = routine, family = names(families),
                                     matrices = as.integer(tally), different = as.integer(differ)))
  differences <- differences + sum(differ)
  total <- total + sum(tally)
}
print(report, row.names = FALSE)
cat(sprintf("%s (%s): %d matrices, %d different from LAPACK's routine\n", La_library(),
            extSoftVersion()[["BLAS"]], total, differences))
if (differences > 0) quit(status = 1)
