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
# A leak grows with the number of calls: compare the R cells in use after each half. R's cache
# of strings doubles its hash table as unique strings accumulate (the character matrices make
# many) and never shrinks it, so it is grown first, lest its growth read as a leak.
invisible(as.character(runif(5e5)))
outcomes <- character(calls)
half <- calls %/% 2
for (i in seq_len(half)) outcomes[i] <- hostile_call()
before <- cells()
for (i in (half + 1):calls) outcomes[i] <- hostile_call()
after <- cells()
print(as.data.frame(table(outcome = outcomes)), row.names = FALSE)
cat(sprintf("\nR cells in use after the first half: %d, after the second: %d\n", before, after))
leaked <- after - before > 50000
cat(sprintf("%d passed, %d failed\n", calls - leaked, as.integer(leaked)))
quit(status = if (leaked) 1 else 0)
