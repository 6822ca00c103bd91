#!/usr/bin/env bash
# Complete trust scoring of every corpus package (patterns over the PKGBUILD
# and its install files, in the text and in its de-quoted view, plus the
# heuristics; files read one after another) against ripgrep running only the
# thirteen patterns over the same files, in the same run. Prints both
# throughputs, their ratio, the statuses and the packages hit per pattern.
# Then both on hostile shapes of 1, 4 and 16 MiB: time, peak memory and
# growth per 4x input.
#
#   bench/score_bench.sh [RUNS]      (default 5; the median run counts)
#   bench/score_bench.sh --hostile   (only the hostile shapes)
#
# REZEDEVI_CORPUS_DIR points at another corpus; a Release build is made in
# build/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
corpus="${REZEDEVI_CORPUS_DIR:-$root/../shared/corpus}/pkgbuilds"
runs="${1:-5}"
hostile_only=false
if [ "$runs" = --hostile ]; then hostile_only=true; runs=1; fi

command -v rg >/dev/null || { echo "score_bench: ripgrep (rg) is needed" >&2; exit 1; }
[ -d "$corpus" ] || { echo "score_bench: no corpus at $corpus" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DREZEDEVI_BUILD_TESTS=OFF -DREZEDEVI_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target rezedevi-score >/dev/null
tool="$build/bench/rezedevi-score"

# Each folder with a PKGBUILD is a package; its files are what it is scored on.
mapfile -t packages < <(find "$corpus" -type f -name PKGBUILD -printf '%h\n' | LC_ALL=C sort)
mapfile -t files < <(find "${packages[@]}" -type f ! -name .SRCINFO | LC_ALL=C sort)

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

corpus_figures() {
bytes=$(cat "${files[@]}" | wc -c)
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
echo "scoring alone, files read first (rezedevi-score --quiet; target within 2x RE2::Set):"
"$tool" --quiet --runs "$runs" "${packages[@]}" 2>&1 | sed 's/^/  /'
echo "in-process figure and statistics:"
"$tool" --stats "${packages[@]}" 2>&1 >/dev/null | sed 's/^/  /'
}


# One run of a command on a file: "SECONDS KIB", or "timeout KIB" when it ran
# longer than the limit. Output discarded.
limit=30
timed_run() {
  local start end status=0 memory
  memory=$(mktemp)
  start=$(now)
  /usr/bin/time -f %M -o "$memory" timeout "$limit" "$@" >/dev/null 2>&1 || status=$?
  end=$(now)
  if [ "$status" -eq 124 ]; then
    echo "timeout -"
  else
    awk -v ns=$((end - start)) -v kib="$(tail -n 1 "$memory")" \
      'BEGIN { printf "%.3f %s\n", ns / 1e9, kib }'
  fi
  rm -f "$memory"
}

# A shape of SIZE bytes: UNIT (where \n stands for a line feed) repeated;
# "random-line" (one line of threat words and shell punctuation in a seeded
# random order, which keeps the lazy DFA meeting new states); or "nest"
# (command substitutions of double-quoted words, nested as deep as the size
# allows).
make_shape() {
  python3 -c 'import random, sys
unit, n = sys.argv[1], int(sys.argv[2])
if unit == "random-line":
    words = ["curl", "wget", " ", ".", "x", ";", "chmod", "+", "$(", ")", "|", "bash", "eval",
             "$", "\"", "\x27", "\\", "systemctl", "enable", "a.service", "mkdir -p /var/lib/",
             "&&", "cp", "base64", "-d", "npm", "install", "atomic", "\u00e9", "\t", "sh", "exec"]
    r, out, size = random.Random(29), [], 0
    while size < n:
        w = r.choice(words).encode()
        out.append(w)
        size += len(w)
    data = b"".join(out)[:n]
elif unit == "nest":
    k = n // 5
    data = b"$(\"" * k + b"\")" * k
else:
    u = unit.replace("\\n", "\n").encode()
    data = u * (n // len(u))
sys.stdout.buffer.write(data)' "$1" "$2"
}

# The same shapes as regex_bench's: threat words that never complete a rule,
# a hit on every line, a hit of a Unicode \b pattern every ten bytes; and two
# that once held memory per input byte.
hostile_shapes=(
  'threat words on one line|curl a.x; wget b.sh ;chmod $( curl eval npm install x '
  'eval $x lines|eval $x\n'
  'python -c repeated|python -c '
  'random words on one line|random-line'
  'nest of $("…")|nest'
)

hostile_figures() {
  local work shape name unit size file score score_kib rg rg_kib previous_score previous_rg
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  echo
  echo "hostile shapes: rezedevi-score (complete scoring) and ripgrep -j1 -U (13 patterns);"
  echo "seconds of one run, peak KiB, growth against the 4x smaller input (limit ${limit} s);"
  echo "rg/score above 1: the scorer is the faster; beyond: the scorer's peak less the"
  echo "input (targets: beyond at most 32 MiB, rg/score at least 0.5, growth about 4x)"
  printf '%-26s %6s %9s %9s %9s %7s %9s %9s %7s %9s\n' shape MiB score-s score-KiB beyond-KiB \
    growth rg-s rg-KiB growth rg/score
  for shape in "${hostile_shapes[@]}"; do
    name=${shape%%|*} unit=${shape#*|}
    previous_score="" previous_rg=""
    for size in 1 4 16; do
      file="$work/PKGBUILD"
      make_shape "$unit" $((size << 20)) >"$file"
      read -r score score_kib < <(timed_run "$tool" "$file")
      read -r rg rg_kib < <(timed_run rg -j1 -U --count-matches "${rg_args[@]}" "$file")
      awk -v name="$name" -v size="$size" -v s="$score" -v sk="$score_kib" -v r="$rg" \
        -v rk="$rg_kib" -v ps="$previous_score" -v pr="$previous_rg" -v limit="$limit" '
        function growth(now, before) {
          return (before == "" || before == "timeout" || now == "timeout" || before == 0) \
            ? "" : sprintf("%.2fx", now / before)
        }
        function shown(t) { return t == "timeout" ? "> " limit : t }
        BEGIN {
          ratio = (s == "timeout" || r == "timeout" || s == 0) ? "" : sprintf("%.2f", r / s)
          if (r == "timeout" && s != "timeout") ratio = sprintf("> %.0f", limit / s)
          beyond = (sk == "-") ? "-" : sk - size * 1024
          printf "%-26s %6s %9s %9s %9s %7s %9s %9s %7s %9s\n", name, size, shown(s), sk, beyond,
            growth(s, ps), shown(r), rk, growth(r, pr), ratio
        }'
      previous_score=$score previous_rg=$rg
    done
  done
}

$hostile_only || corpus_figures
hostile_figures
