"""Runs one module of end-to-end cases in its own world:

    run.py --binary BUILD/src/rezedevi --source-dir SRC [--leak-probe P] test_world

The script re-executes itself under `unshare --mount --net` (mapping the
user to root when it is not root), sets up the world there and runs the
module's cases. Exit status: 0 when they pass, 1 when one fails, 77 (CTest's
skip status) when namespaces are unavailable or every case was skipped. A
missing unshare or ip is a skip too, and under CI=true a failure (needs.py).
"""

from __future__ import annotations

import argparse
import collections
import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import needs

SKIPPED = needs.SKIPPED
INSIDE = "REZEDEVI_E2E_WORLD"


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", type=Path, required=True)
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--leak-probe", type=Path)
    parser.add_argument("--endpoint", action="append", default=[],
                        help="NAME=URL for an endpoint overridden at build time")
    parser.add_argument("module")
    return parser.parse_args()


def unshare_command() -> list[str]:
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    return ["unshare", "--mount", "--net", *user]


def namespaces_unavailable(scratch: str) -> str | None:
    """Why the world cannot be built here, or None. A kernel or container
    without the namespaces is no missing tool: that stays a skip."""
    probe = subprocess.run(
        [*unshare_command(), "--", "sh", "-c",
         'mount -t tmpfs probe "$1" && ip link set lo up', "probe", scratch],
        capture_output=True, text=True)
    if probe.returncode != 0:
        return ("mount and network namespaces are not available: "
                + (probe.stderr.strip() or f"status {probe.returncode}"))
    return None


def world_unavailable(scratch: str) -> int | None:
    """None when the world can be built here; otherwise the exit status,
    its reason printed."""
    missing = needs.missing_programs("unshare", "ip")
    if missing:
        return needs.exit_status(f"not installed: {', '.join(missing)}")
    reason = namespaces_unavailable(scratch)
    if reason:
        print(f"SKIPPED: {reason}", flush=True)
        return SKIPPED
    return None


def enter_world() -> int:
    scratch = tempfile.mkdtemp(prefix="rezedevi-e2e-")
    try:
        status = world_unavailable(scratch)
        if status is not None:
            return status
        env = {**os.environ, INSIDE: scratch}
        return subprocess.call([*unshare_command(), "--", sys.executable, "-BEs",
                                __file__, *sys.argv[1:]], env=env)
    finally:
        # The world's files lived in a tmpfs of the namespace; only the empty
        # mount point is left here.
        shutil.rmtree(scratch, ignore_errors=True)


class TimedResult(unittest.TextTestResult):
    """Also notes each case's duration, so slow cases are easy to spot."""

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.durations = getattr(self, "durations", [])
        self.durations.append((time.monotonic() - self._started, test.id()))


def run_cases(options: argparse.Namespace) -> int:
    here = Path(__file__).resolve().parent
    sys.path.insert(0, str(here))
    import world
    from case import E2ECase

    started = time.monotonic()
    overrides = dict(e.split("=", 1) for e in options.endpoint)
    the_world = world.World(options.binary.resolve(), options.source_dir.resolve(),
                            Path(os.environ[INSIDE]), options.leak_probe, overrides)
    the_world.start()
    if the_world.leak_checking_unavailable:
        print(f"NOTE: leak checks are off: {the_world.leak_checking_unavailable}",
              file=sys.stderr)
    try:
        E2ECase.world = the_world
        suite = unittest.defaultTestLoader.loadTestsFromModule(
            importlib.import_module(options.module))
        set_up = time.monotonic() - started
        result = unittest.TextTestRunner(stream=sys.stderr, verbosity=2,
                                         resultclass=TimedResult).run(suite)
    finally:
        the_world.stop()
    slowest = sorted(getattr(result, "durations", []), reverse=True)[:3]
    print(f"{options.module}: {result.testsRun} cases, {len(result.skipped)} skipped, "
          f"{time.monotonic() - started:.2f} s (world set-up {set_up:.2f} s; slowest: "
          + ", ".join(f"{name.rsplit('.', 1)[-1]} {seconds:.2f} s" for seconds, name in slowest)
          + ")", file=sys.stderr)
    # One line per reason, which the summary of scripts/test collects.
    for reason, count in collections.Counter(reason for _, reason in result.skipped).items():
        print(f"SKIPPED: {reason} ({count} of {result.testsRun} cases)", file=sys.stderr)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == len(result.skipped):
        return SKIPPED  # nothing was checked: never report that as a pass
    return 0


def main() -> int:
    options = arguments()
    if INSIDE not in os.environ:
        return enter_world()
    return run_cases(options)


if __name__ == "__main__":
    sys.exit(main())
