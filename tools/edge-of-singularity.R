# Release check at the edge of singularity, on thousands of structured precision matrices whose
# pivots in one order hide their conditioning (tests/testthat/helper-families.R):
# - every call ends as the block route (the pass-by-pass algorithm, built from the same
#   sources) ends: a list, or the same error and console line; where the lower triangle is
#   never positive definite, both end with the not-positive-definite error, whatever the
#   LAPACK reports;
# - where both give lists, each kind of element is within the envelope that backward stability
#   promises, 10 n eps kappa_s, against a 256-bit reference (on a few hundred cases small
#   enough for Rmpfr); the ratio to the block route's own error is shown beside it.
# Exits with status 1 when either fails. Each failing case is printed as the call that builds
# it, to be run after source("tests/testthat/helper-families.R").
#   R_LIBS=.lib Rscript tools/edge-of-singularity.R [cases] [seed]
#   R_LIBS=.lib OPENBLAS_NUM_THREADS=1 bash tools/openblas.sh \
#     Rscript tools/edge-of-singularity.R [cases] [seed]
library(Tesrin)
source("tests/testthat/helper-aux-quant.R")
source("tests/testthat/helper-error-cases.R")
source("tests/testthat/helper-mpfr.R")
source("tests/testthat/helper-families.R")
source("tools/block-route.R")
args <- commandArgs(TRUE)
count <- if (length(args) >= 1) as.integer(args[1]) else 3000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20260113L
started <- proc.time()[["elapsed"]]
by_blocks <- load_block_route(".")
cat(sprintf("%d cases, seed %d; BLAS and LAPACK: %s\n", count, seed, La_library()))

cases <- family_cases(count, seed)
ends <- lapply(cases, function(case) {
  list(package = call_end(aux_quant, case$H), blocks = call_end(by_blocks, case$H))
})

# ---- verdicts ----------------------------------------------------------------------------------
family <- vapply(cases, `[[`, "", "family")
label <- vapply(cases, `[[`, "", "label")
known <- lapply(cases, known_end)
off <- function(end, must) !is.null(must) && !identical(end[-1], must)
mismatch <- vapply(seq_along(cases), function(i) {
  e <- ends[[i]]
  !identical(e$package[-1], e$blocks[-1]) || off(e$package, known[[i]]) || off(e$blocks, known[[i]])
}, NA)
verdict <- function(end) {
  if (end$verdict == "list") return("a list")
  paste0(end$verdict, if (nzchar(end$stdout)) paste0(" (console ", encodeString(end$stdout), ")"))
}
block_lists <- vapply(ends, function(e) e$blocks$verdict == "list", NA)
by_family <- factor(family, names(families))
cat("\nHow each call ends, against the block route\n")
print(data.frame(family = names(families),
                 cases = as.vector(table(by_family)),
                 block_route_lists = as.vector(tapply(block_lists, by_family, sum)),
                 mismatches = as.vector(tapply(mismatch, by_family, sum))),
      row.names = FALSE)
if (any(mismatch)) {
  cat("\nCalls that end differently, by orientation and asymmetry\n")
  print(table(reversed = vapply(cases, `[[`, NA, "reversed")[mismatch],
              asymmetry = factor(vapply(cases, `[[`, "", "asymmetry")[mismatch], asymmetries)))
}
for (i in which(mismatch)) {
  cat(sprintf("\nH <- %s\n  package:     %s\n  block route: %s\n", label[i],
              verdict(ends[[i]]$package), verdict(ends[[i]]$blocks)))
  if (!is.null(known[[i]])) cat(sprintf("  must be:     %s\n", verdict(known[[i]])))
}

# ---- accuracy ----------------------------------------------------------------------------------
# A few hundred cases small enough for Rmpfr, taken in turn from each family, in each family
# those whose two routes differ most first.
floor <- 32 * .Machine$double.eps # a block route exact by luck
relative <- !vapply(family, function(f) isTRUE(families[[f]]$absolute_rounding), NA)
both_lists <- which(!mismatch & block_lists & relative & vapply(cases, `[[`, 0, "n") <= 30)
apart <- vapply(both_lists, function(i) {
  max(relative_errors(ends[[i]]$package$value, ends[[i]]$blocks$value))
}, 0)
turn <- ave(-apart, family[both_lists], FUN = function(d) rank(d, ties.method = "first"))
measured <- head(both_lists[order(turn, -apart)], ceiling(count / 15))
references <- parallel::mclapply(measured, function(i) suppressWarnings(mp_aux_quant(cases[[i]]$H)))
failed <- vapply(references, inherits, NA, "try-error")
if (any(failed)) stop("the 256-bit reference failed: ", references[[which(failed)[1]]])
ratios <- t(vapply(seq_along(measured), function(j) {
  e <- ends[[measured[j]]]
  error_ratios(e$package$value, e$blocks$value, references[[j]], floor)
}, numeric(4)))
envelope <- t(vapply(seq_along(measured), function(j) {
  envelope_ratios(ends[[measured[j]]]$package$value, references[[j]], cases[[measured[j]]]$H)
}, numeric(4)))
worst <- apply(ratios, 1, max)
worst_envelope <- apply(envelope, 1, max)
cat(sprintf(paste0("\nError of each kind of element against the 256-bit reference, as a ratio",
                   " to the block route's (floor %.1e),\non %d of the %d cases with n <= 30",
                   " where both give lists\n"), floor, length(measured), length(both_lists)))
table_of_worst <- do.call(rbind, lapply(names(families), function(f) {
  mine <- which(family[measured] == f)
  if (!length(mine)) {
    return(data.frame(family = f, measured = 0, worst_ratio = NA, kind = "", above_10 = 0))
  }
  j <- mine[which.max(worst[mine])]
  data.frame(family = f, measured = length(mine), worst_ratio = signif(worst[j], 3),
             kind = colnames(ratios)[which.max(ratios[j, ])], above_10 = sum(worst[mine] > 10))
}))
print(table_of_worst, row.names = FALSE)
cat("\nThe same errors as a ratio to the envelope of backward stability, 10 n eps kappa_s\n")
print(do.call(rbind, lapply(names(families), function(f) {
  mine <- which(family[measured] == f)
  if (!length(mine)) return(data.frame(family = f, measured = 0, worst_ratio = NA, above_1 = 0))
  data.frame(family = f, measured = length(mine), worst_ratio = signif(max(worst_envelope[mine]), 3),
             above_1 = sum(worst_envelope[mine] > 1))
})), row.names = FALSE)
inaccurate <- which(worst_envelope > 1)
for (j in inaccurate[order(worst_envelope[inaccurate], decreasing = TRUE)]) {
  cat(sprintf("\nH <- %s\n  envelope ratios %s\n", label[measured[j]],
              paste(colnames(envelope), signif(envelope[j, ], 3), sep = " ", collapse = ", ")))
}

cat(sprintf(paste0("\n%d of %d calls end unlike the block route or the error they must end with;",
                   " %d of %d measured cases outside the envelope 10 n eps kappa_s; %d above 10",
                   " times the block route's error (%.0f s)\n"),
            sum(mismatch), count, length(inaccurate), length(measured), sum(worst > 10),
            proc.time()[["elapsed"]] - started))
quit(status = if (any(mismatch) || length(inaccurate)) 1 else 0)
