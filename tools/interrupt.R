# The time a call of aux_quant() takes to give way to Ctrl-C, on every route, at a large order:
# a child R process per route and signal time builds H, calls aux_quant(H) and is sent SIGINT
# that many seconds into the call (tests/testthat/helper-interrupt.R); the table gives the
# seconds from the signal to the caller's tryCatch(interrupt = ). Run it under
# tools/openblas.sh for OpenBLAS.
#   Rscript tools/interrupt.R [n] [--at=s1,s2,...] [--route=PATTERN]   (after `make install`; n
#   defaults to 5000, the signal times to 1, 4 and 9 s; PATTERN picks routes by name)
args <- commandArgs(TRUE)
n <- as.integer(c(grep("^[0-9]+$", args, value = TRUE), "5000")[1])
at <- as.numeric(strsplit(sub("^--at=", "", c(grep("^--at=", args, value = TRUE), "--at=1,4,9")[1]),
                          ",")[[1]])
file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(if (length(file_arg)) file.path(dirname(file_arg[1]), "..") else ".")
if (dir.exists(file.path(root, ".lib"))) .libPaths(c(file.path(root, ".lib"), .libPaths()))
source(file.path(root, "tests", "testthat", "helper-interrupt.R"))

symmetric <- "H <- matrix(rnorm(n * n), n) / sqrt(n); H <- (H + t(H)) / 2 + diag(3, n)"
cases <- list(
  list(route = "symmetric", H = symmetric),
  list(route = "stored entries (upper times 1 + 1e-3 u)",
       H = paste(symmetric, "; up <- upper.tri(H); H[up] <- H[up] * (1 + 1e-3 * runif(sum(up)))")),
  list(route = "unrelated upper triangle",
       H = paste(symmetric, "; up <- upper.tri(H); H[up] <- rnorm(sum(up)) / sqrt(n)")),
  list(route = "banded, bandwidth n / 16",
       H = "H <- diag(2 * n / 16 + 1, n); for (d in 1:(n / 16)) { i <- 1:(n - d); H[cbind(i + d, i)] <- H[cbind(i, i + d)] <- -1 }"),
  list(route = "block route, nearly singular", H = "H <- matrix(1, n, n) + diag(1e-14, n)"),
  list(route = "block route, Inf above the diagonal", H = paste(symmetric, "; H[1, n] <- Inf")),
  list(route = "forward factorisation decides (condition 1e9)",
       H = "H <- matrix(1 - 1e-9, n, n) + diag(1e-9, n)")
)
pattern <- sub("^--route=", "", c(grep("^--route=", args, value = TRUE), "--route=.")[1])
cases <- Filter(function(case) grepl(pattern, case$route), cases)
rows <- list()
for (case in cases) {
  case$n <- n
  case$clock <- "0"
  for (seconds in at) {
    result <- interrupted_call(case, seconds = seconds, timeout = 120)
    ended_first <- !is.null(result$returned) && !is.null(result$sent) && result$returned < result$sent
    latency <- if (!is.null(result$seen) && inherits(result$seen, "POSIXct") && !ended_first) {
      as.numeric(difftime(result$seen, result$sent, units = "secs"))
    } else NA
    rows[[length(rows) + 1]] <- data.frame(
      route = case$route, n = n, signal_at = seconds,
      outcome = if (ended_first) "ended before the signal" else if (is.character(result$seen))
                result$seen else if (is.na(latency)) "no interrupt seen" else "interrupted",
      seconds_to_give_way = latency, next_call_works = identical(result$next_call, matrix(c(0, 0))),
      seed_saved = isTRUE(result$seed_saved))
  }
}
cat(sprintf("%s, %d cores\n", La_library(), parallel::detectCores()))
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
