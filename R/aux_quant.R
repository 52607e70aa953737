#' Auxiliary quantities of a precision matrix
#'
#' For a symmetric positive-definite precision matrix `H` (the inverse of a
#' covariance matrix `S`) and a count `k`, describes the leading `k`
#' coordinates of a Gaussian vector one by one: the standard deviation of each
#' coordinate given the coordinates before it, the coefficient vector of every
#' trailing diagonal block of `H` against the piece of column just left of it,
#' and the log-determinants of the trailing diagonal blocks.
#'
#' @details
#' **What the numbers mean, for `k = nrow(H)`.** Take a Gaussian vector
#' \eqn{x} with precision matrix `H` and covariance `S = solve(H)`, and
#' `k = nrow(H)`, the default. Write
#' \eqn{T_i} for the trailing block `H[i:k, i:k]`, which is the precision
#' matrix of \eqn{x_i, \dots, x_k} given \eqn{x_1, \dots, x_{i-1}}.
#' \itemize{
#'   \item Entry \eqn{i} of element 1 is the standard deviation of \eqn{x_i}
#'     given \eqn{x_1, \dots, x_{i-1}}; entry 1 is `sqrt(S[1, 1])`.
#'   \item Element \eqn{i}, for \eqn{2 \le i \le k}, is minus the coefficients
#'     of \eqn{x_{i-1}} in the regression of \eqn{x_i, \dots, x_k} on
#'     \eqn{x_1, \dots, x_{i-1}}. For a correlation matrix `S`, element 2 is
#'     minus the correlations of the other variables with the first.
#'   \item Element `k + 1` holds \eqn{\log\det T_i}; its first entry is
#'     \eqn{\log\det H = -\log\det S}, and consecutive entries differ by twice
#'     the log of element 1:
#'     \eqn{\log\det T_{i+1} - \log\det T_i = 2 \log sd_i}.
#' }
#'
#' **The L D L' factorisation of `S`.** For `k = nrow(H)` the list is the
#' factorisation \eqn{S = L D L^\top}{S = L D L'}, with \eqn{L} unit lower
#' triangular, `L[(i + 1):n, i] = -q[[i + 1]]`, and `D = diag(q[[1]]^2)`;
#' equivalently `q[[1]]` is `diag(chol(S))` and `-q[[i + 1]]` is
#' `chol(S)[i, (i + 1):n] / chol(S)[i, i]`:
#' ```
#' q <- aux_quant(H); n <- nrow(H)
#' L <- diag(n)
#' for (i in seq_len(n - 1)) L[(i + 1):n, i] <- -q[[i + 1]]
#' all.equal(L %*% diag(c(q[[1]])^2) %*% t(L), unname(solve(H)))  # TRUE
#' ```
#' So \eqn{x = \mu + L e}, with \eqn{\mu} the mean of \eqn{x} and
#' independent innovations \eqn{e_i} of standard deviation `q[[1]][i]`
#' (\eqn{e_i} is \eqn{x_i} less its mean given the earlier coordinates):
#' drawing \eqn{x} coordinate by coordinate, the Gaussian log-density, the
#' conditional means and every regression on the earlier coordinates follow
#' from the list: [rmvnorm_aux()], [dmvnorm_aux()] and [condmvnorm_aux()] do
#' the first three, and `vignette("Tesrin")` shows them all.
#'
#' **`k` smaller than `nrow(H)`.** The statements above hold for
#' `k = nrow(H)` only. With a smaller `k`, entries 1 to `k - 1` of element 1
#' are still the standard deviations given the earlier coordinates only,
#' while entry `k` is `1 / sqrt(H[k, k])`, the standard deviation of
#' \eqn{x_k} given all other `nrow(H) - 1` coordinates. The blocks
#' `H[i:k, i:k]` stop at row and column `k`: they are the precisions of
#' \eqn{x_i, \dots, x_k} given all the other coordinates, before and after,
#' so element \eqn{i} holds minus the coefficients of \eqn{x_{i-1}} in the
#' regression of \eqn{x_i, \dots, x_k} on all the others, and consecutive
#' log-determinants no longer differ by \eqn{2 \log sd_i} (for
#' `solve(cor(mtcars))` and `k = 4` the differences are -7.82, -2.49, -2.75
#' against 0, -1.30, -1.81). Entry 1 of element `k + 1` is the
#' log-determinant of the whole of `H`, not of `H[1:k, 1:k]`. The
#' quantities of the marginal model of \eqn{x_1, \dots, x_k} are the leading
#' entries of the full call `q <- aux_quant(H)`: `q[[1]][1:k]`, the first
#' `k - i + 1` entries of `q[[i]]`, and `q[[n + 1]][1:k] - q[[n + 1]][k + 1]`,
#' which is `aux_quant(solve(solve(H)[1:k, 1:k]))`.
#'
#' **Which triangle is read.** The standard deviations come from the lower
#' triangle of `H` alone (`S` is the inverse of the symmetric matrix it
#' gives); the coefficient vectors and the log-determinants read the entries
#' of `H` as they are stored, both triangles.
#'
#' **Routes and their cost.** The route is chosen from the first
#' factorisation, the Cholesky factor \eqn{F} of the lower triangle with the
#' coordinates reversed, and its inverse. Write \eqn{H_s} for `H` scaled to a
#' unit diagonal, \eqn{E_s} for the part of its upper triangle that differs
#' from its lower one, and \eqn{\nu} for a bound from above on
#' \eqn{\|H_s^{-1}\|} (at least the condition number of \eqn{H_s}) read off
#' \eqn{F^{-1}}: a bound, not an estimate, so that no matrix singular in a
#' direction an estimate misses is taken for a well-conditioned one. The
#' bounds hold while the diagonal of `H` and the pivots stay in the normal
#' range of double precision (away from underflow and overflow by a factor
#' of \eqn{n / \epsilon}); outside it the pass-by-pass route decides.
#' \itemize{
#'   \item Symmetric enough: \eqn{\|E_s\|_1 \le 8 n \epsilon} and
#'     \eqn{\nu \|E_s\|_1 \le 8 n \epsilon}, the asymmetry moved through
#'     `H`'s conditioning no more than rounding, as an exactly symmetric `H`
#'     or `solve(S)` of a well-conditioned `S` has it (where the bound is too
#'     loose to say, an estimate of \eqn{\|H_s^{-1}\|_1} decides between this
#'     route and the stored entries, whose answers are then both within the
#'     \eqn{10 n \epsilon \kappa} of backward stability, and the bound has
#'     settled how the call ends). One Cholesky factorisation of `H` with
#'     its coordinates reversed and one triangular inverse, about 1.5 times
#'     `chol(H)`.
#'   \item Symmetric enough and banded, every entry more than \eqn{b} away
#'     from the diagonal zero in both triangles with \eqn{b \le n / 16} (the
#'     precision of an AR(p) process, a random walk or a spline penalty): the
#'     same factorisations in band storage, and each coefficient vector by one
#'     back substitution within the band, in time of the order of writing the
#'     list, \eqn{n^2 b}; the bound costs \eqn{n b} where the band's
#'     off-diagonal entries share a sign, and up to another \eqn{n^2 b / 2}
#'     where they alternate.
#'   \item Any other finite `H`, such as `solve(S)` of an ill-conditioned `S`:
#'     an LU factorisation without pivoting of the stored entries (in reverse
#'     order), guarded for stability and bounded away from singular, about
#'     3.5 times `chol(H)` with R's reference BLAS (the inverse of the lower
#'     triangle's factor, which the bounds need, is a sixth of it; where
#'     neither the lower triangle's bound nor the elimination's multipliers,
#'     held against those of a symmetric matrix with the same upper factor,
#'     bound the stored entries, the multipliers' triangle is inverted too,
#'     another sixth). If
#'     the lower triangle is what you mean, symmetrise first,
#'     `(H + t(H)) / 2`, for the cheaper route.
#'   \item Not bounded away from singular (\eqn{\nu \ge 10^{13}}), infinite
#'     entries, entries outside the normal range, and asymmetric matrices
#'     whose elimination without pivoting would grow or is not bounded away
#'     from singular: the pass-by-pass route, which factorises every block
#'     afresh, in time growing with \eqn{k^4}.
#' }
#' When \eqn{\nu} is too large for the Cholesky factorisation in the natural
#' order to be sure to succeed (above about \eqn{1 / (5 n^2 \epsilon)},
#' \eqn{10^9} at \eqn{n = 1000}), that factorisation, which decides the
#' not-positive-definite error, is run as well: one more `chol(H)`. These
#' are the ill-conditioned inputs, and those whose bound is loose: the bound
#' can exceed \eqn{\|H_s^{-1}\|_2} by up to a factor of \eqn{n}, so at
#' \eqn{n = 1000} a matrix with a condition number from about \eqn{10^7}
#' up may pay it. On a banded `H` it is always run, on the band, at a cost
#' of \eqn{n b^2}. A small `k` saves little: the whole `H` is factorised
#' for element 1. A long call gives way to an interrupt (Ctrl-C) between its
#' stages.
#'
#' **Two traps that give numbers without an error.** Only the upper triangle
#' of `H` filled, the lower one zero: the standard deviations, which read the
#' lower triangle, become `1 / sqrt(diag(H))`, and the coefficient vectors,
#' which read the column below the diagonal, become 0. Fill the lower triangle
#' first:
#' ```
#' U <- solve(Harman23.cor$cov); U[lower.tri(U)] <- 0
#' aux_quant(U)[[2]]                       # all 0
#' U[lower.tri(U)] <- t(U)[lower.tri(U)]   # now the full matrix
#' ```
#' A covariance matrix passed where the precision is expected: the results
#' are those of its inverse. Entry 1 of element 1 is the standard deviation of
#' \eqn{x_1} alone, so for a correlation matrix it must be 1:
#' ```
#' aux_quant(Harman23.cor$cov)[[1]][1]          # 2.33: a covariance, not H
#' aux_quant(solve(Harman23.cor$cov))[[1]][1]   # 1
#' ```
#'
#' **Names and classes.** The list has no names and the dimension names of
#' `H` are dropped; label the result yourself, for example
#' `rownames(q[[1]]) <- colnames(H)[seq_len(k)]`.
#'
#' **Sparse matrices.** A sparse double matrix of the \pkg{Matrix} package,
#' general, symmetric or triangular (`dgCMatrix`, `dsCMatrix`, `dtCMatrix`,
#' and their triplet and compressed-row forms, which are converted to these),
#' stands for `as.matrix(H)`: a symmetric one for both of its triangles,
#' the others with both triangles as stored. Where it is banded as the
#' banded route above needs (\eqn{b \le n / 16}, symmetric enough, finite
#' and not singular to working precision), as the precision of a Gaussian
#' Markov random field on a lattice in natural order or of an AR(p) process
#' is, its band is read straight from the sparse structure, and the call
#' needs little more memory than the list itself, `4 * k^2` bytes. Logical
#' and pattern sparse matrices are read as their double counterparts
#' (`TRUE` and a stored pattern entry as 1). The errors that need no dense
#' copy are found without one: `k` negative or `NA`, `H` not square or too
#' large, a lower triangle holding `NaN`; and where `H` is banded, its band's
#' own factorisation settles, wherever it proves it, that the lower triangle
#' is not positive definite (a non-positive diagonal entry, or a direction
#' of negative curvature beyond what rounding can explain) or that it is, so
#' that `k` of 0, 1 or more than `nrow(H)` ends with the index error at
#' once. Any other call is made on a dense copy, which takes
#' `8 * nrow(H)^2` bytes more and the time of the dense routes; where the
#' dense call's copies (about `20 * nrow(H)^2` bytes) would not fit in the
#' memory the R process may still use (what the system reports available,
#' less any address-space or control-group limit), the call ends at once
#' with a `std::runtime_error` that says so, instead of running out of
#' memory. For a sparse matrix that is not banded, reordering it to a narrow
#' band first (when the order of the coordinates is yours to choose) is what
#' makes it cheap. Either way the result, error and console line are those
#' of `aux_quant(as.matrix(H), k)`, to the bit.
#'
#' **The console line.** The errors of the linear algebra (those that name
#' `inv_sympd()`, `Mat::`, or `matrix multiplication`, and running out of
#' memory) also print `error: <message>` on R's standard output before the
#' error is raised. `suppressMessages()`, `sink(type = "message")` and
#' `try(silent = TRUE)` do not hide it; `capture.output()` or `sink()` do,
#' for example `invisible(capture.output(q <- try(aux_quant(H), silent = TRUE)))`.
#'
#' @param H A square numeric matrix: double, integer, logical, complex (its
#'   real part is used) or raw. Objects of the \pkg{Matrix} package stand
#'   for [as.matrix()] of them; banded sparse ones are read without it (see
#'   "Sparse matrices" above). Only its `dim` attribute and its entries are
#'   read.
#' @param k The number of leading coordinates to describe, between 2 and
#'   `nrow(H)`; a single number, truncated toward zero.
#'
#' @return An unnamed list of `k + 1` double vectors; as R numbers them:
#'   \describe{
#'     \item{`[[1]]`}{a `k` x 1 matrix: the standard deviation of coordinate
#'       \eqn{i} given coordinates \eqn{1, \dots, i-1} under the covariance
#'       matrix `solve(H)`; entry `k` is `1 / sqrt(H[k, k])`;}
#'     \item{`[[i]]`, for \eqn{2 \le i \le k-1}}{a \eqn{(k-i+1)
#'       \times 1}{(k-i+1) x 1} matrix: the solution `x` of
#'       `H[i:k, i:k] %*% x == H[i:k, i - 1]`;}
#'     \item{`[[k]]`}{a single number (no `dim`): `H[k, k - 1] / H[k, k]`;}
#'     \item{`[[k + 1]]`}{a `k` x 1 matrix: `log(abs(det(H[i:k, i:k])))`
#'       for \eqn{i = 1, \dots, k}, where \eqn{i = 1} is the whole of `H`.}
#'   }
#'
#' @section Errors:
#' Every error is an R error condition with elements `message`, `call` and
#' `cppstack`, whose classes are the C++ exception type, `"C++Error"`,
#' `"error"` and `"condition"`, so `tryCatch()` can catch it by any of them.
#' The errors are checked in this order; after each, what to check.
#' \itemize{
#'   \item `k` of length other than 1 (`NULL` included): `Rcpp::not_compatible`,
#'     "expecting a single value"; `k` of a type that is not logical,
#'     integer, double, complex or raw: `Rcpp::not_compatible`,
#'     "not compatible with requested type". `k` is checked before `H`.
#'     R coerces `k` to an integer first, so `k = Inf` or `k = 1e10` becomes
#'     `NA`, with R's warning "NAs introduced by coercion to integer range".
#'     Check: `k` is a single number, not a string such as `"3"`
#'     (`typeof(k)`, `length(k)`).
#'   \item `H` without a two-entry `dim` (a vector, a data frame, an array of
#'     other than two dimensions): `Rcpp::not_a_matrix`, "not a matrix".
#'   \item `H` with more than 4294967295 (\eqn{2^{32} - 1}) entries, which
#'     for a square `H` means a side over 65535 (32 GB of doubles):
#'     `std::logic_error`, "Mat::init(): requested size is too large; suggest
#'     to compile in C++11 mode or enable ARMA_64BIT_WORD". Such an `H` is too
#'     large for this package whatever `k` is, since the whole of `H` is
#'     copied and factorised; the message's suggestion is about how the
#'     linear-algebra library is compiled, not a setting a user can change.
#'     No memory for the copy of `H`: `std::bad_alloc`, "std::bad_alloc" (the
#'     console line reads "arma::memory::acquire(): out of memory").
#'   \item `H` of a type such as character or list: `Rcpp::not_compatible`,
#'     "not compatible with requested type", the same message as for `k`.
#'     Check `typeof(H)`: a character matrix often comes from [as.matrix()]
#'     of a data frame with a character or factor column; use
#'     [data.matrix()] or drop that column.
#'   \item negative `k`: `std::invalid_argument`, "k must not be negative,
#'     but is -3" (with the value given); `NA`: `std::invalid_argument`,
#'     "k must not be negative or NA, but is NA". No console line.
#'   \item `H` not square: `std::logic_error`,
#'     "inv_sympd(): given matrix must be square sized".
#'   \item the symmetric matrix given by the lower triangle of `H` not
#'     positive definite, or holding `NaN`, `NA` or an infinite entry below
#'     the diagonal: `std::runtime_error`,
#'     "inv_sympd(): matrix is singular or not positive definite".
#'     Check, on the lower triangle that is read:
#'     `anyNA(H[lower.tri(H, diag = TRUE)])` and `is.finite()` of the same
#'     entries, then the smallest eigenvalue,
#'     `min(eigen(H, symmetric = TRUE, only.values = TRUE)$values)`, which
#'     reads the lower triangle only, as this function does. A precision
#'     matrix computed as `solve()` of a singular or nearly singular
#'     covariance (collinear variables, fewer observations than variables)
#'     is the usual cause.
#'   \item `k` of 0 or 1, `k` larger than `nrow(H)`, or an empty `H`:
#'     `std::logic_error`, "Mat::operator(): index out of bounds". Check: `k`
#'     is between 2 and `nrow(H)`, and `H` has at least two rows; the default
#'     `k = nrow(H)` needs nothing more.
#'   \item a trailing block `H[i:k, i:k]`, or a leading block of `S`, found
#'     exactly singular: `std::runtime_error`, "matrix multiplication:
#'     inverse of singular matrix; suggest to use solve() instead". The
#'     wording is that of the linear-algebra library, and `solve()` does not
#'     help here. It cannot happen for a symmetric positive-definite `H` that
#'     is well conditioned. Check `isSymmetric(H)` and the entries of `H`
#'     above the diagonal (the stored blocks are singular although the lower
#'     triangle is positive definite), or the condition number (`kappa(H)`)
#'     when `H` is nearly singular.
#' }
#' R's own errors during the call (memory running out while `H` is coerced,
#' a locked `.Random.seed`) reach the caller in R's own words.
#'
#' @seealso [aux_quant_cov()] for the list from a covariance matrix;
#'   [rmvnorm_aux()], [dmvnorm_aux()] and [condmvnorm_aux()] for draws, the
#'   density and the distribution of later coordinates given the first ones;
#'   `vignette("Tesrin")` for them and for regressions, on real data;
#'   [chol()], [chol2inv()] and [determinant()], which give the same
#'   quantities one at a time for a symmetric `H`.
#' @export
#' @examples
#' H <- solve(Harman23.cor$cov) # precision matrix of eight body measurements
#' q <- aux_quant(H)
#' rownames(q[[1]]) <- colnames(H)
#' q[[1]]                       # standard deviations given earlier measurements
#' q[[2]]                       # minus the correlations with height
#' q[[length(q)]]               # log-determinants of the trailing blocks
#'
#' # the list is the L D L' factorisation of S = solve(H)
#' n <- nrow(H)
#' L <- diag(n)
#' for (i in seq_len(n - 1)) L[(i + 1):n, i] <- -q[[i + 1]]
#' all.equal(L %*% diag(c(q[[1]])^2) %*% t(L), unname(solve(H)))
#'
#' # the first three coordinates, the others integrated out of [[1]]
#' aux_quant(H, k = 3)
#'
#' # errors are ordinary R errors; the console line can be captured
#' invisible(capture.output(
#'   e <- tryCatch(aux_quant(diag(3), k = 5), error = identity)
#' ))
#' conditionMessage(e)
#' class(e)
aux_quant <- function(H, k = NROW(H)) {
  if (inherits(H, "Matrix")) {
    columns <- compressed_columns(H)
    if (!is.null(columns)) {
      return(.Call("Tesrin_aux_quant_sparse", columns@Dim, columns@p, columns@i, columns@x, k,
                   PACKAGE = "Tesrin"))
    }
    H <- as.matrix(H)
  }
  .Call("Tesrin_aux_quant", H, k, PACKAGE = "Tesrin")
}

# A sparse matrix of the Matrix package (double, logical or pattern; general, symmetric or
# triangular; in compressed-column, triplet or compressed-row form) as the dgCMatrix of the same
# entries, with both triangles and the diagonal stored as as.matrix() gives them, a logical or
# pattern entry as the double as.matrix() and the dense call's coercion make of it; NULL for any
# other object.
compressed_columns <- function(H) {
  forms <- c("CsparseMatrix", "TsparseMatrix", "RsparseMatrix")
  kinds <- c("generalMatrix", "symmetricMatrix", "triangularMatrix")
  if (!methods::is(H, "sparseMatrix") || !any(vapply(forms, methods::is, TRUE, object = H)) ||
      !any(vapply(kinds, methods::is, TRUE, object = H))) {
    return(NULL)
  }
  if (!methods::is(H, "dsparseMatrix")) H <- methods::as(H, "dMatrix")
  methods::as(methods::as(H, "CsparseMatrix"), "generalMatrix")
}
