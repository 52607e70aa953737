# Selected inversion (the marginal variances and the entries of the covariance on the factor's
# pattern) against the factorisation it starts from, Matrix::Cholesky(Q) with its default
# fill-reducing ordering, timed side by side in this R process on its BLAS:
#   chol       Cholesky(Q) as a user calls it (simplicial, LDL'), and Cholesky(Q, super = TRUE)
#   as         as(<factor>, "sparseMatrix"), the factor L the selected inversion reads
#   selinv     the selected inversion of that L (the supernodal L carries the explicit zeros
#              of its supernodes, so its pattern, and its Sigma, is the larger)
# and the peak memory of each call over the memory of the factor L (object.size), each peak
# measured in a child R process of its own: the growth of its peak resident size during the
# call (with a fixed mmap threshold, so that the memory R frees before the call goes back to
# the system rather than serve the call unseen). The kernel counts resident pages in batches,
# so a peak under about 0.25 MB (AR(2): a 0.12 MB result) reads as about 0. A shared
# machine's load changes from second to second, so each repetition times the five calls in
# turn (reversed in even repetitions, after an untimed round), and the ratios are medians of
# the ratios within a repetition.
#   R_LIBS=.lib Rscript bench/selected-inverse.R     (after `make install`, from the root)
suppressPackageStartupMessages({
  library(Matrix)
  library(Tesrin)
})
args <- commandArgs(TRUE)
selected_inverse <- Tesrin:::selected_inverse

source("bench/sparse-inputs.R") # lattice(), autoregression()

# A random symmetric pattern of about `per_row` entries a row (no geometry, so much fill), made
# positive definite by a diagonal larger than each row's absolute sum.
random_pattern <- function(n, per_row, seed = 1) {
  set.seed(seed)
  A <- rsparsematrix(n, n, nnz = n * per_row / 2, rand.x = function(k) runif(k, -1, 1))
  A <- A + t(A)
  forceSymmetric(A + Diagonal(n, rowSums(abs(A)) + 0.5))
}

# The precision of the graph joining the points, uniform on the unit square, closer than the
# radius that gives about `neighbours` neighbours a point (a Laplacian with a nugget).
neighbour_graph <- function(n, neighbours = 6, seed = 1) {
  set.seed(seed)
  x <- runif(n)
  y <- runif(n)
  radius <- sqrt(neighbours / (pi * n))
  by_x <- order(x)
  x <- x[by_x]
  y <- y[by_x]
  reach <- findInterval(x + radius, x) - seq_len(n) # later points within the radius in x
  i <- rep(seq_len(n), reach)
  j <- i + sequence(reach)
  near <- (x[j] - x[i])^2 + (y[j] - y[i])^2 < radius^2
  A <- sparseMatrix(i = i[near], j = j[near], x = -1, dims = c(n, n))
  A <- A + t(A)
  forceSymmetric(A + Diagonal(n, rowSums(abs(A)) + 0.1))
}

# Cholesky() keeps the factor it made in Q@factors and hands it back on the next call, so every
# factorisation here starts from a copy of Q without it.
factor_of <- function(Q, super) {
  Q@factors <- list()
  if (super) Cholesky(Q, super = TRUE) else Cholesky(Q)
}

# ---- the child: peak memory of one call -------------------------------------------------------
if (length(args) >= 1 && args[1] == "--child") {
  Q <- eval(parse(text = args[2]))
  super <- as.logical(args[3])
  L <- if (args[4] == "selinv") as(factor_of(Q, super), "sparseMatrix")
  call <- function() if (args[4] == "selinv") selected_inverse(L) else factor_of(Q, super)
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  # within a function, so that no value of the first call lives on as .Last.value
  peak <- function() {
    call() # a first call, so that what R sets up once (methods' tables) is not counted
    invisible(gc())
    before <- status("VmRSS")
    writeLines("5", "/proc/self/clear_refs") # the peak resident size starts again from here
    value <- call()
    status("VmHWM") - before
  }
  cat(peak(), "\n")
  quit(save = "no")
}

