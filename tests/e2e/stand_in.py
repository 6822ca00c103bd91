"""A stand-in for the installed scanner (/usr/bin/rezedevi), for the cases
about what the check script makes of a scanner's output: output the real
binary never gives (raw control characters, lines that are no JSON, a
crash, nothing at all) and every answer pattern without a scan behind it.

A case scripts the output per package name; the program, written in the
sandbox and bind-mounted over /usr/bin/rezedevi for that case only, prints
the output of each name after "--" in turn, then the scripted summary, and
appends its argument vector to a record, and the state directory it was
given (XDG_STATE_HOME) to another.
"""

from __future__ import annotations

import json
import os
import sys
from pathlib import Path
from typing import Optional


def package_line(name: str, status: Optional[str], score: Optional[int],
                 risks: tuple[tuple[str, str], ...] = (), **members) -> str:
    """One package object of `scan --format json`, as the binary writes it
    (members that the script does not read left at their empty values);
    `risks` are (kind, text) pairs."""
    record = {"type": "package", "schema": 1, "package": name, "pkgbase": name, "version": "1.0-1",
              "maintainer": None, "status": status, "score": score, "categories": [], "findings": [],
              "risks": [{"kind": kind, "text": text} for kind, text in risks], "warnings": [],
              "iocs": [], "files": [], "changes": None, "error": None}
    record.update(members)
    return json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n"


def summary_line(block_on_ioc: bool = True, block_on_critical: bool = False) -> str:
    return json.dumps({"type": "summary", "schema": 1, "packages": 0, "statuses": {},
                       "settings": {"block_install_on_ioc": block_on_ioc,
                                    "block_install_on_critical": block_on_critical}},
                      separators=(",", ":")) + "\n"


class StandInScanner:
    def __init__(self, state_dir: Path, executable: bool = True):
        self.state_dir = state_dir
        self.program = state_dir / "rezedevi"
        self._replies: dict = {}
        self._save()
        here = Path(__file__).resolve().parent
        self.program.write_text(
            f"#!{sys.executable} -BEs\n"
            f"import sys\nsys.path.insert(0, {str(here)!r})\n"
            f"import stand_in\nsys.exit(stand_in.main({str(state_dir)!r}))\n")
        self.program.chmod(0o755 if executable else 0o644)

    def reply(self, name: str, stdout: str, status: int = 0, stderr: str = "") -> None:
        """What `rezedevi scan --format json -- ... <name> ...` prints for
        `name`; unscripted names print nothing. The run's exit status is the
        highest of its names'."""
        self._replies[name] = {"stdout": stdout, "stderr": stderr, "status": status}
        self._save()

    def scores(self, name: str, score: int, status: str, risks: tuple[tuple[str, str], ...] = ()) -> None:
        self.reply(name, package_line(name, status, score, risks))

    def summary(self, stdout: str) -> None:
        """Printed after every name's output."""
        self._replies["\0summary"] = {"stdout": stdout, "stderr": "", "status": 0}
        self._save()

    def calls(self) -> list[list[str]]:
        log = self.state_dir / "calls.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def state_homes(self) -> list:
        """XDG_STATE_HOME of each run, None where it had none."""
        log = self.state_dir / "states.jsonl"
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def _save(self) -> None:
        (self.state_dir / "replies.json").write_text(json.dumps(self._replies))


def main(state_dir: str) -> int:
    state = Path(state_dir)
    argv = sys.argv[1:]
    with open(state / "calls.jsonl", "a") as log:
        log.write(json.dumps(argv) + "\n")
    with open(state / "states.jsonl", "a") as log:
        log.write(json.dumps(os.environ.get("XDG_STATE_HOME")) + "\n")
    names = argv[argv.index("--") + 1:] if "--" in argv else []
    replies = json.loads((state / "replies.json").read_text())
    status = 0
    for name in [*names, "\0summary"]:
        reply = replies.get(name)
        if reply is None:
            continue
        sys.stdout.write(reply["stdout"])
        sys.stderr.write(reply["stderr"])
        status = max(status, reply["status"])
    return status
