# Mutation testing of the numerical core: each single-line mutation of the lists is applied to
# a copy of the package, built into a library of its own and run against the test suite, which
# must fail (the mutant is killed) or it survives.
#   Rscript tools/mutants.R [--jobs=2] [--only=ID,ID] [--list=FILE,FILE] [--keep] [--finds]
# The lists are tools/mutants.txt and, where it exists, tools/mutants-fresh.txt, a round
# written apart from the first; --list names others. A mutant's File is under src/, or, where it
# starts with "R/", relative to the package root. Prints each mutant with its verdict
# (killed, survived, equivalent, stale; KILLED for one listed as equivalent that a test kills,
# whose listed reason is wrong), the score of each list and of all of them together (killed
# over the mutants that change behaviour, that is, over killed and survived) and the time
# taken; exits with status 1 where a list scores under 95 %, or on a KILLED one, a stale one or
# a mutant that does not build.
# Under OpenBLAS: bash tools/openblas.sh Rscript tools/mutants.R. With --finds it only checks
# that every mutant's Find text occurs exactly once in its file, and builds nothing.
#
# Builds are incremental: the copy starts from a baseline build's object files, and only the
# mutated file is compiled again (with a header, every file that includes it), for the package and
# for the block route the tests hold it against (tools/block-route.R, from the mutated sources).
#
# The whole suite is the judge, as `make test` runs it: the test files are run one by one in the
# order below (those a mutant lists as First, then the quick ones) and a mutant is killed at the
# first test that fails and passes without the mutation, so stopping there gives the verdict
# of the whole suite. Only a survivor runs every file. A test that fails already without any
# mutation (reported at the start) is not counted for any mutant, and a failure counts only when
# the file fails the same way when run a second time (the interrupt test is timed).
args <- commandArgs(TRUE)
option <- function(name, default) {
  given <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
  if (length(given)) given[length(given)] else default
}
file_arg <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
script <- normalizePath(file_arg[1])
rscript <- file.path(R.home("bin"), "Rscript")

# ---- one run of the suite, in a process of its own ---------------------------------------------
#   Rscript tools/mutants.R --suite <package copy> <block route library> <order> <baseline> <out>
# with R_LIBS set to the mutant's library. Writes list(failed = "file: test" of each new
# failure, files = the files run) to <out>.
run_suite <- function(pkg, block_lib, order, baseline, out) {
  Sys.setenv(NOT_CRAN = "true")
  suppressPackageStartupMessages({
    library(testthat)
    library(Tesrin)
  })
  # the block route the tests build (tests/testthat/helper-block-route.R), built already
  dir.create(file.path(tempdir(), "block-route"))
  file.copy(block_lib, file.path(tempdir(), "block-route", basename(block_lib)))
  known <- if (nzchar(baseline)) readRDS(baseline) else character()
  tests <- file.path(pkg, "tests", "testthat")
  new_failures <- function(file) {
    name <- sub("^test-(.*)[.]R$", "\\1", file)
    results <- as.data.frame(test_dir(tests, filter = paste0("^", name, "$"), reporter = "silent",
                                      stop_on_failure = FALSE, load_package = "none"))
    failing <- results[results$failed > 0 | results$error, , drop = FALSE]
    if (!nrow(failing)) return(character())
    setdiff(paste0(failing$file, ": ", failing$test), known)
  }
  run <- failed <- character()
  for (file in strsplit(order, ",")[[1]]) {
    run <- c(run, file)
    failing <- new_failures(file)
    # a timed test (the interrupt test) can fail once on a loaded machine: a mutant's failure
    # counts when the file fails again
    if (length(failing) && nzchar(baseline)) failing <- intersect(failing, new_failures(file))
    failed <- c(failed, failing)
    if (length(failed) && nzchar(baseline)) break # a mutant is killed: the rest cannot undo it
  }
  saveRDS(list(failed = failed, files = run), out)
}

