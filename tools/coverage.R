# The line coverage of src/ and R/ under the test suite, run as tools/run-tests.R runs it
# (tests/testthat with NOT_CRAN=true): covr builds a copy of the sources with gcov's counters
# in a temporary library and runs the suite against it. Prints the share of lines reached per
# file, the total for src/, and every run of lines no test reaches, as file:first-last (the
# lines between two unreached ones that hold no code belong to the run).
#
# A line that no test can reach is marked in the source with why, "// # nocov: <why>", or a
# stretch of them between "// # nocov start" and "// # nocov end"; marked lines are not counted.
# Code that runs only in the suite's child R processes, such as the out-of-memory branches,
# is not expected to count: a child's counters reach gcov's files only if it exits normally
# and can still write them.
#
# covr's reading of gcov's report (covr 3.6.1) leaves out the lines gcov marks "=====", code
# reached only by a throw and never run (the catch handlers), and those marked "N*", run but
# holding a block that never ran; the C++ counts are read from gcov here instead, R's from covr.
started <- Sys.time()
root <- normalizePath(".")
work <- tempfile("coverage-")
copy <- file.path(work, "Tesrin")
src <- file.path(copy, "src")
dir.create(copy, recursive = TRUE)
# covr compiles in the package directory: a copy keeps src/ here free of its objects
entries <- list.files(root, all.files = TRUE, no.. = TRUE)
entries <- entries[!grepl("^[.](git|lib.*|openblas)$|[.]Rcheck$|[.]tar[.]gz$", entries)]
invisible(file.copy(file.path(root, entries), copy, recursive = TRUE))
unlink(list.files(src, pattern = "[.](o|so|dll|gcda|gcno|gcov)$", full.names = TRUE))

counts <- file.path(work, "counts.rds")
test_log <- file.path(work, "tests.log")
suite <- c(
  'Sys.setenv(NOT_CRAN = "true")',
  sprintf("setwd(%s)", deparse(copy)),
  sprintf(paste('results <- as.data.frame(testthat::test_dir("tests/testthat",',
                'reporter = testthat::SummaryReporter$new(file = %s),',
                'stop_on_failure = FALSE, load_package = "none"))'), deparse(test_log)),
  sprintf("saveRDS(c(passed = sum(results$passed), failed = sum(results$failed) + sum(results$error)), %s)",
          deparse(counts))
)
# clean = FALSE keeps gcov's counters in the copy's src/ for the reading below
coverage <- covr::package_coverage(copy, type = "none", code = suite, quiet = TRUE, clean = FALSE)
tests <- readRDS(counts)

# The lines of each file of src/ and R/ marked as out of every test's reach.
sources <- grep("^(src|R)/.*[.](cpp|h|R)$", list.files(copy, recursive = TRUE), value = TRUE)
marked <- sapply(sources, function(file) {
  text <- readLines(file.path(copy, file))
  starts <- grep(getOption("covr.exclude_start"), text)
  ends <- grep(getOption("covr.exclude_end"), text)
  if (length(starts) != length(ends)) stop(file, ": a nocov start without its end, or an end without its start")
  sort(union(unlist(Map(seq, starts, ends)), grep(getOption("covr.exclude_pattern"), text)))
}, simplify = FALSE)

# gcov's count for every line of code of src/ that one translation unit compiled: "-" holds no
# code, "#####" and "=====" never ran, "N" and "N*" ran N times. A line of a template or an
# inline function stands first with its total, then again under each instantiation.
gcov_counts <- function(gcno) {
  old <- setwd(src)  # where the compiler ran, so gcov finds the sources it names
  on.exit(setwd(old))
  text <- system2(Sys.which("gcov"), c("--stdout", "-o", shQuote(src), shQuote(gcno)),
                  stdout = TRUE, stderr = FALSE)
  reports <- split(text, cumsum(grepl("^ *-: *0:Source:", text)))  # a report per source file
  within <- paste0(normalizePath(src), "/")
  counted <- lapply(reports, function(report) {
    source <- sub("^ *-: *0:Source:", "", report[1])
    path <- normalizePath(if (startsWith(source, "/")) source else file.path(src, source), mustWork = FALSE)
    if (!startsWith(path, within)) return(NULL)
    code <- regmatches(report, regexec("^ *([0-9]+[*]?|#####|=====): *([0-9]+):", report))
    code <- do.call(rbind, code[lengths(code) == 3])
    if (is.null(code)) return(NULL)
    line <- as.integer(code[, 3])
    value <- suppressWarnings(as.numeric(sub("[*]$", "", code[, 2])))
    first <- !duplicated(line)
    data.frame(filename = paste0("src/", substring(path, nchar(within) + 1)), line = line[first],
               value = ifelse(is.na(value[first]), 0, value[first]))
  })
  do.call(rbind, counted)
}
cpp <- do.call(rbind, lapply(list.files(src, pattern = "[.]gcno$", full.names = TRUE), gcov_counts))
cpp <- aggregate(value ~ filename + line, data = cpp, FUN = sum)
cpp <- cpp[!mapply(function(file, line) line %in% marked[[file]], cpp$filename, cpp$line), ]
r_code <- covr::tally_coverage(coverage, by = "line")
r_code <- r_code[startsWith(r_code$filename, "R/"), c("filename", "line", "value")]

lines <- rbind(r_code, cpp)
lines <- lines[order(lines$filename, lines$line), ]
lines$reached <- lines$value > 0
by_file <- split(lines, lines$filename)
share <- function(x) sprintf("%5.1f %%", 100 * mean(x$reached))

cat(sprintf("%-28s %6s %8s %8s\n", "file", "lines", "reached", "share"))
for (file in names(by_file)) {
  x <- by_file[[file]]
  cat(sprintf("%-28s %6d %8d %8s\n", file, nrow(x), sum(x$reached), share(x)))
}
in_src <- startsWith(lines$filename, "src/")
cat(sprintf("%-28s %6d %8d %8s\n", "src/ in total", sum(in_src), sum(lines$reached[in_src]),
            share(lines[in_src, ])))

marked <- lengths(marked)[lengths(marked) > 0]
if (length(marked) > 0) {
  cat("\nlines marked nocov (not counted): ", paste(names(marked), marked, collapse = ", "), "\n", sep = "")
}

# the unreached lines as runs: consecutive among the lines that hold code
unreached <- unlist(lapply(by_file, function(x) {
  runs <- rle(x$reached)
  last <- cumsum(runs$lengths)
  first <- last - runs$lengths + 1
  keep <- !runs$values
  if (!any(keep)) return(character())
  from <- x$line[first[keep]]
  to <- x$line[last[keep]]
  paste0(x$filename[1], ":", ifelse(from == to, from, paste0(from, "-", to)))
}), use.names = FALSE)
cat("\nlines no test reaches:", if (length(unreached) == 0) " none", "\n", sep = "")
cat(paste0("  ", unreached, "\n"), sep = "")

cat(sprintf("\ntest suite: %d passed, %d failed\n", tests[["passed"]], tests[["failed"]]))
if (tests[["failed"]] > 0) cat(grep("^[^:]+: [.]*$", readLines(test_log), value = TRUE, invert = TRUE), sep = "\n")
cat(sprintf("coverage took %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
unlink(work, recursive = TRUE)
quit(status = if (tests[["failed"]] > 0) 1 else 0)
