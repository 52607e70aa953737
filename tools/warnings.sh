#!/usr/bin/env bash
# Compiles each of the package's own sources, src/*.cpp, with g++ and with clang++ at -O2 with
# -Wall -Wextra -pedantic, in the C++ standard R builds the package with, as the package and,
# where it differs, as the block-route build of the tests (-DTESRIN_BLOCK_ROUTE_ONLY). The
# headers of R, Rcpp and RcppArmadillo come in as system headers, so their warnings are
# theirs; any warning from the package's own files is printed and fails the run. Installs
# clang from Debian when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
if ! command -v clang++ >/dev/null 2>&1; then
  echo "installing clang from Debian"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang >/dev/null
fi

# The standard: CXX_STD in src/Makevars when it names one (CXX17, ...), else R's default CXX.
cxx_std="$(sed -n 's/^[[:space:]]*CXX_STD[[:space:]]*=[[:space:]]*\([A-Za-z0-9]*\).*/\1/p' src/Makevars 2>/dev/null | head -n 1)"
if [ -n "$cxx_std" ]; then
  std="$(R CMD config "${cxx_std}STD")"
else
  std="$(R CMD config CXX | grep -o -- '-std=[^ ]*' || true)"
fi
[ -n "$std" ] || { echo "no C++ standard found in R CMD config" >&2; exit 1; }

system_includes=("-isystem" "$(R RHOME)/include")
for dir in $(R CMD config --cppflags | grep -o -- '-I[^ ]*' | sed 's/^-I//'); do
  system_includes+=("-isystem" "$dir")
done
for pkg in Rcpp RcppArmadillo; do
  system_includes+=("-isystem" "$(Rscript -e "cat(system.file('include', package = '$pkg'))")")
done
flags=("$std" -O2 -fpic -DNDEBUG -Wall -Wextra -pedantic "${system_includes[@]}")

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
sources=(src/*.cpp)
# The block-route build differs only where TESRIN_BLOCK_ROUTE_ONLY is read: in every source
# when a header of src/ reads it, else in the sources that do.
if grep -q TESRIN_BLOCK_ROUTE_ONLY src/*.h 2>/dev/null; then
  route_only=("${sources[@]}")
else
  mapfile -t route_only < <(grep -l TESRIN_BLOCK_ROUTE_ONLY "${sources[@]}" || true)
fi
jobs=()
running=0
compile() { # compiler build source
  local name log defines=() output=()
  name="$out/$1.$2.$(basename "$3" .cpp)"
  log="$name.log"
  [ "$2" = package ] || defines=(-DTESRIN_BLOCK_ROUTE_ONLY)
  # g++ needs the optimiser for some of its warnings (-Wmaybe-uninitialized); clang++'s come
  # from its front end
  if [ "$1" = g++ ]; then output=(-c -o "$name.o"); else output=(-fsyntax-only); fi
  jobs+=("$1 $2 $3 $log")
  { status=0; "$1" "${flags[@]}" "${defines[@]}" "${output[@]}" "$3" >"$log" 2>&1 || status=$?
    echo "$status" >"$name.status"; } &
  # two at a time, the machine's cores
  running=$((running + 1))
  if [ "$running" -ge 2 ]; then
    wait -n
    running=$((running - 1))
  fi
}
for compiler in g++ clang++; do
  for source in "${sources[@]}"; do compile "$compiler" package "$source"; done
  for source in "${route_only[@]}"; do compile "$compiler" block-route "$source"; done
done
wait

status=0
for job in "${jobs[@]}"; do
  read -r compiler build source log <<<"$job"
  if [ -s "$log" ]; then
    status=1
    echo "== $compiler ($build build): $source"
    cat "$log"
  fi
  if [ "$(cat "${log%.log}.status")" != 0 ]; then
    status=1
    echo "== $compiler ($build build): $source did not compile"
  fi
done
if [ "$status" -ne 0 ]; then
  echo
  echo "what the compilers said of the package's sources (compiler, build, file:line:column, flag or error):"
  for job in "${jobs[@]}"; do
    read -r compiler build source log <<<"$job"
    sed -n "s/^\(src\/[^:]*:[0-9]*:[0-9]*\): \(warning\|error\): .*\(\[-W[^]]*\]\)\$/$compiler $build \1 \3/p;
      s/^\(src\/[^:]*:[0-9]*:[0-9]*\): \(warning\|error\): [^[]*\$/$compiler $build \1 \2/p" "$log"
  done | sort -u
  exit 1
fi
echo "no warnings from src/*.cpp (${#sources[@]} files) under g++ and clang++ ($std -O2 -Wall -Wextra -pedantic)"
