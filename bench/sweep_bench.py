"""How long the user waits for the network: `scan-all` and `scan` in the
end-to-end world (tests/e2e/world.py: real TLS on loopback, fake AUR and
feeds), with a trust store as a user's machine has it (its certificates
plus the world's test CA) and a delay before every reply in place of a
network's round trip.

For scan-all over N = 10, 50, 200 real PKGBUILDs of the corpus, with 0, 20
and 50 ms per request, it prints the wall time, the connections, TLS
handshakes (resumed ones in brackets) and requests the program made, next
to the floor (the round trips a batched sweep cannot avoid: its info queries
and its downloads eight at a time, times the delay) and to curl making the
same requests, one after the other over one kept-alive connection and eight
at a time. For `scan` of one package (fresh IOC cache, no delay) it prints
the median against curl making the same two requests while trusting only
the test CA. It never fails on a time.

    bench/sweep_bench [--runs R] [--quick] [--compare OTHER_BINARY] [--only scan-all|scan|hook|history]
                      [--sizes N...] [--delays MS...]

Each of these runs starts without a history, as a user's first does; `scan`
is measured that way and, beside it, with the store the run before left, as
every later scan finds it. For
scan-all over 200 unchanged packages (no delay, the scoring's share at its
largest) it then prints the sweep without the history (--no-history), the
first one with it (which scores and records every package) and the next
ones (which find every package as recorded and score none), with the time
the history saves.

It also runs the hook's check script as pacman does, with 30 AUR targets
at 50 ms per request, against its floor of one info query and ceil(30/8)
download rounds.

For `scan` at 50 ms per round trip (a new connection two more, for TCP and
TLS) it prints the median against the floor of three round trips.

Targets: scan-all with N=200 at 50 ms within 1.1x the floor, at most
ceil(N/100) info queries and 1-8 TLS handshakes to the AUR per run; `scan`
within 1.2x of curl with no delay, and within the floor + 15 ms at 50 ms.
"""

from __future__ import annotations

import argparse
import math
import os
import shutil
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
E2E = HERE.parent / "tests" / "e2e"
sys.path.insert(0, str(E2E))

import needs  # noqa: E402  (what a missing corpus or tool means)
import run as e2e_run  # noqa: E402  (the namespace entry of the e2e cases)

INSIDE = "REZEDEVI_SWEEP_BENCH_WORLD"
SIZES = (10, 50, 200)
DELAYS_MS = (0, 20, 50)


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, default=HERE.parent)
    parser.add_argument("--corpus", type=Path)
    parser.add_argument("--runs", type=int, default=3, help="runs per sweep (the median is shown)")
    parser.add_argument("--scan-runs", type=int, default=30)
    parser.add_argument("--quick", action="store_true", help="N=10 at 0 and 20 ms, one run each")
    parser.add_argument("--compare", type=Path, help="another build, measured in the same world")
    parser.add_argument("--only", choices=("scan-all", "scan", "hook", "history"),
                        help="one of the measurements")
    parser.add_argument("--sizes", type=int, nargs="+", default=list(SIZES), help="N of the sweeps")
    parser.add_argument("--delays", type=int, nargs="+", default=list(DELAYS_MS), help="ms per request")
    return parser.parse_args()


def corpus_dir(options: argparse.Namespace) -> Path | None:
    for candidate in filter(None, [options.corpus, options.source_dir / ".." / "shared" / "corpus",
                                   options.source_dir / ".." / ".." / "shared" / "corpus"]):
        if (candidate / "pkgbuilds").is_dir():
            return candidate.resolve()
    return None


