# The package's main job: the auxiliary quantities of a real precision matrix.
library(Tesrin)
S <- Harman23.cor$cov # correlations of eight physical measurements of 305 girls
H <- solve(S)
cat("Precision matrix: solve(Harman23.cor$cov), order", nrow(H), "\n\n")
print(aux_quant(H))
