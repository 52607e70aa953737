# The package's test-only native entries (src/test_hooks.cpp).

# The bounds on ||(H_k)_s^-1||_1 and _2 as each factorisation gives them: list(cholesky,
# leading_cholesky, multipliers, inverses, band = list(cheap, leading_cheap, refined,
# leading_refined), bandwidth), each bound c(one_norm, two_norm).
bounds_of <- function(H, k = nrow(H)) .Call("Tesrin_test_bounds", H, as.integer(k), PACKAGE = "Tesrin")

# The blocked "potrf", "getrf" or "lauum" beside LAPACK's own routine on the same matrix, the
# blocked loop's updates in slices of `slice` flops and checking for an interrupt every
# `between` flops (NA: the package's own): list(blocked = list(factor, status, pivots),
# lapack = the same); its checks are read by work_counts().
blocked_and_lapack <- function(routine, A, uplo = "U", slice = NA_real_, between = NA_real_) {
  .Call("Tesrin_test_blocked", routine, A, uplo, as.double(slice), as.double(between),
        PACKAGE = "Tesrin")
}

# What the last call of aux_quant() (or of another native entry) cost:
# c(cubic_factorisations, band_factorisations, dense_copies, interrupt_checks, checks_by_time,
# longest_stretch): the cubic factorisations and inversions of dense matrices, those of bands,
# the dense copies of a sparse H, the interrupt checks, those among them that the blocked loops
# made because a tenth of a second had passed before their work between checks was done, and
# the most flops of cubic work between two checks.
work_counts <- function() .Call("Tesrin_test_work_counts", PACKAGE = "Tesrin")

# The blocked loops' pace on this BLAS: c(reference, slice, between_checks) (flops).
pacer_settings <- function() .Call("Tesrin_test_pacer", PACKAGE = "Tesrin")
