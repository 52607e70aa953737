# What aux_quant(H, k) decides, for the tests and for the curious: the route ("banded",
# "factor" or "block"), where the trailing blocks come from ("band", "whole factor",
# "leading factor", "stored entries", "block solves" or "block"), whether the Cholesky
# factorisation in H's own order ran besides the route's own, where the stored entries' bound
# on their conditioning came from ("lower triangle": the lower triangle's, less the asymmetry;
# "multipliers": the elimination's multipliers held against those of a symmetric matrix with
# the same upper factor; "inverses": the inverses of both factors; "" elsewhere) and that
# bound, and the bounds from above on the 1- and 2-norms of H_s^-1 (H scaled to a unit
# diagonal) that the decisions rested on. The call is made in full, sparse H included; where
# it fails, it fails as aux_quant(H, k) does. Not exported.
aux_quant_plan <- function(H, k = NROW(H)) {
  if (inherits(H, "Matrix")) {
    columns <- compressed_columns(H)
    if (!is.null(columns)) {
      return(.Call("Tesrin_aux_quant_plan_sparse", columns@Dim, columns@p, columns@i,
                   columns@x, k, PACKAGE = "Tesrin"))
    }
    H <- as.matrix(H)
  }
  .Call("Tesrin_aux_quant_plan", H, k, PACKAGE = "Tesrin")
}
