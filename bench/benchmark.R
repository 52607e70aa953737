# The benchmark: aux_quant() against chol() of the same matrix, each pair timed in one R
# process, for each family of inputs, with R's reference BLAS (one core) and with OpenBLAS
# (every core); prints the tables and draws bench/timings.png.
#   Rscript bench/benchmark.R     (after `make install`; run from the repository root)
options(width = 160) # each table in one piece
cores <- parallel::detectCores()
rscript <- file.path(R.home("bin"), "Rscript")
# The rows `script` writes for the library `label`, given `sizes` (bench/floors.R takes the
# label and the file as options).
run <- function(script, label, sizes, wrapper = character()) {
  file <- tempfile(fileext = ".csv")
  where <- if (script == "bench/floors.R") c(shQuote(paste0("--label=", label)), paste0("--csv=", file))
           else c(shQuote(label), file)
  command <- c(wrapper, rscript, script, where, sizes)
  status <- system2(command[1], command[-1])
  if (status != 0) stop(script, " with ", label, " failed")
  read.csv(file, check.names = FALSE)
}
openblas <- c("bash", "tools/openblas.sh")
results <- rbind(run("bench/timings.R", "reference BLAS", 2000),
                 run("bench/timings.R", "OpenBLAS", 4000, openblas))
# each cubic route over its floor, the LAPACK work it cannot avoid
route_floors <- rbind(run("bench/floors.R", "reference BLAS", c(100, 200, 400, 1000, 2000)),
                      run("bench/floors.R", "OpenBLAS", c(400, 1000, 2000, 4000), openblas))
results$ratio <- results$seconds / results$chol
write.csv(results, "bench/timings.csv", row.names = FALSE) # the figures behind the tables and the plot

columns <- c("symmetric" = "symmetric", "symmetric, aux_quant(H, n / 2)" = "sym k=n/2",
             "symmetric, block route" = "block route", "Matern 3/2" = "Matern",
             "Gaussian + 1e-6" = "Gaussian", "exponential" = "exponential",
             "perturbed upper" = "perturbed")
three <- function(x) ifelse(is.na(x), "", formatC(signif(x, 3), digits = 3, format = "fg", flag = "#"))
cat(sprintf("\nmachine: %d cores. The reference BLAS runs on one core, OpenBLAS on all %d.\n", cores, cores))
cat("Each time is the median of 7 measurements (5 for 400 < n <= 1000, 3 above), each repeating\n",
    "the call for at least 0.2 s; three significant digits. chol: seconds per chol(H) of the\n",
    "symmetric input; the other columns: seconds per aux_quant(H) over seconds per chol(H) of the\n",
    "same matrix. Inputs: P = crossprod(X) / n + I, X a 2n x n matrix of standard normals, a\n",
    "well-conditioned precision matrix; symmetric = solve(solve(P)), symmetric to rounding;\n",
    "sym k=n/2 = aux_quant(H, n / 2) on it; block route = the pass-by-pass algorithm on it (what\n",
    "non-finite or unstable inputs take); Matern, Gaussian, exponential = solve(S) for those\n",
    "kernels on a grid in [0, 10] (Matern: solve(S) is not positive definite in double precision\n",
    "above n = 1000); perturbed = P with each entry above the diagonal scaled by 1 + 1e-6 u, u\n",
    "uniform on (0, 1), drawn for each entry.\n\n", sep = "")
banded <- grepl("^AR\\(", results$input) # the banded family has a table of its own, below
for (lib in unique(results$library)) {
  part <- results[results$library == lib & !banded, ]
  part$column <- columns[ifelse(part$call == "aux_quant(H)", part$input,
                                paste0(part$input, ", ", part$call))]
  table <- data.frame(n = sort(unique(part$n)))
  table$chol <- three(sapply(table$n, function(n) part$chol[part$n == n & part$input == "symmetric"][1]))
  for (column in columns) {
    if (!any(part$column == column)) next
    table[[column]] <- three(sapply(table$n, function(n) {
      ratio <- part$ratio[part$n == n & part$column == column]
      if (length(ratio)) ratio else NA
    }))
  }
  cat(lib, "\n", sep = "")
  print(table, row.names = FALSE, right = TRUE)
  symmetric <- part[part$column == "symmetric", ]
  growth <- symmetric$seconds[symmetric$n == 800] / symmetric$seconds[symmetric$n == 400]
  if (length(growth)) cat(sprintf("time growth of aux_quant(H) from n = 400 to n = 800: %s (cubic: 8)\n", three(growth)))
  cat("\n")
}

