# The native code of the working tree held against the code of a git revision, bit for bit.
# Both src/ directories (the revision's from git, the working tree's as it is) are built into
# shared libraries of their own and loaded side by side; every input goes to both, and each
# outcome must be the same to the bit: the list, or the error's classes, message, recorded call
# and stack trace, with what the call printed, the warnings R raised and the state of H after.
#   Rscript tools/same-results.R [inputs] [--rev=REV] [--seed=S] [--only=ID]
# `inputs` random inputs (default 4000) follow the fixed ones; REV defaults to HEAD. A
# difference is reported with the ID of its input; --only=ID runs that input alone and prints
# both outcomes in full. Exits with status 1 on any difference.
args <- commandArgs(TRUE)
option <- function(name, default) {
  given <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(given)) given[length(given)] else default
}
count <- as.integer(c(grep("^[0-9]+$", args, value = TRUE), "4000")[1])
revision <- option("rev", "HEAD")
base_seed <- as.integer(option("seed", "20260401"))
only <- option("only", NULL)

file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(if (length(file_arg)) file.path(dirname(file_arg[1]), "..") else ".")
helpers <- file.path(root, "tests", "testthat")
for (helper in c("helper-aux-quant.R", "helper-hostile.R", "helper-error-cases.R")) {
  source(file.path(helpers, helper))
}
invisible(loadNamespace("Rcpp")) # the module calls the routines Rcpp registers

# ---- the two builds -----------------------------------------------------------------------------

git <- function(...) {
  out <- suppressWarnings(system2("git", c("-C", shQuote(root), ...), stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) {
    stop("git ", paste(c(...), collapse = " "), ":\n", paste(out, collapse = "\n"))
  }
  out
}
commit <- git("rev-parse", "--verify", "--quiet", shQuote(paste0(revision, "^{commit}")))

work <- file.path(tempdir(), "same-results")
dir.create(work, showWarnings = FALSE)
revision_src <- file.path(work, "revision")
dir.create(revision_src)
archive <- file.path(work, "revision.tar")
invisible(git("archive", "--format=tar", "-o", shQuote(archive), commit, "src"))
untar(archive, exdir = revision_src)
revision_src <- file.path(revision_src, "src")

# The .cpp and .h files at the top of `src` (what R CMD INSTALL compiles), built in a directory
# of their own with the Rcpp and RcppArmadillo headers and R's LAPACK and BLAS, as in the
# package's own build. Returns the path of the shared library.
build_side <- function(src, name) {
  dir <- file.path(work, name)
  dir.create(dir)
  sources <- list.files(src, pattern = "[.](cpp|h)$", full.names = TRUE)
  if (!any(grepl("[.]cpp$", sources))) stop("no .cpp file in ", src)
  file.copy(sources, dir)
  headers <- vapply(c("Rcpp", "RcppArmadillo"), function(p) system.file("include", package = p), "")
  writeLines(c(paste("PKG_CPPFLAGS =", paste0("-I", shQuote(headers), collapse = " ")),
               "PKG_LIBS = $(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)"), file.path(dir, "Makevars"))
  library_file <- paste0("tesrin_", name, .Platform$dynlib.ext)
  cpp <- basename(sources[grepl("[.]cpp$", sources)])
  command <- sprintf("cd %s && %s CMD SHLIB -o %s %s", shQuote(dir),
                     shQuote(file.path(R.home("bin"), "R")), library_file,
                     paste(shQuote(cpp), collapse = " "))
  log <- suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
  list(library = file.path(dir, library_file), log = log)
}
started <- proc.time()[[3]]
sides <- c(revision = revision_src, tree = file.path(root, "src"))
builds <- parallel::mclapply(names(sides), function(s) {
  tryCatch(build_side(sides[[s]], s),
           error = function(e) list(library = "", log = conditionMessage(e)))
}, mc.cores = 2)
names(builds) <- names(sides)
for (s in names(sides)) {
  if (!file.exists(builds[[s]]$library)) {
    cat(builds[[s]]$log, sep = "\n")
    stop("building ", sides[[s]], " failed")
  }
}
entries <- lapply(builds, function(b) getNativeSymbolInfo("Tesrin_aux_quant", dyn.load(b$library)))
file_list <- function(src) paste(list.files(src, "[.](cpp|h)$"), collapse = " ")
cat(sprintf("revision %s (%s): %s\n", revision, substr(commit, 1, 12), file_list(revision_src)))
cat(sprintf("working tree: %s\n", file_list(sides[["tree"]])))
cat(sprintf("built both in %.0f s\n\n", proc.time()[[3]] - started))

# ---- one call, as R sees it --------------------------------------------------------------------

# The same closure and the same call for both sides, so that the recorded calls are alike.
invoke <- function(entry, H, k) .Call(entry, H, k)

seconds <- c(revision = 0, tree = 0)
outcome_of <- function(side, H, k) {
  pristine <- unserialize(serialize(H, NULL)) # a copy the call cannot reach
  value <- NULL
  warnings <- character()
  started <- proc.time()[[3]]
  keep_warning <- function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }
  seen <- console_of(withCallingHandlers(value <- invoke(entries[[side]], H, k),
                                         warning = keep_warning))
  seconds[[side]] <<- seconds[[side]] + proc.time()[[3]] - started
  failure <- seen$condition
  list(value = value,
       class = if (!is.null(failure)) class(failure),
       message = if (!is.null(failure)) conditionMessage(failure),
       call = failure$call, cppstack = failure$cppstack,
       stdout = seen$stdout, stderr = seen$stderr, warnings = warnings,
       H_unchanged = identical(H, pristine, num.eq = FALSE, single.NA = FALSE))
}

