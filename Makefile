# make main   install what is missing, build the package and print a real example
# make test   install what is missing, build the package and run the test suite
export R_LIBS := $(CURDIR)/.lib:$(R_LIBS)

.PHONY: main test test-openblas docs-check install bench bench-sparse check gctorture valgrind property large cran-deps sanitizers edge coverage warnings same-results mutants

install:
	bash tools/install.sh

main: install
	Rscript tools/main.R

test: install
	Rscript tools/run-tests.R

# the test suite with R on OpenBLAS (multi-threaded) instead of the machine's BLAS
test-openblas: install
	bash tools/openblas.sh Rscript tools/run-tests.R

bench: install
	Rscript bench/benchmark.R

# the banded route on sparse lattices and AR(p) precisions against its memory and flop floors,
# with the reference BLAS and with OpenBLAS (the 200 x 200 lattice too: about 20 GB of memory)
bench-sparse: install
	Rscript bench/sparse.R
	bash tools/openblas.sh Rscript bench/sparse.R --large

# release checks
check:
	bash tools/check.sh

docs-check:
	bash tools/docs-check.sh

gctorture: install
	Rscript tools/gctorture.R

property: install
	Rscript tools/property.R 10000

large: install
	Rscript tools/large.R

valgrind:
	bash tools/valgrind.sh

cran-deps:
	bash tools/cran-deps.sh

sanitizers:
	bash tools/sanitizers.sh

# structured matrices at the edge of singularity against the block route and a 256-bit reference
edge: install
	Rscript tools/edge-of-singularity.R 3000

# the working tree's src/ against revision REV (default HEAD), bit for bit, on 4000 generated
# inputs and every error case; fails on any difference
same-results:
	bash tools/setup.sh
	Rscript tools/same-results.R --rev=$(or $(REV),HEAD)

# the line coverage of src/ and R/ under the test suite, and the lines no test reaches
coverage:
	bash tools/coverage.sh

# src/*.cpp under g++ and clang++ with -Wall -Wextra -pedantic; fails on any warning
warnings:
	bash tools/warnings.sh

# each single-line mutation of src/ listed in tools/mutants.txt and, where it exists, in
# tools/mutants-fresh.txt, built and run against the test suite two at a time: every mutant's
# verdict, the score of each list and of both together, and the time taken; fails where a list
# scores under 95 % (about 40 min for each list)
mutants:
	bash tools/setup.sh
	Rscript tools/mutants.R
