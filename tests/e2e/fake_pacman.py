"""The fake `pacman` of the end-to-end world: both the program and its scripting.

A test scripts replies per operation (`-Qm`, `-Qi`, `-Si`) and per package
name through FakePacman; the program, installed as `pacman` in the first PATH
entry of the test, reads that script on every run and appends its argument
vector to a record. Unscripted calls behave like pacman 6 on a machine with
no foreign packages and no repository that knows the name. Beside it,
`pacman-conf --repo=NAME Server` names the servers of a repository: a mirror
on https unless the case made the repository a local (file://) one.
"""

from __future__ import annotations

import json
import sys
from pathlib import Path
from typing import Optional

def default_reply(op: str, name: str) -> dict:
    """What pacman 6 answers with no foreign package and no repository knowing `name`."""
    if op == "Qm":
        return {"stdout": "", "stderr": "", "status": 1}  # nothing to list is a failure
    if op in ("Qi", "Si"):
        return {"stdout": "", "stderr": f"error: package '{name}' was not found\n", "status": 1}
    return {"stdout": "", "stderr": f"error: the fake pacman has no reply for -{op}\n",
            "status": 1}


QI_TEMPLATE = """\
Name            : {name}
Version         : {version}
Description     : {description}
Architecture    : x86_64
URL             : {url}
Licenses        : MIT
Groups          : None
Provides        : None
Depends On      : None
Optional Deps   : None
Required By     : None
Optional For    : None
Conflicts With  : None
Replaces        : None
Installed Size  : 410.00 KiB
Packager        : {packager}
Build Date      : Sat Oct 13 12:27:44 2018
Install Date    : Sat Oct 13 12:28:17 2018
Install Reason  : Explicitly installed
Install Script  : No
Validated By    : {validated}

"""


def qi_text(name: str, version: str = "1.0.0-1", packager: str = "Unknown Packager",
            validated: str = "None", url: str = "https://example.org/",
            description: str = "test package") -> str:
    """`pacman -Qi` text of a package; the defaults are those of a package built from the AUR."""
    return QI_TEMPLATE.format(name=name, version=version, packager=packager,
                              validated=validated, url=url, description=description)


class FakePacman:
    def __init__(self, state_dir: Path, program: Path):
        self.state_dir = state_dir
        self.program = program
        state_dir.mkdir(parents=True)
        program.parent.mkdir(parents=True, exist_ok=True)
        self._script: dict = {}
        self._save()
        here = Path(__file__).resolve().parent
        for name, entry in ((program.name, "main"), ("pacman-conf", "conf_main")):
            path = program.parent / name
            path.write_text(
                f"#!{sys.executable} -BEs\n"
                f"import sys\nsys.path.insert(0, {str(here)!r})\n"
                f"import fake_pacman\nsys.exit(fake_pacman.{entry}({str(state_dir)!r}))\n")
            path.chmod(0o755)

    def answer(self, op: str, name: Optional[str] = None, stdout: str = "",
               stderr: str = "", status: int = 0) -> None:
        """The reply of `pacman -<op> [name]`; without a name, for every name of that op."""
        self._script.setdefault(op, {})[name or ""] = {
            "stdout": stdout, "stderr": stderr, "status": status}
        self._save()

    def foreign(self, packages: list[tuple[str, str]]) -> None:
        """`pacman -Qm` lists these (name, version) pairs."""
        lines = "".join(f"{name} {version}\n" for name, version in packages)
        self.answer("Qm", stdout=lines, status=0 if packages else 1)

    def installed(self, name: str, **fields) -> None:
        self.answer("Qi", name, stdout=qi_text(name, **fields))

    def in_repository(self, name: str, repository: str = "extra") -> None:
        self.answer("Si", name, stdout=f"Repository      : {repository}\n" + qi_text(name))

    def local_repository(self, repository: str, path: str = "/srv/repo", scheme: str = "file") -> None:
        """`pacman-conf` names a file:// server for `repository` (its scheme
        spelt `scheme`)."""
        self._script.setdefault("conf", {})[repository] = [f"{scheme}://{path}"]
        self._save()

    def conf_calls(self) -> list[list[str]]:
        log = self.state_dir / "conf-calls.jsonl"
        return [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []

    def calls(self) -> list[list[str]]:
        log = self.state_dir / "calls.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines()]

    def _save(self) -> None:
        path = self.state_dir / "script.json"
        temporary = path.with_suffix(".tmp")
        temporary.write_text(json.dumps(self._script))
        temporary.replace(path)  # a concurrent pacman run sees the old or the new script


def parse(argv: list[str]) -> tuple[str, list[str]]:
    """("Qi", ["foo"]) for -Qi foo, -Q -i foo and -Qi -- foo."""
    op, names, options_done = "", [], False
    for arg in argv:
        if options_done or not arg.startswith("-") or arg == "-":
            names.append(arg)
        elif arg == "--":
            options_done = True
        elif not arg.startswith("--"):
            op += arg[1:]
    return op, names


def main(state_dir: str) -> int:
    state = Path(state_dir)
    argv = sys.argv[1:]
    with open(state / "calls.jsonl", "a") as log:
        log.write(json.dumps(argv) + "\n")
    op, names = parse(argv)
    replies = json.loads((state / "script.json").read_text()).get(op, {})
    status = 0
    for name in names or [""]:
        reply = replies.get(name) or replies.get("") or default_reply(op, name)
        sys.stdout.write(reply["stdout"])
        sys.stderr.write(reply["stderr"])
        status = max(status, reply["status"])
    return status


def conf_main(state_dir: str) -> int:
    """`pacman-conf --repo=NAME Server`: the repository's servers."""
    state = Path(state_dir)
    argv = sys.argv[1:]
    with open(state / "conf-calls.jsonl", "a") as log:
        log.write(json.dumps(argv) + "\n")
    repos = [a.split("=", 1)[1] for a in argv if a.startswith("--repo=")]
    if not repos or argv[-1] != "Server":
        sys.stderr.write("error: the fake pacman-conf knows only --repo=NAME Server\n")
        return 1
    scripted = json.loads((state / "script.json").read_text()).get("conf", {})
    servers = scripted.get(repos[0], [f"https://mirror.example.org/{repos[0]}/os/x86_64"])
    sys.stdout.write("".join(f"{server}\n" for server in servers))
    return 0