same <- function(a, b) identical(a, b, num.eq = FALSE, single.NA = FALSE, attrib.as.set = FALSE)

# "list", or the error's first class and message (with a trailing number, as in the messages
# about a negative k, written as <k>).
kind_of <- function(outcome) {
  if (is.null(outcome$class)) return("list")
  paste0(outcome$class[1], ": ", sub("-?[0-9]+$", "<k>", outcome$message))
}
# The same in a word, for the table by family.
short_kinds <- setNames(
  c("not square", "not pd", "bounds", "singular", "one value", "type", "not a matrix", "k < 0"),
  c(not_square, not_pd, out_of_bounds, singular, single, incompatible, "not a matrix",
    "k must not"))
short_kind <- function(kind) {
  if (kind == "list") return(kind)
  for (text in names(short_kinds)) if (grepl(text, kind, fixed = TRUE)) return(short_kinds[[text]])
  kind
}

# Where two lists differ: the first element and entry, with both values to the last bit.
value_difference <- function(a, b) {
  if (is.null(a) || is.null(b)) {
    return(if (is.null(a)) "the revision failed, the working tree returned a list"
           else "the revision returned a list, the working tree failed")
  }
  if (length(a) != length(b)) return(sprintf("lists of length %d and %d", length(a), length(b)))
  for (e in seq_along(a)) {
    if (same(a[[e]], b[[e]])) next
    if (!same(attributes(a[[e]]), attributes(b[[e]])) || length(a[[e]]) != length(b[[e]])) {
      return(sprintf("element %d: lengths %d and %d, attributes %s and %s", e, length(a[[e]]),
                     length(b[[e]]), deparse1(attributes(a[[e]])), deparse1(attributes(b[[e]]))))
    }
    x <- c(a[[e]])
    y <- c(b[[e]])
    j <- which(!mapply(same, x, y))
    return(sprintf("element %d, entry %d of %d entries that differ: %a and %a", e, j[1],
                   length(j), x[j[1]], y[j[1]]))
  }
  "attributes of the list"
}

describe <- function(field, a, b) {
  if (field == "value") return(value_difference(a$value, b$value))
  show <- function(x) paste(deparse(x), collapse = " ")
  sprintf("%s: %s and %s", field, show(a[[field]]), show(b[[field]]))
}

# ---- the inputs ----------------------------------------------------------------------------------

fresh_seed <- function() sample.int(.Machine$integer.max, 1)

# A symmetric matrix Q diag(values) Q' with a few eigenvalues near zero, some of them negative;
# exactly symmetric or as the product leaves it.
few_small_eigenvalues <- function(n, smallest) {
  Q <- qr.Q(qr(matrix(rnorm(n * n), n)))
  values <- runif(n, 1, 10)
  few <- sample(n, min(n, sample(1:2, 1)))
  values[few] <- smallest[seq_along(few)] * sample(c(1, 1, 1, -1), length(few), replace = TRUE)
  H <- Q %*% (values * t(Q))
  if (runif(1) < 0.5) (H + t(H)) / 2 else H
}

