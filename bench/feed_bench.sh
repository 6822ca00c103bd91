#!/usr/bin/env bash
# Wall time and peak memory of an IOC retrieval whose gist feed is SIZE MiB of
# one-letter lines ("a\n" repeated), against both feeds served on loopback
# by python3's http.server, and of the runs that read the cache it wrote
# within the hour. Prints the figures and the size of iocs.json. Target: an
# 8 MiB feed in under 2 s and 200 MB peak.
#
#   bench/feed_bench.sh [SIZE_MIB...]      (default 2 8)
#
# The binary is a Release build in build/bench-feeds whose feed constants
# point at 127.0.0.1:PORT (REZEDEVI_BENCH_PORT, default 18472). Every run is
# capped at 8 GiB of address space (prlimit), so a build that amplifies the
# feed ends with an error instead of taking the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=${REZEDEVI_BENCH_PORT:-18472}
build="$root/build/bench-feeds"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2 8)
for tool in python3 curl prlimit /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "feed_bench: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Both feeds are files of $work/www, served as they are; the gist is
# replaced between sizes.
mkdir -p "$work/www"
echo shady >"$work/www/blocklist"
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >"$work/server.log" 2>&1 &
server_pid=$!
base="http://127.0.0.1:$port"
until curl -sf -o /dev/null "$base/blocklist"; do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$work/server.log" >&2
    echo "feed_bench: no server on port $port (set REZEDEVI_BENCH_PORT)" >&2
    exit 1
  fi
  sleep 0.05
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DREZEDEVI_BUILD_TESTS=OFF -DREZEDEVI_BUILD_BENCH=OFF \
  -DREZEDEVI_GIST_FEED_URL="$base/gist" -DREZEDEVI_BLOCKLIST_FEED_URL="$base/blocklist" >/dev/null
cmake --build "$build" --target rezedevi >/dev/null
binary="$build/src/rezedevi"

export HOME="$work/home" NO_COLOR=1
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME CLICOLOR_FORCE
mkdir -p "$HOME"
cache="$HOME/.cache/rezedevi/rezedevi/iocs.json"

# "<seconds> s <peak KiB> KB, status <n>" of one `rezedevi cache`.
measure() {
  local status=0
  prlimit --as=$((8 << 30)) /usr/bin/time -o "$work/time" -f '%e s %M KB' \
    "$binary" cache >"$work/out" 2>"$work/err" || status=$?
  echo "$(tail -n 1 "$work/time"), status $status"
}

for size in "${sizes[@]}"; do
  python3 -c "import sys; sys.stdout.buffer.write(b'a\n' * ($size << 19))" >"$work/www/gist"
  rm -f "$cache"
  fetched=$(measure)
  entries=$(sed -n 's/^IOC-Einträge im Cache: //p' "$work/out")
  said=$(grep -h 'WARN\|Error' "$work/out" "$work/err" | cut -c1-160 || true)
  cache_size=$(stat -c %s "$cache" 2>/dev/null || echo 0)
  read_back=$(measure)
  echo "gist of $size MiB: fetch and write $fetched; read the cache $read_back;" \
    "${entries:-?} entries, iocs.json $((cache_size / 1024)) KiB"
  [ -z "$said" ] || echo "$said"
done