def corpus_packages(corpus: Path, count: int) -> list[tuple[str, bytes, dict[str, bytes]]]:
    """`count` packages spread over the corpus: name, PKGBUILD and the other
    files of its folder."""
    folders = sorted(p for p in (corpus / "pkgbuilds").iterdir() if (p / "PKGBUILD").is_file())
    step = max(1, len(folders) // count)
    chosen = folders[::step][:count]
    packages = []
    for folder in chosen:
        files = {f.name: f.read_bytes() for f in sorted(folder.iterdir())
                 if f.is_file() and f.name != "PKGBUILD"}
        packages.append((folder.name, (folder / "PKGBUILD").read_bytes(), files))
    return packages


class Bench:
    def __init__(self, options: argparse.Namespace):
        import world as w
        import services as svc
        self.w, self.svc = w, svc
        self.options = options
        self.binaries = [("rezedevi", options.binary.resolve())]
        if options.compare:
            self.binaries.append(("compared", options.compare.resolve()))
        self.world = w.World(options.binary.resolve(), options.source_dir.resolve(),
                             Path(os.environ[INSIDE]), system_trust=True)
        self.world.start()
        self.services = self.world.services
        self.empty_dir = Path(tempfile.mkdtemp(dir=self.world.root))
        self.packages = corpus_packages(corpus_dir(options), max(SIZES))  # main() made sure of it

    def stop(self) -> None:
        self.world.stop()

    # -- the world per measurement -------------------------------------------

    def prepare(self, count: int, delay_ms: float):
        """A fresh sandbox with `count` installed AUR packages and a fresh
        IOC cache (the common case: a scan within the hour after another)."""
        self.world.reset()
        sandbox = self.world.sandbox()
        chosen = self.packages[:count]
        for name, pkgbuild, files in chosen:
            self.services.aur.package(name, pkgbuild=pkgbuild, files=files)
        sandbox.pacman.foreign([(name, "1.0-1") for name, _, _ in chosen])
        sandbox.write_ioc_cache("[]")
        self.services.delay = delay_ms / 1000
        return sandbox, [name for name, _, _ in chosen]

    def counts(self) -> dict[str, int]:
        aur = self.world.hosts["aur"]
        return {"connections": self.services.connections(),
                "handshakes": self.services.handshakes(),
                "resumed": self.services.handshakes(resumed=True),
                "aur_handshakes": self.services.handshakes(host=aur),
                "requests": len(self.services.requests()),
                "info": len(self.services.requests(path="/rpc/v5/info"))}

    def run_binary(self, binary: Path, args: list[str], sandbox, keep_history: bool = False) -> tuple[float, dict]:
        if not keep_history:
            shutil.rmtree(sandbox.xdg_state / "rezedevi", ignore_errors=True)
        self.services.forget_requests()
        result = self.w.run([str(binary), *args], sandbox.env, timeout=600)
        if result.status != 0:
            sys.exit(f"sweep_bench: {binary} {' '.join(args)} failed:\n{result.describe()}")
        return result.seconds, self.counts()

    def run_curl(self, urls: list[str], parallel: bool) -> tuple[float, dict]:
        self.services.forget_requests()
        argv = ["curl", "-sf", "--cacert", str(self.world.ca_file), "--capath", str(self.empty_dir)]
        if parallel:
            argv += ["--parallel", "--parallel-immediate", "--parallel-max", "8"]
        for url in urls:
            argv += [url, "-o", "/dev/null"]
        result = self.w.run(argv, self.world.base_environment(), timeout=600)
        if result.status != 0:
            sys.exit(f"sweep_bench: curl failed:\n{result.describe()}")
        return result.seconds, self.counts()

    def sweep_urls(self, names: list[str]) -> list[str]:
        base = self.world.endpoints["aur"]
        urls = []
        for start in range(0, len(names), 100):  # the program's batches
            urls.append(f"{base}/rpc/v5/info?" + "&".join(f"arg[]={n}" for n in names[start:start + 100]))
        return urls + [base + self.svc.snapshot_path(n) for n in names]

    # -- the two measurements --------------------------------------------------

    def sweeps(self) -> None:
        sizes = (10,) if self.options.quick else self.options.sizes
        delays = (0, 20) if self.options.quick else self.options.delays
        runs = 1 if self.options.quick else self.options.runs
        print("scan-all, fresh IOC cache, trust store: the machine's certificates and the test CA")
        print(f"{'N':>4} {'delay':>6}  {'who':<22} {'wall':>8} {'/floor':>7} {'/curl':>6}  "
              f"{'conn':>5} {'TLS (resumed)':>13} {'req':>5} {'info':>4}")
        for count in sizes:
            for delay in delays:
                sandbox, names = self.prepare(count, delay)
                floor = (math.ceil(count / 100) + math.ceil(count / 8)) * delay / 1000
                curl_seconds, curl_counts = self.run_curl(self.sweep_urls(names), parallel=False)
                curl8_seconds, curl8_counts = self.run_curl(self.sweep_urls(names), parallel=True)
                rows = []
                for label, binary in self.binaries:
                    measured = [self.run_binary(binary, ["scan-all"], sandbox) for _ in range(runs)]
                    seconds = statistics.median(m[0] for m in measured)
                    rows.append((f"{label} scan-all", seconds, measured[-1][1]))
                rows += [("curl, one connection", curl_seconds, curl_counts),
                         ("curl, 8 at a time", curl8_seconds, curl8_counts)]
                for label, seconds, c in rows:
                    ratio = f"{seconds / floor:6.2f}x" if floor else "     -"
                    print(f"{count:>4} {delay:>4}ms  {label:<22} {seconds:7.3f}s {ratio} "
                          f"{seconds / curl_seconds:5.2f}x  {c['connections']:>5} "
                          f"{c['handshakes']:>5} ({c['resumed']:>4}) {c['requests']:>5} {c['info']:>4}")
                ours = rows[0][2]
                print(f"{'':>12}floor {floor:.3f}s; info queries {ours['info']} "
                      f"(at most {math.ceil(count / 100)}), TLS handshakes with the AUR "
                      f"{ours['aur_handshakes']} (1-8)")
        sys.stdout.flush()

    def single_scan(self) -> None:
        runs = 5 if self.options.quick else self.options.scan_runs
        for delay_ms in (0, 50):
            sandbox, names = self.prepare(1, delay_ms)
            # A new connection costs two round trips more (TCP and TLS 1.3).
            self.services.handshake_delay = 2 * delay_ms / 1000
            name = names[0]
            base = self.world.endpoints["aur"]
            urls = [f"{base}/rpc/v5/info?arg[]={name}", base + self.svc.snapshot_path(name)]
            print(f"\nscan {name}, fresh IOC cache, {delay_ms} ms per round trip "
                  f"(a connection: two more); median of {runs} runs")
            curl = statistics.median(self.run_curl(urls, parallel=False)[0] for _ in range(runs))
            both = statistics.median(self.run_curl(urls, parallel=True)[0] for _ in range(runs))
            for label, binary in self.binaries:
                # The first scan makes the history store; every later one
                # finds it there.
                for kept, what in ((False, "scan"), (True, "scan, store kept")):
                    seconds = []
                    for _ in range(runs):
                        elapsed, counts = self.run_binary(binary, ["scan", name], sandbox, keep_history=kept)
                        seconds.append(elapsed)
                    median = statistics.median(seconds)
                    beyond = f"floor + {(median - 3 * delay_ms / 1000) * 1000:6.1f} ms" if delay_ms else ""
                    print(f"  {label + ' ' + what:<44} {median * 1000:7.1f} ms  {median / curl:5.2f}x curl  "
                          f"{beyond}  ({counts['connections']} connections, {counts['handshakes']} TLS "
                          f"handshakes, {counts['requests']} requests)")
            print(f"  {'curl, the same two requests, test CA only':<44} {curl * 1000:7.1f} ms")
            print(f"  {'curl, both at once on two connections':<44} {both * 1000:7.1f} ms")
            if delay_ms:
                print(f"  floor: 3 round trips (TCP, TLS, both requests) = {3 * delay_ms} ms; "
                      f"target: the scan within 3 round trips + 15 ms")
            else:
                print("  target: the scan within 1.2x curl making the same requests")

    def unchanged_sweeps(self) -> None:
        count = 10 if self.options.quick else max(SIZES)
        runs = 1 if self.options.quick else self.options.runs
        print(f"\nscan-all of {count} unchanged packages, no delay; median of {runs} runs")
        for label, binary in self.binaries:
            sandbox, _ = self.prepare(count, 0)
            plain = statistics.median(self.run_binary(binary, ["scan-all", "--no-history"], sandbox)[0]
                                      for _ in range(runs))
            first = statistics.median(self.run_binary(binary, ["scan-all"], sandbox)[0] for _ in range(runs))
            self.run_binary(binary, ["scan-all"], sandbox)  # the history the next ones find
            again = statistics.median(self.run_binary(binary, ["scan-all"], sandbox, keep_history=True)[0]
                                      for _ in range(runs))
            print(f"  {label + ' scan-all --no-history':<40} {plain:7.3f} s")
            print(f"  {label + ' scan-all, first with the history':<40} {first:7.3f} s  "
                  f"{first / plain:5.2f}x (scores and records all)")
            print(f"  {label + ' scan-all, the history warm':<40} {again:7.3f} s  "
                  f"{again / plain:5.2f}x (scores none): {plain - again:+.3f} s saved")
        sys.stdout.flush()

    def hook(self) -> None:
        """The installed check script as pacman runs it, with 30 AUR targets
        on standard input; each binary installs its own hook."""
        count, delay_ms = 30, 50
        runs = 1 if self.options.quick else self.options.runs
        floor = (1 + math.ceil(count / 8)) * delay_ms / 1000
        print(f"\nthe hook's check script, {count} AUR targets, {delay_ms} ms per request, "
              f"no terminal; median of {runs} runs")
        for label, binary in self.binaries:
            sandbox, names = self.prepare(count, delay_ms)
            if binary != self.binaries[0][1]:
                self.world.install_scanner(binary)
            installed = self.w.run([str(self.w.INSTALLED_BINARY), "install-hook"], sandbox.env, timeout=60)
            if installed.status != 0:
                sys.exit(f"sweep_bench: install-hook failed:\n{installed.describe()}")
            check = [str(self.w.HOOKS_DIR / "rezedevi-check.sh")]
            stdin = "\n".join(names).encode() + b"\n"
            seconds = []
            for _ in range(runs):
                self.services.forget_requests()
                seconds.append(self.w.run(check, sandbox.env, stdin, timeout=600).seconds)
            c = self.counts()
            median = statistics.median(seconds)
            print(f"  {label + ' hook':<24} {median:7.3f}s {median / floor:6.2f}x floor  "
                  f"({c['requests']} requests, {c['info']} info queries, {c['connections']} connections)")
            self.world.restore_scanner()
        print(f"  floor: (1 info query + ceil({count}/8) download rounds) x {delay_ms} ms = {floor:.3f}s; "
              f"target: within 2x (one run for all targets; one scan per target today)")


def main() -> int:
    options = arguments()
    if INSIDE not in os.environ:
        # As for a test: skipped without the corpus or the world, and failed
        # under CI=true without the corpus or a tool.
        if corpus_dir(options) is None:
            return needs.exit_status("sweep_bench: no corpus, neither --corpus nor beside the sources")
        scratch = tempfile.mkdtemp(prefix="rezedevi-sweep-bench-")
        status = e2e_run.world_unavailable(scratch)
        if status is not None:
            os.rmdir(scratch)
            return status
        env = {**os.environ, INSIDE: scratch}
        import subprocess
        try:
            return subprocess.call([*e2e_run.unshare_command(), "--", sys.executable, "-BEs",
                                    __file__, *sys.argv[1:]], env=env)
        finally:
            os.rmdir(scratch) if not os.listdir(scratch) else None
    bench = Bench(options)
    try:
        if options.only in (None, "scan-all"):
            bench.sweeps()
        if options.only in (None, "scan"):
            bench.single_scan()
        if options.only in (None, "hook"):
            bench.hook()
        if options.only in (None, "history"):
            bench.unchanged_sweeps()
    finally:
        bench.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