# solve(S), or S itself when R finds S singular.
inverse_or_self <- function(S) tryCatch(solve(S), error = function(e) S)

# The families of random inputs. Each makes H for an order near n, and may fix k.
generators <- list(
  symmetric = function(n) {
    if (runif(1) < 0.6 || n < 1) random_precision(n, fresh_seed())
    else conditioned_precision(n, 10^runif(1, 0, 8), fresh_seed())
  },
  rounding = function(n) { # symmetric to rounding
    P <- if (runif(1) < 0.7 || n < 1) random_precision(n, fresh_seed())
         else conditioned_precision(n, 10^runif(1, 0, 10), fresh_seed())
    if (n < 1) P else inverse_or_self(inverse_or_self(P))
  },
  kernel = function(n) {
    inverse_or_self(grid_covariance(max(n, 2), sample(c("matern", "gaussian", "exponential"), 1)))
  },
  perturbed_upper = function(n) perturbed_upper(n, 10^runif(1, -16, -0.5), fresh_seed()),
  asymmetric = function(n) {
    H <- random_precision(n, fresh_seed())
    upper <- upper.tri(H)
    switch(sample(4, 1),
           H + runif(1, 0.01, 1) * upper,
           H + matrix(runif(n * n, 0, runif(1, 0.1, 2)), n),
           { H[upper] <- 50 * H[upper] + 30; H }, # elimination without pivoting would grow
           { H[!upper & row(H) != col(H)] <- H[!upper & row(H) != col(H)] * runif(1, 0.5, 3); H })
  },
  asymmetric_beyond_k = function(n) { # the leading k x k block symmetric, the rest not
    n <- max(n, 3)
    k <- sample(2:(n - 1), 1)
    H <- random_precision(n, fresh_seed())
    beyond <- upper.tri(H) & col(H) > k
    H[beyond] <- if (runif(1) < 0.7) {
      H[beyond] * (1 + 10^runif(1, -12, -1) * runif(sum(beyond)))
    } else {
      sample(c(Inf, -Inf, NaN, NA), sum(beyond), replace = TRUE)
    }
    list(H = H, k = k)
  },
  singular_block = function(n) { # a trailing block with row i twice row r, exactly singular
    n <- max(n, 3)
    k <- sample(3:n, 1)
    i <- 1 + sample(k - 2, 1) # the block H[i:k, i:k], 2 <= i <= k - 1
    r <- i + sample(k - i, 1)
    H <- random_precision(n, fresh_seed())
    H[r, i] <- H[i, i] / 2
    H[i, (i + 1):k] <- 2 * H[r, (i + 1):k]
    list(H = H, k = k)
  },
  small_first_null = function(n) {
    # nearly singular along a vector with a small first entry: the reversed factorisation,
    # which ends at coordinate 0, keeps its pivots clear of zero while the forward one may fail
    n <- max(n, 3)
    v <- c(10^-runif(1, 1.5, 3), rnorm(n - 2, sd = 10^-runif(1, 0, 1.5)), 1)
    Q <- qr.Q(qr(cbind(v, matrix(rnorm(n * (n - 1)), n))))
    H <- Q %*% (c(sample(c(-1, 1), 1) * 10^-runif(1, 15.5, 18), runif(n - 1, 1, 10)) * t(Q))
    if (runif(1) < 0.5) (H + t(H)) / 2 else H
  },
  near_singular = function(n) few_small_eigenvalues(max(n, 1), 10^-runif(2, 8, 20)),
  conditioned = function(n) {
    n <- max(n, 2)
    H <- conditioned_precision(n, 10^runif(1, 8, 20), fresh_seed())
    switch(sample(3, 1), H, H / max(diag(H)), inverse_or_self(inverse_or_self(H)))
  },
  not_finite = function(n) {
    n <- max(n, 1)
    H <- random_precision(n, fresh_seed())
    where <- switch(sample(4, 1), upper.tri(H), lower.tri(H), row(H) == col(H), matrix(TRUE, n, n))
    if (!any(where)) where <- row(H) == col(H)
    cells <- which(where)
    cells <- cells[sample.int(length(cells), min(length(cells), sample(1:3, 1)))]
    H[cells] <- sample(c(NaN, NA, Inf, -Inf), length(cells), replace = TRUE)
    if (runif(1) < 0.3) H[t(matrix(seq_len(n * n), n))[cells]] <- H[cells] # the mirror too
    H
  },
  explosive_autoregression = function(n) { # the precision of x_t = phi x_{t-1} + e_t, phi > 1
    n <- max(n, 2)
    L <- diag(n)
    L[cbind(2:n, 1:(n - 1))] <- -runif(1, 1.1, 3)
    crossprod(L)
  },
  graded = function(n) { # L D L' with D falling from 1 to 1e-18
    n <- max(n, 2)
    L <- diag(n)
    L[lower.tri(L)] <- rnorm(n * (n - 1) / 2, sd = runif(1, 0.1, 1))
    d <- 10^-seq(0, runif(1, 8, 18), length.out = n)
    if (runif(1) < 0.3) d <- sample(d)
    H <- L %*% (d * t(L))
    if (runif(1) < 0.5) (H + t(H)) / 2 else H
  },
  rank_deficient = function(n) {
    n <- max(n, 2)
    rank <- sample(n - 1, 1)
    H <- crossprod(matrix(rnorm(rank * n), rank, n))
    if (runif(1) < 0.3) H + diag(10^-runif(1, 12, 16), n) else H
  },
  hostile = function(n) { # R types, odd dims and entries of every kind, k of every R type
    H <- hostile_matrix()
    list(H = H, k = if (runif(1) < 0.3) NROW(H) else hostile_count(NROW(H)))
  }
)
weights <- c(symmetric = 10, rounding = 10, kernel = 8, perturbed_upper = 8, asymmetric = 8,
             asymmetric_beyond_k = 5, singular_block = 3, small_first_null = 4, near_singular = 10,
             conditioned = 10, not_finite = 8, explosive_autoregression = 6, graded = 8,
             rank_deficient = 4, hostile = 5)