if (identical(args[1], "--suite")) {
  do.call(run_suite, as.list(args[2:6]))
  quit(save = "no")
}

# ---- the list -------------------------------------------------------------------------------------

root <- normalizePath(file.path(dirname(script), ".."))
jobs <- as.integer(option("jobs", "2"))
only <- option("only", NULL)
keep <- "--keep" %in% args
default_lists <- file.path(root, "tools", c("mutants.txt", "mutants-fresh.txt"))
list_files <- strsplit(option("list", paste(default_lists[file.exists(default_lists)],
                                            collapse = ",")), ",")[[1]]
least_score <- 95 # per cent, for each list

read_mutants <- function(path, list_name) {
  lines <- readLines(path)
  dcf <- tempfile()
  writeLines(lines[!grepl("^#", lines)], dcf)
  records <- read.dcf(dcf, keep.white = c("Find", "Replace"))
  needed <- c("Id", "File", "Find", "Replace", "Changes")
  missing <- setdiff(needed, colnames(records))
  if (length(missing)) stop(path, " lacks the fields ", paste(missing, collapse = ", "))
  field <- function(record, name) {
    if (name %in% names(record) && !is.na(record[[name]])) record[[name]] else ""
  }
  mutants <- lapply(seq_len(nrow(records)), function(i) {
    record <- as.list(records[i, ])
    unescape <- function(text) gsub("\\n", "\n", text, fixed = TRUE)
    list(id = record$Id, list = list_name, file = record$File, find = unescape(record$Find),
         replace = unescape(field(record, "Replace")), changes = record$Changes,
         equivalent = field(record, "Equivalent"),
         first = trimws(strsplit(field(record, "First"), "[, ]+")[[1]]))
  })
  ids <- vapply(mutants, `[[`, "", "id")
  if (anyDuplicated(ids)) stop("duplicated Id in ", path, ": ", ids[duplicated(ids)][1])
  names(mutants) <- ids
  mutants
}

list_names <- sub("[.]txt$", "", basename(list_files))
if (anyDuplicated(list_names)) stop("two lists named ", list_names[duplicated(list_names)][1])
mutants <- do.call(c, Map(read_mutants, list_files, list_names, USE.NAMES = FALSE))
# the same Id in two lists: each named by its list too (its directory, and its report)
twice <- duplicated(names(mutants)) | duplicated(names(mutants), fromLast = TRUE)
for (i in which(twice)) mutants[[i]]$id <- paste0(mutants[[i]]$list, ":", mutants[[i]]$id)
names(mutants) <- vapply(mutants, `[[`, "", "id")
if (!is.null(only)) {
  wanted <- strsplit(only, ",")[[1]]
  unknown <- setdiff(wanted, names(mutants))
  if (length(unknown)) stop("no mutant named ", paste(unknown, collapse = ", "))
  mutants <- mutants[wanted]
}

# A mutant's file in the package copy `pkg`: under src/, or, for a File that starts with "R/",
# relative to the package root.
mutant_path <- function(m, pkg) {
  if (startsWith(m$file, "R/")) file.path(pkg, m$file) else file.path(pkg, "src", m$file)
}

# How often a mutant's text occurs in its file under `root`, the copy of the working tree by
# default.
occurrences <- function(m, root = file.path(base, "pkg")) {
  path <- mutant_path(m, root)
  if (!file.exists(path)) return(0L)
  text <- paste(readLines(path), collapse = "\n")
  hits <- gregexpr(m$find, text, fixed = TRUE)[[1]]
  sum(hits > 0)
}

# --finds: only whether every mutant's text occurs exactly once in its file of the working
# tree, as after code has moved between files; nothing is built.
if ("--finds" %in% args) {
  found <- vapply(mutants, occurrences, 0L, root = root)
  for (i in which(found != 1)) {
    cat(sprintf("%s (%s): found %d times in %s\n", names(mutants)[i], mutants[[i]]$list,
                found[i], sub("^/", "", mutant_path(mutants[[i]], ""))))
  }
  cat(sprintf("%d mutants, %d found exactly once\n", length(found), sum(found == 1)))
  quit(status = if (all(found == 1)) 0 else 1)
}

