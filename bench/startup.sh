#!/usr/bin/env bash
# Start-up cost of the Release binary: the medians of `rezedevi --version` and
# of `rezedevi config` with an existing configuration (warm caches), measured
# with hyperfine in a temporary HOME, next to the bare cost of starting a
# process (/bin/true). Target: config under 5 ms.
#   bench/startup.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
binary="$root/build/release/src/rezedevi"

# scripts/run builds the Release binary (and bootstraps what it needs).
"$root/scripts/run" --version >/dev/null

world=$(mktemp -d)
trap 'rm -rf "$world"' EXIT
export HOME="$world/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME
mkdir -p "$HOME"
"$binary" config >/dev/null  # the first run writes the configuration

hyperfine --shell=none --warmup 20 --runs "$runs" --style basic \
  --export-json "$world/startup.json" \
  --command-name "process start" /bin/true \
  --command-name "rezedevi --version" "$binary --version" \
  --command-name "rezedevi config" "$binary config" >&2

python3 - "$world/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
base = results[0]["median"]
for r in results:
    print(f"{r['command']:<20} median {r['median'] * 1000:6.2f} ms  "
          f"({r['median'] / base:4.1f}x process start; mean {r['mean'] * 1000:.2f} "
          f"± {r['stddev'] * 1000:.2f} ms, {len(r['times'])} runs)")
PY
