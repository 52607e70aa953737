# Marginal variances (aux_variances()) and the selected inversion under them against the
# factorisation they start from, timed side by side in this R process on its BLAS:
#   chol        Matrix::Cholesky(Q, LDL = FALSE, super = NA), CHOLMOD's fill-reducing order and
#               its own choice of layout, as aux_factor(Q, "fill-reducing") calls it; every
#               call starts from a copy of Q without the factor Cholesky() keeps in Q@factors
#               (which it would hand back in a few milliseconds instead of factorising)
#   variances   aux_variances(f) on that object: a supernodal factor read in its own layout
#   columns     the same variances through the factor expanded to compressed columns,
#               diag(selected_inverse(as(<factor>, "sparseMatrix"))), the way it went before
#   chol super  Cholesky(Q, LDL = FALSE, super = TRUE), and "selinv super" the selected
#               inversion of that factor on its whole pattern (Sigma in compressed columns)
# and the peak memory of the factorisation and of aux_variances(f), each over the memory of the
# factor (object.size), each peak measured in a child R process of its own: the growth of its
# peak resident size during the call (with a fixed mmap threshold, so that the memory R frees
# before the call goes back to the system rather than serve the call unseen). The kernel
# counts resident pages in batches, so a peak under about 0.25 MB reads as about 0. A shared
# machine's load changes from second to second, so each repetition times the calls in turn
# (reversed in even repetitions, after an untimed round), and the ratios are medians of the
# ratios within a repetition.
#   R_LIBS=.lib Rscript bench/selected-inverse.R                    (after `make install`)
#   R_LIBS=.lib OPENBLAS_NUM_THREADS=3 bash tools/openblas.sh Rscript bench/selected-inverse.R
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
factor_of <- function(Q, super = NA) {
  Q@factors <- list()
  Cholesky(Q, LDL = FALSE, super = super)
}
object_of <- function(Q) {
  Q@factors <- list()
  aux_factor(Q, order = "fill-reducing")
}

# ---- the child: peak memory of one call -------------------------------------------------------
if (length(args) >= 1 && args[1] == "--child") {
  Q <- eval(parse(text = args[2]))
  f <- if (args[3] == "variances") object_of(Q)
  call <- function() if (args[3] == "variances") aux_variances(f) else factor_of(Q)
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

child_peak <- function(code, what) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("bench/selected-inverse.R", "--child", shQuote(code), what),
                 stdout = TRUE, env = "MALLOC_MMAP_THRESHOLD_=65536")
  as.numeric(out[length(out)])
}

measure <- function(label, code, reps, inner) {
  Q <- eval(parse(text = code))
  f <- object_of(Q)
  supernodal <- factor_of(Q, TRUE)
  timed <- list(
    chol = function() seconds(function() factor_of(Q), inner),
    variances = function() seconds(function() aux_variances(f), inner),
    columns = function() seconds(function() {
      Matrix::diag(selected_inverse(as(f$factor, "sparseMatrix")))
    }, inner),
    chol_super = function() seconds(function() factor_of(Q, TRUE), inner),
    selinv_super = function() seconds(function() selected_inverse(supernodal), inner))
  time_one <- function(what) {
    invisible(gc())
    timed[[what]]()
  }
  invisible(lapply(names(timed), time_one))
  rows <- NULL
  for (r in seq_len(reps)) {
    turn <- if (r %% 2 == 1) names(timed) else rev(names(timed))
    took <- vapply(turn, time_one, 0)[names(timed)]
    rows <- rbind(rows, c(took, ratio = took[["variances"]] / took[["chol"]],
                          ratio_columns = took[["columns"]] / took[["chol"]],
                          ratio_super = took[["selinv_super"]] / took[["chol_super"]]))
  }
  factor_bytes <- as.numeric(object.size(f$factor))
  peaks <- c(chol = child_peak(code, "chol"), variances = child_peak(code, "variances"))
  mb <- 2^20
  middle <- function(column) median(rows[, column])
  data.frame(input = label, n = nrow(Q), layout = sub("dCHM", "", class(f$factor)),
             "nnz(L)" = sum(as.numeric(Tesrin:::factor_nonzeros(f))),
             chol = middle("chol"), variances = middle("variances"),
             "variances/chol" = middle("ratio"), "columns/chol" = middle("ratio_columns"),
             "selinv/chol super" = middle("ratio_super"),
             "factor MB" = factor_bytes / mb, "chol peak MB" = peaks[["chol"]] / mb,
             "variances peak MB" = peaks[["variances"]] / mb,
             "peak/factor" = peaks[["variances"]] / factor_bytes, check.names = FALSE)
}

inputs <- list(
  list("lattice 100^2", "lattice(100)", 11, 10),
  list("lattice 300^2", "lattice(300, 0.01)", 7, 1),
  list("AR(2), n = 5000", "autoregression(5000, 2)", 11, 50),
  list("random pattern, n = 20000", "random_pattern(20000, 2.5)", 7, 1),
  list("neighbour graph, n = 20000", "neighbour_graph(20000)", 11, 10))

load <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
before <- load()
table <- do.call(rbind, lapply(inputs, function(i) do.call(measure, unname(i))))
threads <- Sys.getenv("OPENBLAS_NUM_THREADS", "unset")
cat(sprintf(paste("Matrix %s; BLAS: %s (LAPACK %s, OPENBLAS_NUM_THREADS %s); %d cores,",
                  "load average %.1f before and %.1f after\n"),
            packageVersion("Matrix"), extSoftVersion()[["BLAS"]], La_library(), threads,
            parallel::detectCores(), before, load()))
cat("seconds a call are medians over the repetitions, ratios medians of the ratios within one;",
    "peaks are the growth of the resident size during the call\n\n")
options(width = 250)
print(format(table, digits = 3), row.names = FALSE)
