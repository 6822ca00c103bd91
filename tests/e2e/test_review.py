"""rezedevi-makepkg in makepkg's place, with a makepkg that only records how
it was called and a stand-in scanner: which command lines are scanned first,
which go to makepkg unscanned, which are refused, which directory is scanned,
and a REZEDEVI_MAKEPKG that leads back to the wrapper. (Builds with the real
makepkg and the real binary: test_slow_build_gates.py.)"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path

import world as w
from case import E2ECase

WRAPPER = "/usr/bin/rezedevi-makepkg"
SCANNED, UNSCANNED, REFUSED = "scanned", "unscanned", "refused"


def scan_call(directory: str, name: str) -> list[str]:
    return ["scan", "--dir", directory, "--fail-on", "dangerous", "--", name]


class MakepkgInPlaceTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.scanner = self.stand_in_scanner()
        self.package = self.sandbox.root / "tool"
        for sub in ("", "sub", "other"):
            (self.package / sub).mkdir(parents=True, exist_ok=True)
            (self.package / sub / "PKGBUILD").write_text("pkgname=x\n")
        self.record = self.sandbox.root / "makepkg-runs.jsonl"
        self.makepkg = self.executable("makepkg", (
            f"#!{sys.executable} -BEs\nimport json, os, sys\n"
            f"with open({str(self.record)!r}, 'a') as record:\n"
            "    record.write(json.dumps([os.getcwd(), *sys.argv[1:]]) + '\\n')\n"))

    def executable(self, name: str, text: str) -> Path:
        path = self.sandbox.root / name
        path.write_text(text)
        path.chmod(0o755)
        return path

    def wrapper(self, *args: str, makepkg=None) -> w.Result:
        """The wrapper run in the package directory; the records of earlier
        runs are cleared first."""
        self.record.unlink(missing_ok=True)
        (self.scanner.state_dir / "calls.jsonl").unlink(missing_ok=True)
        env = self.sandbox.environment({"REZEDEVI_MAKEPKG": str(makepkg or self.makepkg)})
        result = w.run(["env", "-C", str(self.package), WRAPPER, *args], env, timeout=60)
        self.assert_clean_run(result)
        return result

    def makepkg_runs(self) -> list[list[str]]:
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def test_makepkg_reads_only_what_was_scanned_however_it_is_called(self):
        cases = [
            # -p and --config make makepkg source another file, whatever follows.
            (["-p", "--help"], REFUSED),
            (["-p", "-V"], REFUSED),
            (["-fp", "--help"], REFUSED),
            (["-pPKGBUILD"], REFUSED),
            (["--config", "--help"], REFUSED),
            (["--conf=-V"], REFUSED),
            (["BUILDFILE=--help"], REFUSED),      # makepkg exports it: -p by another name
            (["--nodeps", "--", "BUILDFILE+=x"], REFUSED),
            # What makepkg would not take, or could take otherwise.
            (["--frobnicate", "-h"], REFUSED),
            (["--c"], REFUSED),                   # --check, --clean, --cleanbuild, --config
            (["-*", "-h"], REFUSED),
            (["-D", "-h"], REFUSED),
            (["--dir="], REFUSED),
            # Help and version read no PKGBUILD.
            (["-h"], UNSCANNED),
            (["--help"], UNSCANNED),
            (["--he"], UNSCANNED),
            (["-fV"], UNSCANNED),
            (["--nodeps", "--version"], UNSCANNED),
            # ... unless they are an option's argument, or follow "--".
            (["--key", "-h"], SCANNED),
            (["--key", "--help", "-f"], SCANNED),
            (["-fD", "sub", "--key=-V"], SCANNED),
            (["--", "-h"], SCANNED),
            (["-f", "--noconfirm", "CFLAGS=-O2"], SCANNED),
        ]
        for args, outcome in cases:
            with self.subTest(args=args):
                result = self.wrapper(*args)
                scans, runs = self.scanner.calls(), self.makepkg_runs()
                if outcome == REFUSED:
                    self.assert_status(result, 2)
                    self.assertRegex(result.stderr, r"^rezedevi-makepkg: .*nichts wird gebaut\n\Z")
                    self.assertEqual((scans, runs), ([], []))
                else:
                    self.assert_status(result, 0)
                    self.assertEqual(len(scans), int(outcome == SCANNED), result.describe())
                    self.assertEqual(runs, [[str(self.package), *args]])

    def test_the_directory_makepkg_builds_is_the_one_scanned(self):
        cases = [
            ([], ".", "tool"),
            (["-f", "--nodeps"], ".", "tool"),
            (["-D", "sub"], "./sub", "sub"),
            (["--dir", "sub"], "./sub", "sub"),
            (["--dir=sub"], "./sub", "sub"),
            (["--di", "sub"], "./sub", "sub"),
            (["-fDsub"], "./sub", "sub"),
            (["-D", "sub", "-f", "-D", "other"], "./other", "other"),   # the last one counts
            (["-D", str(self.package / "other")], str(self.package / "other"), "other"),
        ]
        for args, directory, name in cases:
            with self.subTest(args=args):
                result = self.wrapper(*args)
                self.assert_status(result, 0)
                self.assertEqual(self.scanner.calls(), [scan_call(directory, name)])
                self.assertEqual(self.makepkg_runs(), [[str(self.package), *args]])

    def test_a_makepkg_that_leads_back_to_the_wrapper_is_refused(self):
        link = self.sandbox.root / "makepkg-link"
        os.symlink(WRAPPER, link)
        link_to_link = self.sandbox.root / "makepkg-link-2"
        os.symlink(link, link_to_link)
        execs = self.executable("makepkg-exec", f'#!/bin/sh\nexec {WRAPPER} "$@"\n')
        calls = self.executable("makepkg-call", f'#!/bin/sh\n{WRAPPER} "$@"\n')
        for makepkg in (WRAPPER, link, link_to_link, execs, calls):
            for args in ([], ["-h"]):
                with self.subTest(makepkg=str(makepkg), args=args):
                    result = self.wrapper(*args, makepkg=makepkg)
                    self.assert_status(result, 2)
                    self.assertIn("rezedevi-makepkg: REZEDEVI_MAKEPKG führt zurück zu rezedevi-makepkg "
                                  f"({makepkg}): nichts wird gebaut\n", result.stderr)
                    self.assertEqual(self.makepkg_runs(), [])
                    self.assertLessEqual(len(self.scanner.calls()), 1)
