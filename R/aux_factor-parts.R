#' The list's parts from a factor object
#'
#' The elements of `aux_quant(H)` read from the factor object of
#' [aux_factor()], one at a time: `f[[i]]` is `aux_quant(H)[[i]]` with the
#' same shape, `length(f)` is `n + 1` and `as.list(f)` is the whole list.
#' They are parts of the natural order: a fill-reduced object factorises `H`
#' in the natural order for the first of them and keeps that factor.
#'
#' With `H = U U'`, `U` upper triangular: `f[[1]]` is `1 / diag(U)`;
#' `f[[n + 1]][i]` is `2 * sum(log(diag(U)[i:n]))`, the log-determinant of
#' `H[i:n, i:n] = U[i:n, i:n] U[i:n, i:n]'`; and the coefficient vector
#' `f[[i + 1]]`, the solution of `H[(i + 1):n, (i + 1):n] x = H[(i + 1):n, i]`,
#' is `-U[i, i]` times entries `(i + 1):n` of `solve(t(U), e_i)`: one sparse
#' triangular solve, in which only the trailing block of `U'` from `i` takes
#' part (the solution is zero above `i`).
#'
#' @param x A factor object of [aux_factor()].
#' @param i The element: a single whole number from 1 to `n + 1`.
#' @param ... Not used.
#'
#' @return `x[[i]]`: an `n` x 1 matrix for `i = 1` and `i = n + 1`, an
#'   `(n - i + 1)` x 1 matrix for `2 <= i < n`, a single number for `i = n`.
#'   `length(x)`: `n + 1`. `as.list(x)`: the unnamed list of these `n + 1`
#'   elements, [aux_quant()]'s.
#' @name aux_factor-parts
#' @examples
#' H <- solve(Harman23.cor$cov)
#' f <- aux_factor(H)
#' all.equal(f[[3]], aux_quant(H)[[3]])
#' all.equal(as.list(f), aux_quant(H))
NULL

#' @rdname aux_factor-parts
#' @export
`[[.aux_factor` <- function(x, i, ...) {
  call <- call("[[", substitute(x), substitute(i)) # the user's call, not the method's
  n <- x$size
  if (!is.numeric(i) || length(i) != 1L || !is.finite(i) || i != round(i) || i < 1 || i > n + 1) {
    fail(call, "the element must be a single whole number from 1 to ", n + 1)
  }
  f <- natural_factor(x, call)
  if (i == 1) return(matrix(1 / rev(f$diagonal)))
  if (i == n + 1) return(matrix(2 * rev(cumsum(log(f$diagonal)))))
  coefficients <- trailing_coefficients(f, n + 2L - i)[[1L]]
  if (i == n) c(coefficients) else coefficients
}

#' @rdname aux_factor-parts
#' @export
length.aux_factor <- function(x) x$size + 1L

#' @rdname aux_factor-parts
#' @export
as.list.aux_factor <- function(x, ...) {
  call <- sys.call()
  n <- x$size
  if (n < 2L) return(list(x[[1L]], x[[2L]]))
  f <- natural_factor(x, call)
  # the factor's positions t = n, ..., 2 give the coefficient vectors [[2]], ..., [[n]],
  # solved together in blocks of columns of about 2^22 doubles
  width <- max(1L, min(n, 2^22 %/% n))
  positions <- seq.int(n, 2L)
  parts <- unlist(lapply(split(positions, (seq_along(positions) - 1L) %/% width),
                         function(t) trailing_coefficients(f, t)), recursive = FALSE)
  parts[[n - 1L]] <- c(parts[[n - 1L]])
  c(list(x[[1L]]), unname(parts), list(x[[n + 1L]]))
}

# The coefficient vectors of the natural-order factor's positions t (each >= 2): with
# U = J L J, -U[i, i] solve(t(U), e_i)[(i + 1):n] for i = n + 1 - t is -L[t, t] times entries
# t - 1, ..., 1 of y = solve(t(L), e_t), which is zero below t.
trailing_coefficients <- function(f, t) {
  k <- f$size
  E <- matrix(0, k, length(t))
  E[cbind(t, seq_along(t))] <- 1
  y <- factor_solve(f, E, transpose = TRUE)
  lapply(seq_along(t), function(j) matrix(-f$diagonal[t[j]] * y[(t[j] - 1L):1L, j]))
}