# ---- the builds -------------------------------------------------------------------------------------

started <- Sys.time()
work <- file.path(dirname(tempdir()), basename(tempfile("tesrin-mutants-"))) # kept by --keep
dir.create(work)
say <- function(...) {
  cat(sprintf(...), "\n", sep = "")
  flush(stdout())
}
run <- function(command, arguments, log, env = character(), timeout = NULL) {
  if (!is.null(timeout)) {
    arguments <- c("--kill-after=30", timeout, command, arguments)
    command <- "timeout"
  }
  suppressWarnings(system2(command, arguments, stdout = log, stderr = log, env = env))
}

# The package as the working tree has it (files git tracks or would track), without builds.
copy_package <- function(to) {
  files <- suppressWarnings(system2("git", c("-C", shQuote(root), "ls-files", "-co",
                                             "--exclude-standard"), stdout = TRUE))
  if (!is.null(attr(files, "status"))) stop("git ls-files failed in ", root)
  files <- files[file.exists(file.path(root, files))] # deleted but not yet staged
  for (dir in unique(dirname(files))) dir.create(file.path(to, dir), recursive = TRUE,
                                                 showWarnings = FALSE)
  ok <- file.copy(file.path(root, files), file.path(to, files), copy.date = TRUE)
  if (!all(ok)) stop("could not copy ", files[!ok][1])
}

install_into <- function(pkg, lib, log) {
  dir.create(lib, showWarnings = FALSE)
  run(file.path(R.home("bin"), "R"),
      c("CMD", "INSTALL", "--no-docs", "--no-html", "--no-multiarch", paste0("--library=", lib), pkg),
      log)
}

# The block route from `pkg`'s sources into `dir`, as the tests build it; object files
# already in `dir` and dated after the sources are kept.
build_block_route <- function(pkg, dir, log) {
  code <- sprintf('source("%s"); invisible(load_block_route("%s", "%s"))',
                  file.path(pkg, "tools", "block-route.R"), pkg, dir)
  run(rscript, c("-e", shQuote(code)), log)
}
block_lib_in <- function(dir) file.path(dir, paste0("tesrin_block_route", .Platform$dynlib.ext))

base <- file.path(work, "baseline")
copy_package(file.path(base, "pkg"))
say("building the package and its block route as the working tree has them (about a minute)")
builds <- list(
  parallel::mcparallel(install_into(file.path(base, "pkg"), file.path(base, "lib"),
                                    file.path(base, "install.log"))),
  parallel::mcparallel(build_block_route(file.path(base, "pkg"), file.path(base, "block"),
                                         file.path(base, "block.log"))))
invisible(parallel::mccollect(builds))
if (!file.exists(file.path(base, "lib", "Tesrin")) || !file.exists(block_lib_in(file.path(base, "block")))) {
  stop("the unmutated package does not build; see ", work)
}

# ---- the suite --------------------------------------------------------------------------------------

quick_first <- c("errors", "conversions", "values", "state", "hostile", "documentation",
                 "routes", "edge-of-singularity", "r-errors", "interrupt", "accuracy")
all_files <- list.files(file.path(base, "pkg", "tests", "testthat"), pattern = "^test-.*[.]R$")
default_order <- unique(c(intersect(paste0("test-", quick_first, ".R"), all_files), all_files))

suite <- function(dir, lib, block_lib, order, baseline, timeout) {
  out <- file.path(dir, "suite.rds")
  status <- run(rscript, c(shQuote(script), "--suite", shQuote(file.path(dir, "pkg")),
                           shQuote(block_lib), paste(order, collapse = ","), shQuote(baseline),
                           shQuote(out)),
                file.path(dir, "suite.log"), env = paste0("R_LIBS=", lib), timeout = timeout)
  if (file.exists(out)) return(c(readRDS(out), list(status = status)))
  list(failed = if (status == 124) "the suite did not finish in time" else
         sprintf("the suite ended with status %d (see suite.log)", status), status = status)
}

