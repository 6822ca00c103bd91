#!/usr/bin/env bash
# Complete trust scoring of every corpus package (patterns over the PKGBUILD
# and its install files, in the text and in its de-quoted view, plus the
# heuristics; files read one after another) against ripgrep running only the
# thirteen patterns over the same files, in the same run. Prints both
# throughputs, their ratio, the statuses and the packages hit per pattern.
#
#   bench/score_bench.sh [RUNS]      (default 5; the median run counts)
#
# REZEDEVI_CORPUS_DIR points at another corpus; a Release build is made in
# build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
corpus="${REZEDEVI_CORPUS_DIR:-$root/../shared/corpus}/pkgbuilds"
runs="${1:-5}"

command -v rg >/dev/null || { echo "score_bench: ripgrep (rg) is needed" >&2; exit 1; }
[ -d "$corpus" ] || { echo "score_bench: no corpus at $corpus" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DREZEDEVI_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target rezedevi-score >/dev/null
tool="$build/bench/rezedevi-score"

# Each folder with a PKGBUILD is a package; its files are what it is scored on.
mapfile -t packages < <(find "$corpus" -type f -name PKGBUILD -printf '%h\n' | LC_ALL=C sort)
mapfile -t files < <(find "${packages[@]}" -type f ! -name .SRCINFO | LC_ALL=C sort)
bytes=$(cat "${files[@]}" | wc -c)

# ripgrep lacks \>, which cannot change a match of rule 3: curl and wget end in
# a word character and the next piece starts with a non-word one, so an end of
# word lies between them anyway.
rg_args=()
while IFS= read -r pattern; do
  rg_args+=(-e "${pattern//\\>/}")
done < <("$tool" --patterns)

now() { date +%s%N; }
# Wall time of one run in nanoseconds; output discarded.
time_run() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || [ $? -eq 1 ]  # rg exits 1 when nothing matched
  end=$(now)
  echo $((end - start))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

score_times=() rg_times=() cat_times=()
"$tool" "${packages[@]}" >/dev/null 2>&1  # warm the page cache
for ((i = 0; i < runs; i++)); do
  score_times+=("$(time_run "$tool" "${packages[@]}")")
  rg_times+=("$(time_run rg -j1 -U --count-matches "${rg_args[@]}" "${files[@]}")")
  cat_times+=("$(time_run cat "${files[@]}")")
done
score_ns=$(median "${score_times[@]}")
rg_ns=$(median "${rg_times[@]}")
cat_ns=$(median "${cat_times[@]}")

mbps() { awk -v b="$bytes" -v ns="$1" 'BEGIN { printf "%.1f", b / 1e6 / (ns / 1e9) }'; }
echo "corpus: ${#packages[@]} packages, ${#files[@]} files, $bytes bytes, median of $runs runs"
echo "rezedevi-score (complete scoring): $(mbps "$score_ns") MB/s ($((score_ns / 1000000)) ms)"
echo "ripgrep -j1 -U (13 patterns only): $(mbps "$rg_ns") MB/s ($((rg_ns / 1000000)) ms)"
echo "cat (reading the files, the floor): $(mbps "$cat_ns") MB/s ($((cat_ns / 1000000)) ms)"
awk -v a="$rg_ns" -v b="$score_ns" \
  'BEGIN { printf "ratio: %.1fx ripgrep (target 4x, aim 10x)\n", a / b }'
echo "in-process figure and statistics:"
"$tool" --stats "${packages[@]}" 2>&1 >/dev/null | sed 's/^/  /'
