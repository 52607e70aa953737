library(testthat)
library(Tesrin)

test_check("Tesrin")
