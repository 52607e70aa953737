# The package's main job: the auxiliary quantities of a real precision matrix, printed with the
# names of the variables they belong to (the list itself has no names).
library(Tesrin)
S <- Harman23.cor$cov # correlations of eight physical measurements of 305 girls
H <- solve(S)
q <- aux_quant(H)
k <- nrow(H)
vars <- colnames(H)
cat("Precision matrix: solve(Harman23.cor$cov), order", k, "\n\n")
cat("[[1]] standard deviation of each variable given the variables before it\n")
print(round(setNames(c(q[[1]]), vars), 4))
for (i in 2:k) {
  cat(sprintf("\n[[%d]] minus the coefficients of %s in the regression of %s on the variables before\n",
              i, vars[i - 1], if (i < k) paste(vars[i], "..", vars[k]) else vars[k]))
  print(round(setNames(c(q[[i]]), vars[i:k]), 4))
}
cat(sprintf("\n[[%d]] log-determinant of H[i:%d, i:%d], the precision of variables i..%d given the ones before\n",
            k + 1, k, k, k))
print(round(setNames(c(q[[k + 1]]), paste0("from ", vars)), 4))