# k = n mostly, else below n, at the edges, negative or NA, or given as a double.
random_count <- function(n) {
  switch(sample(5, 1, prob = c(0.5, 0.25, 0.12, 0.06, 0.07)),
         n,
         if (n >= 3) sample(2:(n - 1), 1) else n,
         sample(c(0L, 1L, n + 1L), 1),
         list(-1L, -2L, -sample.int(1e9, 1), NA_integer_)[[sample(4, 1)]],
         n + sample(c(-0.5, 0.5, 0.999), 1))
}

random_input <- function(seed) {
  set.seed(seed)
  generator <- sample(names(weights), 1, prob = weights)
  n <- if (runif(1) < 0.012) sample(100:300, 1)
       else sample(0:60, 1, prob = c(rep(4, 5), rep(1, 56))) # 0 to 4 more often
  made <- generators[[generator]](n)
  if (!is.list(made) || is.data.frame(made)) made <- list(H = made, k = random_count(NROW(made)))
  list(id = paste0("r", seed - base_seed), generator = generator, seed = seed,
       H = made$H, k = made$k)
}

# The fixed inputs: every error case, the inputs of the route tests with their k.
fixed_inputs <- function() {
  cases <- lapply(error_cases, function(case) {
    list(generator = "error case", label = case[[1]], H = case[[2]], k = case[[3]])
  })
  set.seed(base_seed)
  not_finite <- `[<-`(random_precision(6), 2, 5, Inf)
  unstable <- random_precision(12)
  unstable[upper.tri(unstable)] <- 50 * unstable[upper.tri(unstable)] + 30
  weak_block <- random_precision(8)
  weak_block[7, 8] <- weak_block[7, 7] * weak_block[8, 8] / weak_block[8, 7] * (1 + 1e-15)
  routes <- list(
    "random_precision(3)" = random_precision(3),
    "random_precision(10)" = random_precision(10),
    "random_precision(45)" = random_precision(45),
    "solve(Harman74.cor$cov)" = solve(Harman74.cor$cov),
    "solve(cov(longley))" = solve(cov(longley)),
    "solve(cor(USJudgeRatings))" = solve(cor(USJudgeRatings)),
    "solve(cov(mtcars))" = solve(cov(mtcars)),
    "solve(crossprod(30 x 30) + I)" = solve(crossprod(matrix(rnorm(900), 30)) + diag(30)),
    "diag(c(3, 1, 4, 1, 5))" = diag(c(3, 1, 4, 1, 5)),
    "3 x 3 example" = matrix(c(4, 2, 1, 2, 3, 0.5, 1, 0.5, 2), 3),
    "matern 30" = solve(grid_covariance(30, "matern")),
    "exponential 60" = solve(grid_covariance(60, "exponential")),
    "gaussian 60" = solve(grid_covariance(60, "gaussian")),
    "perturbed_upper(50, 1e-6)" = perturbed_upper(50, 1e-6),
    "perturbed_upper(40, 0.3)" = perturbed_upper(40, 0.3),
    "random_precision(25) + 0.2 upper" = random_precision(25) + 0.2 * upper.tri(diag(25)),
    "Inf above the diagonal" = not_finite,
    "upper 50 H + 30" = unstable,
    "nearly singular trailing block" = weak_block,
    "rows (1, 2), (0.5, 1)" = rbind(c(1, 2), c(0.5, 1)),
    "rows (1, 3), (0.5, 1)" = rbind(c(1, 3), c(0.5, 1)))
  for (rank in 1:4) {
    routes[[sprintf("crossprod of rank %d", rank)]] <- crossprod(matrix(rnorm(5 * rank), rank))
  }
  for (label in names(routes)) {
    H <- routes[[label]]
    n <- nrow(H)
    for (k in unique(c(2, 3, max(2, n %/% 3), n - 1, n))) {
      if (k < 2 || k > n) next
      cases[[length(cases) + 1]] <- list(generator = "route test", label = label, H = H, k = k)
    }
  }
  for (j in seq_along(cases)) cases[[j]]$id <- paste0("f", j)
  cases
}