say("running the suite without any mutation")
baseline_started <- Sys.time()
baseline <- suite(base, file.path(base, "lib"), block_lib_in(file.path(base, "block")),
                  default_order, "", timeout = "3600")
baseline_time <- as.numeric(difftime(Sys.time(), baseline_started, units = "secs"))
if (!is.null(baseline$status) && baseline$status != 0 && is.null(baseline$files)) {
  stop("the suite does not run without mutation: ", baseline$failed)
}
known_failures <- file.path(work, "known-failures.rds")
saveRDS(baseline$failed, known_failures)
say("the suite takes %.0f s here", baseline_time)
if (length(baseline$failed)) {
  say("these tests fail without any mutation and count for no mutant:\n  %s",
      paste(baseline$failed, collapse = "\n  "))
}

# ---- the mutants ------------------------------------------------------------------------------------

mutate <- function(m, pkg) {
  path <- mutant_path(m, pkg)
  text <- paste(readLines(path), collapse = "\n")
  at <- regexpr(m$find, text, fixed = TRUE)
  text <- paste0(substr(text, 1, at - 1), m$replace,
                 substr(text, at + nchar(m$find), nchar(text)))
  writeLines(text, path)
  if (startsWith(m$file, "R/")) return(character()) # no object to compile again
  sub("[.]cpp$", ".o", including(m$file, file.path(pkg, "src")))
}

# The .cpp files of `src` that include `file` directly or through other headers (and `file`
# itself when it is one): those whose objects must be compiled again.
including <- function(file, src) {
  sources <- list.files(src, pattern = "[.](cpp|h)$")
  includes <- lapply(sources, function(f) {
    lines <- grep('^#include "', readLines(file.path(src, f)), value = TRUE)
    sub('^#include "([^"]+)".*', "\\1", lines)
  })
  names(includes) <- sources
  reached <- file
  repeat {
    more <- names(Filter(function(i) any(i %in% reached), includes))
    if (all(more %in% reached)) break
    reached <- union(reached, more)
  }
  grep("[.]cpp$", reached, value = TRUE)
}

run_mutant <- function(m) {
  begun <- Sys.time()
  verdict <- function(v, detail = "") {
    took <- as.numeric(difftime(Sys.time(), begun, units = "secs"))
    say("%-40s %-10s %4.0f s  %s", m$id, v, took, gsub("\n", " ", detail))
    list(id = m$id, verdict = v, detail = detail, seconds = took)
  }
  found <- occurrences(m)
  if (found != 1) {
    where <- sub("^/", "", mutant_path(m, ""))
    return(verdict("stale", if (found == 0) paste("not found in", where) else
      sprintf("found %d times in %s", found, where)))
  }
  dir <- file.path(work, gsub("[^A-Za-z0-9._-]", "_", m$id))
  dir.create(dir)
  on.exit(if (!keep) unlink(dir, recursive = TRUE))
  # the baseline's tree and objects, dates kept, so that make compiles only what changed
  system2("cp", c("-a", shQuote(file.path(base, "pkg")), shQuote(file.path(dir, "pkg"))))
  system2("cp", c("-a", shQuote(file.path(base, "block")), shQuote(file.path(dir, "block"))))
  stale <- mutate(m, file.path(dir, "pkg"))
  for (where in c(file.path(dir, "pkg", "src"), file.path(dir, "block"))) {
    unlink(c(file.path(where, stale), Sys.glob(file.path(where, "*.so"))))
  }
  # load_block_route() copies the sources afresh: the objects kept must stay newer
  kept <- Sys.glob(file.path(dir, "block", "*.o"))
  Sys.setFileTime(kept, Sys.time() + 3600)
  install_into(file.path(dir, "pkg"), file.path(dir, "lib"), file.path(dir, "install.log"))
  build_block_route(file.path(dir, "pkg"), file.path(dir, "block"), file.path(dir, "block.log"))
  if (!file.exists(file.path(dir, "lib", "Tesrin", "libs")) ||
      !file.exists(block_lib_in(file.path(dir, "block")))) {
    return(verdict("no build", "the mutated sources do not compile"))
  }
  order <- unique(c(intersect(m$first, all_files), default_order))
  result <- suite(dir, file.path(dir, "lib"), block_lib_in(file.path(dir, "block")), order,
                  known_failures, timeout = as.character(round(3 * baseline_time + 120)))
  if (length(result$failed)) {
    v <- if (nzchar(m$equivalent)) "KILLED" else "killed"
    return(verdict(v, paste(c(result$failed[1], if (nzchar(m$equivalent))
      "(listed as equivalent: the reason given is wrong)"), collapse = " ")))
  }
  if (nzchar(m$equivalent)) return(verdict("equivalent"))
  verdict("survived", m$changes)
}

