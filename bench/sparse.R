# The banded route on sparse precision matrices of the Matrix package and on AR(p) precisions,
# against its floors, timed side by side in this R process on its BLAS:
#   memory floor  allocating and filling (numeric()) a list of the same shapes as the result
#   flop floor    one dgemm of n^2 b flops (square, of order (n^2 b / 2)^(1/3))
# and the call's peak memory over the list's own, each measured in a child R process of its own
# set up alike: the growth of its peak resident size during the call, or during the allocation
# of the memory floor's list (which R may serve partly from memory it already holds, so the
# ratio errs on the high side). A shared
# machine's load changes from second to second, so each repetition times the call and both
# floors in turn (the call first in odd repetitions, last in even ones, after an untimed round
# of the call and the memory floor), and the ratios are medians of the ratios within a
# repetition.
#   Rscript bench/sparse.R [--large]                    (reference BLAS)
#   bash tools/openblas.sh Rscript bench/sparse.R --large   (OpenBLAS, every core)
# after `make install`, from the repository root. --large adds the 200 x 200 lattice (n = 40000,
# a 6.4 GB list, about 20 GB of memory in all: the call, then the floor, then the child).
suppressPackageStartupMessages({
  library(Matrix)
  library(Tesrin)
})
args <- commandArgs(TRUE)

source("bench/sparse-inputs.R") # lattice(), autoregression()

# ---- the child: peak memory of one call -------------------------------------------------------
if (length(args) >= 1 && args[1] == "--child") {
  H <- eval(parse(text = args[2]))
  if (identical(args[3], "dense")) H <- as.matrix(H)
  invisible(gc())
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  n <- nrow(H)
  shapes <- c(n, (n - 1):2, 1, n)
  before <- status("VmRSS")
  writeLines("5", "/proc/self/clear_refs") # the peak resident size starts again from here
  q <- if (identical(args[4], "floor")) lapply(shapes, numeric) else aux_quant(H)
  cat(status("VmHWM") - before, "\n")
  quit(save = "no")
}

# ---- the parent ----------------------------------------------------------------------------------
seconds <- function(expr) system.time(expr, gcFirst = FALSE)[["elapsed"]]

measure <- function(label, code, form, reps) {
  H <- eval(parse(text = code))
  if (form == "dense") H <- as.matrix(H)
  n <- nrow(H)
  b <- if (is(H, "sparseMatrix")) max(abs(H@i - rep(seq_len(n) - 1L, diff(H@p)))) else NA
  if (is.na(b)) {
    nz <- which(H != 0, arr.ind = TRUE)
    b <- max(abs(nz[, 1] - nz[, 2]))
  }
  shapes <- c(n, (n - 1):2, 1, n)
  order <- round((n^2 * b / 2)^(1 / 3))
  A <- matrix(runif(order^2), order)
  B <- matrix(runif(order^2), order)
  # Each of these frees what it made before it returns, so that the next finds the heap as
  # this one left it.
  timed <- list(
    call = function() seconds(aux_quant(H)),
    memory = function() seconds(lapply(shapes, numeric)),
    flops = function() seconds(A %*% B))
  time_one <- function(what) {
    invisible(gc())
    timed[[what]]()
  }
  # The first list of its size that a process makes pays for R's heap growing to hold it (a
  # garbage collection at each step) and for the pages the system has not yet given it (3 to 4 s
  # for the 200 x 200 lattice), whichever of the call and the memory floor comes first. So
  # one round of each goes untimed, and the repetitions alternate which comes first.
  invisible(lapply(c("call", "memory"), time_one))
  rows <- NULL
  for (r in seq_len(reps)) {
    turn <- if (r %% 2 == 1) c("call", "memory", "flops") else c("memory", "flops", "call")
    took <- vapply(turn, time_one, 0)
    rows <- rbind(rows, c(took[c("call", "memory", "flops")],
                          ratio = took[["call"]] / (took[["memory"]] + took[["flops"]])))
  }
  rm(H, A, B)
  invisible(gc())
  peak <- vapply(c("call", "floor"), function(what) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c("bench/sparse.R", "--child", shQuote(code), form, what), stdout = TRUE)
    as.numeric(out[length(out)])
  }, 0)
  data.frame(input = label, form = form, n = n, b = b, "list MB" = 8 * sum(shapes) / 2^20,
             call = median(rows[, "call"]), "memory floor" = median(rows[, "memory"]),
             "flop floor" = median(rows[, "flops"]), "call/floors" = median(rows[, "ratio"]),
             "peak/list" = peak[["call"]] / peak[["floor"]], check.names = FALSE)
}

inputs <- list(
  list("lattice 60^2", "lattice(60)", "sparse", 7),
  list("lattice 100^2", "lattice(100)", "sparse", 9),
  list("AR(2), n = 4000", "autoregression(4000, 2)", "sparse", 7),
  list("AR(2), n = 4000", "autoregression(4000, 2)", "dense", 7),
  list("AR(10), n = 4000", "autoregression(4000, 10)", "sparse", 7),
  list("AR(10), n = 4000", "autoregression(4000, 10)", "dense", 7),
  list("AR(40), n = 4000", "autoregression(4000, 40)", "sparse", 7),
  list("AR(40), n = 4000", "autoregression(4000, 40)", "dense", 7))
if ("--large" %in% args) inputs <- c(inputs, list(list("lattice 200^2", "lattice(200)", "sparse", 2)))

load <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
before <- load()
table <- do.call(rbind, lapply(inputs, function(i) do.call(measure, unname(i))))
cat(sprintf("LAPACK: %s; %d cores, load average %.0f before and %.0f after\n", La_library(),
            parallel::detectCores(), before, load()))
cat("seconds are medians over the repetitions; call/floors = call / (memory floor + flop floor)\n\n")
options(width = 200)
print(format(table, digits = 3), row.names = FALSE)
