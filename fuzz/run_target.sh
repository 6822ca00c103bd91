#!/usr/bin/env bash
# Runs one fuzz target for a while and says what it did:
#   run_target.sh NAME BINARY SECONDS WORK_DIR MAX_LEN DICT|- [SEED_DIR...]
# REZEDEVI_FUZZ_SECONDS, when set, overrides SECONDS. The corpus grows in
# WORK_DIR/corpus from run to run; inputs that crash, leak, trip a sanitizer
# or an invariant, or run longer than 5 s land in WORK_DIR/findings. Exits
# non-zero on any finding.
set -uo pipefail
name=$1 binary=$2 seconds=${REZEDEVI_FUZZ_SECONDS:-$3} work=$4 max_len=$5 dict=$6
shift 6

mkdir -p "$work/corpus" "$work/findings"
seeds=()
for dir in "$@"; do [ -d "$dir" ] && seeds+=("$dir"); done
options=(-max_total_time="$seconds" -timeout=5 -rss_limit_mb=2560 -max_len="$max_len"
         -print_final_stats=1 -artifact_prefix="$work/findings/")
[ "$dict" != - ] && options+=(-dict="$dict")

before=$(find "$work/findings" -type f | wc -l)
"$binary" "${options[@]}" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1
status=$?
found=$(( $(find "$work/findings" -type f | wc -l) - before ))
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
corpus=$(find "$work/corpus" -type f | wc -l)

summary="$name: ${executions:-?} executions in ${seconds} s, corpus $corpus, findings $found"
echo "$summary" | tee "$work/summary"
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "--- $work/log (end)"
  tail -n 60 "$work/log"
  exit 1
fi
