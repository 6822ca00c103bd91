"""The base class of every end-to-end case: a fresh sandbox per test, the
world's services reset, and the binary run through `rezedevi(...)`, which
fails the test on any sanitizer report."""

from __future__ import annotations

import contextlib
import tempfile
import unittest
from pathlib import Path
from typing import Optional

import needs
import schema
import world as w
from stand_in import StandInScanner

ABOUT = "👻 Trust-Scoring + IOC-Scanner für Arch Linux AUR-Pakete"
SUBCOMMANDS = {  # in the order the help lists them
    "scan": "Scannt ein einzelnes AUR-Paket",
    "scan-all": "Scannt alle installierten AUR-Pakete",
    "history": "Zeigt die geprüften Versionen eines Pakets",
    "diff": "Zeigt die Änderungen an den Build-Dateien eines Pakets",
    "check-ioc": "Prüft gegen aktuelle IOC-Listen (Atomic Arch, etc.)",
    "allow": "Fügt Paket zur Whitelist hinzu",
    "deny": "Entfernt Paket von Whitelist",
    "config": "Zeigt Konfiguration",
    "install-hook": "Installiert ALPM-Hook",
    "remove-hook": "Entfernt ALPM-Hook",
    "cache": "Zeigt Cache-Status",
}


class E2ECase(unittest.TestCase):
    world: w.World  # set by run.py before the cases are loaded
    maxDiff = None

    def setUp(self):
        self.world.reset()
        self.sandbox = self.world.sandbox()
        self.services = self.world.services
        self.aur = self.services.aur
        self.pacman = self.sandbox.pacman

    def tearDown(self):
        self.services.release_stalls()

    def renew(self) -> None:
        """A fresh start within one test, for each row of a table of cases:
        new per-user directories and pacman, services and faults reset."""
        self.setUp()

    # -- running -----------------------------------------------------------

    def rezedevi(self, *args: str, env: Optional[dict[str, Optional[str]]] = None,
                 stdin: bytes = b"", timeout: float = 60) -> w.Result:
        """The built binary with the sandbox's environment; `env` changes it
        (None removes a variable)."""
        result = w.run([str(self.world.binary), *args],
                       self.sandbox.environment(env), stdin, timeout)
        self.assert_clean_run(result)
        self.assert_valid_data(args, result)
        return result

    def assert_valid_data(self, args: tuple[str, ...], result: w.Result) -> None:
        """Every object of --format json (and the document of --format
        sarif) that a case sees is checked against its schema."""
        words = " ".join(args)
        if "--format json" not in words and "--format=json" not in words and "--format sarif" not in words:
            return
        reason = schema.unavailable()
        if reason:
            return  # the schema cases say so (and fail under CI)
        schemas = self.world.schemas
        errors = (schemas.sarif_errors(result.stdout) if "sarif" in words and result.stdout
                  else schemas.report_errors(result.stdout))
        self.assertEqual(errors, [], f"$ rezedevi {words}\n{result.stdout}")

    def rezedevi_in_terminal(self, *args: str, env: Optional[dict[str, Optional[str]]] = None,
                             **options) -> w.Result:
        result = w.run_in_terminal([str(self.world.binary), *args],
                                   self.sandbox.environment(env), **options)
        self.assert_clean_run(result)
        return result

    def rezedevi_concurrently(self, argvs: list[list[str]], timeout: float = 120,
                              stagger: float = 0) -> list[w.Result]:
        results = w.run_concurrently([[str(self.world.binary), *a] for a in argvs],
                                     self.sandbox.environment(), timeout, stagger)
        for result in results:
            self.assert_clean_run(result)
        return results

    def run_check_script(self, names: list[str], answers: Optional[tuple[str, ...]] = None,
                         prompt: str = "Möchtest du die Installation abbrechen?",
                         final_line_feed: bool = True) -> w.Result:
        """The installed check script as pacman runs it: target names on
        standard input; with `answers`, a terminal that answers each prompt,
        otherwise no controlling terminal at all."""
        argv = [str(w.HOOKS_DIR / "rezedevi-check.sh")]
        stdin = "\n".join(names).encode() + (b"\n" if names and final_line_feed else b"")
        with self.hook_environment() as env:
            if answers is None:
                result = w.run(argv, env, stdin)
            else:
                result = w.run_in_terminal(argv, env, stdin=stdin, answers=answers, prompt=prompt)
            self.assert_clean_run(result)
        return result

    @contextlib.contextmanager
    def hook_environment(self):
        """The sandbox's environment for the check script (run alone or by
        pacman), and afterwards the checks that its output cannot show: the
        script discards the scanner's standard error, so sanitizer reports
        go to files here; and its temporary file must be gone."""
        reports = Path(tempfile.mkdtemp(dir=self.sandbox.root, prefix="sanitizer-"))
        temporary = Path(tempfile.mkdtemp(dir=self.sandbox.root, prefix="tmp-"))
        env = self.sandbox.environment({"TMPDIR": str(temporary)})
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in env:
                env[name] += f":log_path={reports / name.split('_')[0].lower()}"
        yield env
        found = "".join(f"--- {p.name}\n{p.read_text(errors='replace')}"
                        for p in sorted(reports.iterdir()))
        if found:
            self.fail("sanitizer report of a scan run by the check script\n" + found)
        self.assertEqual(list(temporary.iterdir()), [], "the check script left its temporary file")

    def stand_in_scanner(self, executable: bool = True) -> StandInScanner:
        """A scripted program at /usr/bin/rezedevi for this case only."""
        state = Path(tempfile.mkdtemp(dir=self.sandbox.root, prefix="stand-in-"))
        stand_in = StandInScanner(state, executable)
        self.world.install_scanner(stand_in.program)
        self.addCleanup(self.world.restore_scanner)
        return stand_in

    def assert_clean_run(self, result: w.Result) -> None:
        if result.timed_out:
            self.fail("the program did not finish in time\n" + result.describe())
        report = result.sanitizer_report()
        if report:
            self.fail("sanitizer report\n" + result.describe())

    def assert_status(self, result: w.Result, status: int) -> None:
        self.assertEqual(result.status, status, result.describe())

    def assert_nothing_touched(self) -> None:
        """No file in the per-user directories, no request, no pacman run."""
        self.assertEqual(self.sandbox.written_files(), [])
        self.assertEqual(self.services.requests(), [])
        self.assertEqual(self.pacman.calls(), [])

    def skip_for_missing(self, reason: str) -> None:
        """Skip for a tool that scripts/bootstrap installs; under CI=true fail."""
        if needs.required():
            self.fail(needs.verdict(reason))
        self.skipTest(reason)

    # -- what the binary can do yet ------------------------------------------

    def require_command_line(self) -> None:
        """Skip while the binary has no command-line parser (its help lacks the about text)."""
        probe = self.world.probe("--help")
        if probe.status != 0 or ABOUT not in probe.stdout:
            self.skipTest("the binary has no command line yet (--help shows no help)")

    def require_command(self, name: str) -> None:
        """Skip while the binary does not declare the subcommand `name`."""
        self.require_command_line()
        probe = self.world.probe(name, "--help")
        if probe.status != 0 or SUBCOMMANDS[name] not in probe.stdout:
            self.skipTest(f"the binary has no '{name}' command yet")
