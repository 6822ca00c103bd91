"""A stand-in for the installed scanner (/usr/bin/rezedevi), for the cases
about what the check script makes of a scanner's output: output the real
binary never gives (a spoofing line after the JSON line, a crash, nothing at
all) and every answer pattern without a scan behind it.

A case scripts the output per package name; the program, written in the
sandbox and bind-mounted over /usr/bin/rezedevi for that case only, prints
it and appends its argument vector to a record.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path


def json_line(score: int, status: str) -> str:
    """The scanner's status line, as `scan --json` ends its output."""
    return json.dumps({"score": score, "status": status})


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
        """What `rezedevi scan -v --json -- <name>` prints (the name is the
        last argument); unscripted names print nothing."""
        self._replies[name] = {"stdout": stdout, "stderr": stderr, "status": status}
        self._save()

    def scores(self, name: str, score: int, status: str) -> None:
        """A report of a few lines, then the status line."""
        self.reply(name, f"🔍 Scanne {name}\n🟡 {name} ({score}/100) - {status}\n"
                         + json_line(score, status) + "\n")

    def calls(self) -> list[list[str]]:
        log = self.state_dir / "calls.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def scanned(self) -> list[str]:
        """The package of each `scan -v --json -- NAME` call, in order."""
        return [call[-1] for call in self.calls() if call[:-1] == ["scan", "-v", "--json", "--"]]

    def _save(self) -> None:
        (self.state_dir / "replies.json").write_text(json.dumps(self._replies))


def main(state_dir: str) -> int:
    state = Path(state_dir)
    argv = sys.argv[1:]
    with open(state / "calls.jsonl", "a") as log:
        log.write(json.dumps(argv) + "\n")
    name = argv[-1] if len(argv) > 1 else ""
    reply = json.loads((state / "replies.json").read_text()).get(name)
    if reply is None:
        return 0
    sys.stdout.write(reply["stdout"])
    sys.stderr.write(reply["stderr"])
    return reply["status"]