# The cubic routes over their floors.
writeLines(c(strwrap(paste(
  "Each cubic route over its floor, timed beside it on the same BLAS: the LAPACK work it",
  "cannot avoid (bench/floor.cpp: dpotrf and dtrtri of order n for the symmetric route, the",
  "symmetric input above; dgetrf, dpotrf and two dtrtri for the stored entries, the perturbed",
  "input) plus the memory floor (a copy of H and a list of the same shapes allocated and",
  "written); floor in seconds; under call/floor and call/chol the medians of the ratios within",
  "each of 15 measurements (9 at n = 1000, 7 above), each timing them side by side."), 95), ""))
for (lib in unique(route_floors$library)) {
  part <- route_floors[route_floors$library == lib, ]
  table <- data.frame(n = part$n, route = part$route, floor = three(part$floor),
                      "call/floor" = three(part$call_floor), "call/chol" = three(part$call_chol),
                      check.names = FALSE)
  cat(lib, "\n", sep = "")
  print(table, row.names = FALSE, right = TRUE)
  cat("\n")
}

# The banded family: each call over the memory floor timed beside it, and over chol(H).
bands <- unique(results$input[banded]) # AR(1), AR(2), ... as timed
cat("Banded H: the precisions of AR(p) processes x_t = sum_j phi_j x_(t-j) + e_t with\n",
    "phi_j = 0.5 / p, bandwidth b = p. floor = seconds per copy of H and allocation of a list of\n",
    "the shapes aux_quant(H) returns (the median over the b), chol = seconds per chol(H)\n",
    "(dense); under each b, seconds per aux_quant(H) over the floor timed beside it, or over\n",
    "chol(H). Bandwidths above n / 16 take the dense routes (b = 40 at n = 500).\n\n", sep = "")
for (lib in unique(results$library)) {
  part <- results[results$library == lib & banded, ]
  calls <- part[part$call == "aux_quant(H)", ]
  floors <- part[part$call == "memory floor", ] # row by row beside `calls`
  by_band <- function(x) {
    table <- tapply(x, list(calls$n, factor(calls$input, bands)), identity)
    colnames(table) <- sub("AR[(](.*)[)]", "b=\\1", bands)
    as.data.frame(apply(table, 2, three), optional = TRUE)
  }
  n <- sort(unique(calls$n))
  cat(lib, ", banded H, over the memory floor\n", sep = "")
  print(data.frame(n, floor = three(tapply(floors$seconds, floors$n, median)),
                   by_band(calls$seconds / floors$seconds), check.names = FALSE),
        row.names = FALSE, right = TRUE)
  cat(lib, ", banded H, over chol(H)\n", sep = "")
  print(data.frame(n, chol = three(tapply(calls$chol, calls$n, median)),
                   by_band(calls$seconds / calls$chol), check.names = FALSE),
        row.names = FALSE, right = TRUE)
  cat("\n")
}

# Peak resident memory of one call at n = k = 2000 above what the session held before it,
# measured in a fresh R process that reads H from a file (so nothing else has peaked there).
n <- 2000
matrix_file <- tempfile(fileext = ".rds")
source("tests/testthat/helper-aux-quant.R")
saveRDS(solve(solve(random_precision(n))), matrix_file, compress = FALSE)
child <- sprintf('
  status <- function(field) as.numeric(gsub("[^0-9]", "", grep(field, readLines("/proc/self/status"), value = TRUE)))
  library(Tesrin)
  H <- readRDS("%s")
  invisible(gc())
  before <- status("^VmRSS")
  writeLines("5", "/proc/self/clear_refs") # the peak starts again from the current size
  q <- aux_quant(H)
  cat((status("^VmHWM") - before) * 1024)', matrix_file)
extra <- as.numeric(system2(rscript, c("-e", shQuote(child)), stdout = TRUE))
list_bytes <- 8 * (n * (n + 1) / 2 + 2 * n)
copy_bytes <- 8 * n^2
held <- list_bytes + copy_bytes # both at once: the list is built while the copy is worked on
mb <- function(bytes) sprintf("%.0f MB", bytes / 2^20)
cat(sprintf(paste0("peak memory of one call at n = k = %d (reference BLAS): the resident size grows by %s\n",
                   "(%.2f n^2 doubles). The call holds H's copy (%s) and the returned list (%s) at once,\n",
                   "%s; %s\n"),
            n, mb(extra), extra / 8 / n^2, mb(copy_bytes), mb(list_bytes), mb(held),
            if (extra < held) "the growth is smaller where that reuses memory the session had freed but kept."
            else paste0("the other ", mb(extra - held), " is working space.")))
# The same for the banded route, on the precision of an AR(10) process.
L <- diag(n)
L[row(L) > col(L) & row(L) - col(L) <= 10] <- -0.05
saveRDS(crossprod(L), matrix_file, compress = FALSE)
banded_extra <- as.numeric(system2(rscript, c("-e", shQuote(child)), stdout = TRUE))
cat(sprintf("peak memory of one call on a banded H (bandwidth 10), n = k = %d: it grows by %s\n", n,
            mb(banded_extra)))

source("bench/plot.R") # bench/timings.png from bench/timings.csv