say("%d mutants, %d at a time", length(mutants), jobs)
results <- parallel::mclapply(mutants, function(m) tryCatch(run_mutant(m), error = function(e) {
  list(id = m$id, verdict = "error", detail = conditionMessage(e), seconds = NA)
}), mc.cores = jobs, mc.preschedule = FALSE)

results <- Map(function(r, id) {
  if (is.list(r)) r else list(id = id, verdict = "error", detail = paste(r), seconds = NA)
}, results, names(mutants))
verdicts <- vapply(results, `[[`, "", "verdict")
lists <- vapply(mutants, `[[`, "", "list")
cat("\n")
say("%-40s %-14s %s", "mutant", "list", "verdict")
for (i in seq_along(results)) {
  r <- results[[i]]
  say("%-40s %-14s %-10s %s", r$id, lists[i], r$verdict, gsub("\n", " ", r$detail))
}
cat("\n")
for (v in c("killed", "KILLED", "survived", "equivalent", "stale", "no build", "error")) {
  if (any(verdicts == v)) say("%-10s %d", v, sum(verdicts == v))
}
# the score of the mutants in `which`: killed over killed and survived
score <- function(which, name) {
  killed <- sum(verdicts[which] %in% c("killed", "KILLED"))
  changing <- killed + sum(verdicts[which] == "survived")
  say("score, %-14s %3d killed of %3d mutants that change behaviour (%.1f %%)", paste0(name, ":"),
      killed, changing, 100 * killed / max(1, changing))
  changing == 0 || 100 * killed / changing >= least_score
}
cat("\n")
enough <- vapply(unique(lists), function(l) score(lists == l, l), logical(1))
if (length(unique(lists)) > 1) invisible(score(rep(TRUE, length(lists)), "together"))
if (any(verdicts == "survived")) {
  say("\nsurvivors (each a decision that no test pins):")
  for (m in mutants[verdicts == "survived"]) say("  %s (%s): %s", m$id, m$list, gsub("\n", " ", m$changes))
}
if (any(verdicts == "equivalent")) {
  say("\nequivalent, as listed:")
  for (m in mutants[verdicts == "equivalent"]) say("  %s: %s", m$id, gsub("\n", " ", m$equivalent))
}
say("\ntook %.1f min (the suite alone %.0f s), %d at a time",
    as.numeric(difftime(Sys.time(), started, units = "mins")), baseline_time, jobs)
if (keep) say("builds and logs kept in %s", work) else unlink(work, recursive = TRUE)
if (!all(enough)) say("a list scores under %d %%: %s", least_score, paste(names(enough)[!enough], collapse = ", "))
quit(status = if (!all(enough) || any(verdicts %in% c("KILLED", "stale", "no build", "error"))) 1 else 0)
