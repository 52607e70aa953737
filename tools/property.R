# Hostile input: many calls with generated arguments. Each must end in a list of the right shape
# or one of the module's errors, leave H unchanged, and leave no R object behind.
#   R_LIBS=.lib Rscript tools/property.R [calls] [seed]
library(Tesrin)
source("tests/testthat/helper-aux-quant.R")
source("tests/testthat/helper-hostile.R")
args <- commandArgs(TRUE)
calls <- if (length(args) >= 1) as.integer(args[1]) else 10000L
set.seed(if (length(args) >= 2) as.integer(args[2]) else 20261222L)
cells <- function() sum(gc()[, 1])
# A leak grows with every call: the R cells in use are compared after each third of the calls,
# and a leak must show in both the second and the last third. R's own tables (its cache of
# strings, say, which the character matrices fill) double once in a while and never shrink,
# which shows in one third at most.
outcomes <- character(calls)
thirds <- round(calls * c(1, 2, 3) / 3)
for (i in seq_len(thirds[1])) outcomes[i] <- hostile_call()
first <- cells()
for (i in (thirds[1] + 1):thirds[2]) outcomes[i] <- hostile_call()
second <- cells()
for (i in (thirds[2] + 1):thirds[3]) outcomes[i] <- hostile_call()
third <- cells()
print(as.data.frame(table(outcome = outcomes)), row.names = FALSE)
cat(sprintf("\nR cells in use after each third of the calls: %d, %d, %d\n", first, second, third))
leaked <- min(second - first, third - second) > 50000
cat(sprintf("%d passed, %d failed\n", calls - leaked, as.integer(leaked)))
quit(status = if (leaked) 1 else 0)