# ---- the parent ----------------------------------------------------------------------------------
# Seconds a call of `f`, over `inner` calls in a row (for the calls of a few milliseconds).
seconds <- function(f, inner) {
  system.time(for (k in seq_len(inner)) f(), gcFirst = FALSE)[["elapsed"]] / inner
}

child_peak <- function(code, super, what) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/selected-inverse.R", "--child", shQuote(code), super, what),
                 stdout = TRUE, env = "MALLOC_MMAP_THRESHOLD_=65536")
  as.numeric(out[length(out)])
}

measure <- function(label, code, reps, inner) {
  Q <- eval(parse(text = code))
  simplicial <- factor_of(Q, FALSE)
  supernodal <- factor_of(Q, TRUE)
  L <- list(simplicial = as(simplicial, "sparseMatrix"),
            supernodal = as(supernodal, "sparseMatrix"))
  timed <- list(
    chol = function() seconds(function() factor_of(Q, FALSE), inner),
    chol_super = function() seconds(function() factor_of(Q, TRUE), inner),
    as = function() seconds(function() as(simplicial, "sparseMatrix"), inner),
    selinv = function() seconds(function() selected_inverse(L$simplicial), inner),
    selinv_super = function() seconds(function() selected_inverse(L$supernodal), inner))
  time_one <- function(what) {
    invisible(gc())
    timed[[what]]()
  }
  invisible(lapply(names(timed), time_one))
  rows <- NULL
  for (r in seq_len(reps)) {
    turn <- if (r %% 2 == 1) names(timed) else rev(names(timed))
    took <- vapply(turn, time_one, 0)[names(timed)]
    rows <- rbind(rows, c(took, ratio = took[["selinv"]] / took[["chol"]],
                          ratio_super = took[["selinv_super"]] / took[["chol_super"]]))
  }
  factor_bytes <- vapply(L, function(l) as.numeric(object.size(l)), 0)
  peaks <- c(chol = child_peak(code, FALSE, "chol"), selinv = child_peak(code, FALSE, "selinv"),
             selinv_super = child_peak(code, TRUE, "selinv"))
  mb <- 2^20
  data.frame(input = label, n = nrow(Q), "nnz(L)" = length(L$simplicial@x),
             chol = median(rows[, "chol"]), as = median(rows[, "as"]),
             selinv = median(rows[, "selinv"]), "selinv/chol" = median(rows[, "ratio"]),
             "chol super" = median(rows[, "chol_super"]),
             "selinv super" = median(rows[, "selinv_super"]),
             "selinv/chol super" = median(rows[, "ratio_super"]),
             "L MB" = factor_bytes[["simplicial"]] / mb,
             "chol peak MB" = peaks[["chol"]] / mb, "selinv peak MB" = peaks[["selinv"]] / mb,
             "peak/L" = peaks[["selinv"]] / factor_bytes[["simplicial"]],
             "peak/L super" = peaks[["selinv_super"]] / factor_bytes[["supernodal"]],
             check.names = FALSE)
}

inputs <- list(
  list("lattice 100^2", "lattice(100)", 11, 10),
  list("lattice 300^2", "lattice(300)", 7, 1),
  list("AR(2), n = 5000", "autoregression(5000, 2)", 11, 50),
  list("random pattern, n = 20000", "random_pattern(20000, 2.5)", 7, 1),
  list("neighbour graph, n = 20000", "neighbour_graph(20000)", 11, 10))

load <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
before <- load()
table <- do.call(rbind, lapply(inputs, function(i) do.call(measure, unname(i))))
cat(sprintf("Matrix %s; BLAS: %s; %d cores, load average %.1f before and %.1f after\n",
            packageVersion("Matrix"), extSoftVersion()[["BLAS"]], parallel::detectCores(),
            before, load()))
cat("seconds a call are medians over the repetitions, ratios medians of the ratios within one;",
    "peaks are the growth of the resident size during the call\n\n")
options(width = 250)
print(format(table, digits = 3), row.names = FALSE)