reproducer <- function(input) {
  what <- if (is.null(input$seed)) sprintf("%s \"%s\"", input$generator, input$label)
          else sprintf("seed %d, generator %s", input$seed, input$generator)
  order <- if (length(dim(input$H)) == 2 && nrow(input$H) != ncol(input$H)) {
    paste(dim(input$H), collapse = " x ")
  } else {
    NROW(input$H)
  }
  sprintf("input %s (%s, n = %s, k = %s)", input$id, what, order, deparse1(input$k))
}

# ---- the run ------------------------------------------------------------------------------------

fixed <- fixed_inputs()
input_of <- function(id) {
  if (startsWith(id, "f")) fixed[[as.integer(substring(id, 2))]]
  else random_input(base_seed + as.integer(substring(id, 2)))
}
ids <- if (!is.null(only)) only else c(vapply(fixed, `[[`, "", "id"), paste0("r", seq_len(count)))

started <- proc.time()[[3]]
kinds <- character(length(ids))
generator_of <- character(length(ids))
differences <- character()
for (j in seq_along(ids)) {
  input <- input_of(ids[j])
  a <- outcome_of("revision", input$H, input$k)
  b <- outcome_of("tree", input$H, input$k)
  kinds[j] <- kind_of(b)
  generator_of[j] <- input$generator
  differing <- names(a)[!mapply(same, a, b)]
  if (length(differing)) {
    what <- vapply(differing, describe, "", a, b)
    differences <- c(differences,
                     paste0(reproducer(input), ":\n", paste0("    ", what, collapse = "\n")))
  }
  if (!is.null(only)) {
    cat(reproducer(input), "\n\nrevision:\n")
    str(a)
    cat("\nworking tree:\n")
    str(b)
  }
}

cat("inputs by outcome (of the working tree):\n")
by_kind <- table(kinds)
cat(sprintf("%7d  %s\n", by_kind, names(by_kind)), sep = "")
cat("\ninputs by family and outcome:\n")
options(width = 150)
print(table(family = generator_of, outcome = vapply(kinds, short_kind, "")))
if (length(differences)) cat("\ndifferences:\n", paste0(differences, "\n"), sep = "")
cat(sprintf("\n%d inputs, %d identical, %d different (revision %s against the working tree)\n",
            length(ids), length(ids) - length(differences), length(differences), revision))
cat(sprintf("%.0f s for the inputs: %.0f s in the revision's calls, %.0f s in the working tree's\n",
            proc.time()[[3]] - started, seconds[["revision"]], seconds[["tree"]]))
quit(status = if (length(differences)) 1 else 0)
