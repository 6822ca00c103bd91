#!/usr/bin/env bash
# Wall time and peak memory of `rezedevi scan NAME` for a typical package of
# the corpus (the one whose PKGBUILD has the median size; its snapshot holds
# every file of its folder), against a loopback fake of the AUR and
# of both IOC feeds (python3's http.server), with a fresh IOC cache: the
# common case of a scan within the hour after the last one. Also measured, in
# the same run: the same scan with a cold cache (both feeds fetched first),
# `rezedevi config` (start-up and configuration, no scan) and curl asking the
# two AUR addresses (the network part alone). Targets: under 20 ms and under
# 20 MiB for the scan with a fresh cache.
#
#   bench/scan_bench.sh [RUNS]      (default 100; hyperfine reports the median)
#
# The binary is a Release build in build/bench-loopback whose endpoint
# constants point at 127.0.0.1:PORT (REZEDEVI_BENCH_PORT, default 18471).
# REZEDEVI_CORPUS_DIR points at another corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-100}
port=${REZEDEVI_BENCH_PORT:-18471}
build="$root/build/bench-loopback"
corpus="${REZEDEVI_CORPUS_DIR:-$root/../shared/corpus}"
[ -d "$corpus/pkgbuilds" ] || corpus="$root/../../shared/corpus"
[ -d "$corpus/pkgbuilds" ] || { echo "scan_bench: no corpus (set REZEDEVI_CORPUS_DIR)" >&2; exit 1; }
for tool in hyperfine python3 curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "scan_bench: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The PKGBUILD of median size (index column 5 is the size in bytes).
name=$(tail -n +2 "$corpus/pkgbuilds-index.tsv" | sort -t $'\t' -k5,5n -k1,1 |
  awk -F '\t' '{ rows[NR] = $1 } END { print rows[int((NR + 1) / 2)] }')
pkgbuild="$corpus/pkgbuilds/$name/PKGBUILD"

python3 - "$port" "$name" "$pkgbuild" >"$work/server.log" 2>&1 <<'PY' &
import gzip, io, json, os, re, sys, tarfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

port, name, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pkgbuild = open(path, "rb").read()
# The AUR's git snapshot: every file of the folder under "<name>/".
raw = io.BytesIO()
with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
    folder = os.path.dirname(path)
    for file in sorted(os.listdir(folder)):
        tar.add(os.path.join(folder, file), arcname=f"{name}/{file}")
snapshot = gzip.compress(raw.getvalue(), mtime=0)
url = re.search(rb'^url=["\']?([^"\'\n]*)', pkgbuild, re.M)
package = {"Name": name, "Version": "1.0-1", "NumVotes": 42, "Popularity": 0.8,
           "Maintainer": "someone", "URLPath": f"/cgit/aur.git/snapshot/{name}.tar.gz"}
if url:
    package["URL"] = url.group(1).decode("utf-8", "replace")
info = json.dumps({"resultcount": 1, "results": [package], "type": "multiinfo", "version": 5}).encode()
empty = b'{"resultcount":0,"results":[],"type":"multiinfo","version":5}'

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # head and body are separate writes
    def do_GET(self):
        target = urlsplit(self.path)
        query = parse_qs(target.query)
        if target.path == "/rpc/v5/info":
            self.reply(200, info if query.get("arg[]") == [name] else empty)
        elif target.path == f"/cgit/aur.git/snapshot/{name}.tar.gz":
            self.reply(200, snapshot)
        elif target.path == "/gist":
            self.reply(200, b"# bench feed\nsome-evil-package\n")
        elif target.path == "/blocklist":
            self.reply(200, b"another-shady-package\n")
        else:
            self.reply(404, b"Not found")
    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
print("listening", flush=True)
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do
  grep -q listening "$work/server.log" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; echo "scan_bench: the fake server did not start (port $port taken? set REZEDEVI_BENCH_PORT)" >&2; exit 1; }
  sleep 0.05
done

base="http://127.0.0.1:$port"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DREZEDEVI_BUILD_TESTS=OFF -DREZEDEVI_BUILD_BENCH=OFF \
  -DREZEDEVI_AUR_BASE_URL="$base" -DREZEDEVI_GIST_FEED_URL="$base/gist" \
  -DREZEDEVI_BLOCKLIST_FEED_URL="$base/blocklist" >/dev/null
cmake --build "$build" --target rezedevi >/dev/null
binary="$build/src/rezedevi"

export HOME="$work/home" NO_COLOR=1
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME CLICOLOR_FORCE
mkdir -p "$HOME"
cache="$HOME/.cache/rezedevi/rezedevi"
# The first scan writes the configuration and fetches the feeds: from then on
# the cache is fresh for an hour.
report=$("$binary" scan "$name" --json)
status_line=$(tail -n 1 <<<"$report")
case "$status_line" in
  '{"score":'*) ;;
  *) echo "$report" >&2; echo "scan_bench: the scan did not end with its status line" >&2; exit 1 ;;
esac

hyperfine --shell=none --warmup 10 --runs "$runs" --style none \
  --export-json "$work/scan.json" \
  --command-name "scan, fresh IOC cache" "$binary scan $name" \
  --command-name "config (start-up only)" "$binary config" \
  --command-name "curl, the two AUR requests" \
  "curl -s -o /dev/null -o /dev/null $base/rpc/v5/info?arg[]=$name $base/cgit/aur.git/snapshot/$name.tar.gz" \
  >/dev/null
hyperfine --shell=none --warmup 3 --runs "$((runs / 4 > 10 ? runs / 4 : 10))" --style none \
  --export-json "$work/cold.json" --prepare "rm -f $cache/iocs.json" \
  --command-name "scan, cold IOC cache" "$binary scan $name" >/dev/null

# Peak resident memory, the largest of a few runs.
peak_kib=0
for _ in 1 2 3 4 5; do
  kib=$(/usr/bin/time -v "$binary" scan "$name" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
done

echo "package: $name ($(wc -c <"$pkgbuild") bytes, the corpus's median size); result: $status_line"
python3 - "$work/scan.json" "$work/cold.json" "$peak_kib" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"] + json.load(open(sys.argv[2]))["results"]
peak_kib = int(sys.argv[3])
scan = results[0]["median"]
for r in results:
    print(f"{r['command']:<28} median {r['median'] * 1000:7.2f} ms  "
          f"({r['median'] / scan:4.2f}x the scan; mean {r['mean'] * 1000:.2f} "
          f"± {r['stddev'] * 1000:.2f} ms, {len(r['times'])} runs)")
print(f"peak memory of the scan: {peak_kib / 1024:.1f} MiB (maximum resident set size)")
print(f"targets: under 20 ms -> {'met' if scan < 0.020 else 'MISSED'}, "
      f"under 20 MiB -> {'met' if peak_kib < 20 * 1024 else 'MISSED'}")
PY
