"""The history as a user meets it: an update by a new maintainer that adds an
install file is an orphan takeover, the same update by the one who had the
package is judged on its findings alone, `diff` shows what changed and
`history` what was checked, the hook's alert what changed since the version
last checked; runs at once (thirty scans, the hook beside a
sweep) lose no record; and a store that is damaged or on a full disk is one
warning line, never a failed scan."""

from __future__ import annotations

import contextlib
import sqlite3
import threading

from case import E2ECase
from expect import CLEAN_PKGBUILD, json_line
import world as w

INSTALL = "post_install() {\n  systemctl enable --now hello.service\n}\n"
UPDATE = CLEAN_PKGBUILD.replace("pkgver=1.2.3", "pkgver=1.2.4").replace(
    "license=('MIT')", "license=('MIT')\ninstall=hello-tool.install")
TAKEOVER = ("hello-tool: Maintainer gewechselt von alice zu mallory, "
            "und dieselbe Änderung ändert ausführbaren Code")


class HistoryTest(E2ECase):
    def setUp(self):
        super().setUp()
        self.sandbox.write_ioc_cache("[]")

    def publish(self, maintainer: str, pkgbuild: str = CLEAN_PKGBUILD, files=None,
                version: str = "1.2.3-1", name: str = "hello-tool") -> None:
        self.aur.package(name, pkgbuild=pkgbuild, files=files, Maintainer=maintainer, Version=version,
                         URL="https://github.com/example/hello-tool")

    def scan(self, *args: str, name: str = "hello-tool") -> w.Result:
        result = self.rezedevi("scan", *args, "--", name, env={"NO_COLOR": "1"})
        self.assert_status(result, 0)
        return result

    def report(self, result: w.Result) -> list[str]:
        """The report: the console lines after the banner."""
        return result.console()[1:]

    def warnings(self, result: w.Result) -> list[str]:
        return [message for level, _, message in result.logs() if level == "WARN"]

    def records(self) -> list[tuple]:
        with contextlib.closing(sqlite3.connect(self.sandbox.history_file)) as db:
            return db.execute("SELECT name, version, maintainer, status FROM scans ORDER BY id").fetchall()

    def test_an_update_by_a_new_maintainer_that_adds_an_install_file_is_an_orphan_takeover(self):
        self.publish("alice")
        self.scan()
        self.publish("mallory", UPDATE, {"hello-tool.install": INSTALL}, "1.2.4-1")
        result = self.scan("-v", "--json")
        report = self.report(result)
        self.assertEqual(report[0], "🟢 hello-tool (82/100) - GEFÄHRLICH!")
        self.assertEqual(report[1], f"  ⚠️  🆕 {TAKEOVER}")
        changed = [line for line in report if line.startswith("  📝 Geändert seit 1.2.3-1 (")]
        self.assertEqual(len(changed), 1, report)
        self.assertTrue(changed[0].endswith("): PKGBUILD, hello-tool.install (neu)"), report)
        self.assertIn("  ⛔ OrphanTakeover: 🆕 alice → mallory", report)
        self.assertEqual(json_line(result), {"score": 82, "status": "Dangerous"})
        self.assertEqual(self.records()[-1], ("hello-tool", "1.2.4-1", "mallory", "Dangerous"))

    def test_the_same_update_by_the_old_maintainer_is_judged_on_its_findings_alone(self):
        self.publish("alice")
        self.scan()
        self.publish("alice", UPDATE, {"hello-tool.install": INSTALL}, "1.2.4-1")
        with_history = self.scan("--json")
        without = self.scan("--json", "--no-history")
        self.assertEqual(json_line(with_history), json_line(without))
        self.assertEqual(json_line(without), {"score": 82, "status": "Safe"})
        report = self.report(with_history)
        self.assertNotIn("Maintainer gewechselt", "\n".join(report))
        # The install file's finding is new in this version.
        marked = [line for line in report if "🆕" in line]
        self.assertEqual(len(marked), 1, report)
        self.assertTrue(marked[0].startswith("  ⚠️  🆕 Systemd-Service Manipulation"), report)

    def test_diff_and_history_show_what_changed_and_what_was_checked(self):
        self.publish("alice")
        self.scan()
        self.publish("mallory", UPDATE, {"hello-tool.install": INSTALL}, "1.2.4-1")
        diff = self.rezedevi("diff", "hello-tool", env={"NO_COLOR": "1"})
        self.assert_status(diff, 0)
        lines = diff.console()
        self.assertTrue(lines[0].startswith("📝 hello-tool: 1.2.3-1 (geprüft "), lines)
        self.assertTrue(lines[0].endswith(") → 1.2.4-1 (AUR, aktuell)"), lines)
        self.assertIn("-pkgver=1.2.3", lines)
        self.assertIn("+pkgver=1.2.4", lines)
        self.assertIn("+install=hello-tool.install", lines)
        start = lines.index("diff --git a/hello-tool.install b/hello-tool.install")
        self.assertEqual(lines[start:], ["diff --git a/hello-tool.install b/hello-tool.install",
                                         "--- /dev/null", "+++ b/hello-tool.install", "@@ -0,0 +1,3 @@",
                                         "+post_install() {", "+  systemctl enable --now hello.service",
                                         "+}"])
        # On a terminal with colours, as git colours it.
        styled = self.rezedevi("diff", "hello-tool", env={"CLICOLOR_FORCE": "1"})
        self.assertIn("\x1b[32m+pkgver=1.2.4\x1b[0m", styled.stdout)
        self.assertIn("\x1b[31m-pkgver=1.2.3\x1b[0m", styled.stdout)

        self.scan()
        listing = self.rezedevi("history", "hello-tool", env={"NO_COLOR": "1"}).console()
        self.assertEqual(listing[0], "📜 Verlauf von hello-tool")
        self.assertEqual([line.split("  ")[2:] for line in listing[1:]],
                         [["1.2.4-1", "mallory", "GEFÄHRLICH! (82/100)"],
                          ["1.2.3-1", "alice", "SICHER (96/100)"]])

    def test_the_hook_says_what_changed_since_the_version_last_checked(self):
        self.require_command("install-hook")
        self.assert_status(self.rezedevi("install-hook"), 0)
        self.publish("alice")
        self.assertEqual(self.run_check_script(["hello-tool"]).stdout, "")  # safe, and now recorded
        self.publish("mallory", UPDATE, {"hello-tool.install": INSTALL}, "1.2.4-1")
        result = self.run_check_script(["hello-tool"])
        self.assert_status(result, 0)
        lines = result.stdout.splitlines()
        start = lines.index("Score: 82/100")
        self.assertEqual(lines[start + 1:start + 5], [
            "  ⛔ OrphanTakeover: alice → mallory",
            "  Seit der zuletzt geprüften Version 1.2.3-1:",
            "  👤 Maintainer gewechselt: alice → mallory",
            "  📝 Geänderte Dateien: PKGBUILD, hello-tool.install (neu)",
        ])
        self.assertTrue(lines[start + 5].startswith("  🆕 Systemd-Service Manipulation (hello-tool.install): "),
                        lines)
        self.assertEqual(lines[start + 6], "")
        self.assertIn("Status: Dangerous", lines)

    def test_the_store_is_the_users_alone(self):
        self.publish("alice")
        self.scan()
        state = self.sandbox.xdg_state / "rezedevi"
        self.assertEqual(state.stat().st_mode & 0o777, 0o700)
        self.assertEqual([(p.name, p.stat().st_mode & 0o777) for p in sorted(state.iterdir())],
                         [("history.sqlite3", 0o600)])

    def test_thirty_scans_at_once_lose_no_record(self):
        names = [f"p{i:02}" for i in range(30)]
        for name in names:
            self.publish("alice", name=name)
        self.assert_status(self.rezedevi("config"), 0)
        for result in self.rezedevi_concurrently([["scan", name] for name in names], timeout=240):
            self.assert_status(result, 0)
            self.assertEqual(self.warnings(result), [])
        self.assertEqual(sorted(r[0] for r in self.records()), names)

    def test_the_hook_and_a_sweep_at_once_lose_no_record(self):
        hooked = [f"new-{i}" for i in range(6)]
        swept = [f"old-{i:02}" for i in range(20)]
        for name in hooked + swept:
            self.publish("alice", name=name)
        self.pacman.foreign([(name, "1.0-1") for name in swept])
        self.require_command("install-hook")
        self.assert_status(self.rezedevi("install-hook"), 0)
        sweep: list[w.Result] = []
        thread = threading.Thread(target=lambda: sweep.append(self.rezedevi("scan-all", timeout=240)))
        thread.start()
        hook = self.run_check_script(hooked)
        thread.join()
        self.assert_status(hook, 0)
        self.assert_status(sweep[0], 0)
        self.assertEqual(sorted(r[0] for r in self.records()), sorted(hooked + swept))

    def test_a_damaged_store_is_moved_aside_and_a_new_one_begins(self):
        self.publish("alice")
        state = self.sandbox.xdg_state / "rezedevi"
        state.mkdir(parents=True)
        self.sandbox.history_file.write_bytes(b"\0garbage\0" * 1000)
        result = self.scan("--json")
        warnings = self.warnings(result)
        self.assertEqual(len(warnings), 1, warnings)
        self.assertTrue(warnings[0].startswith(f"Verlauf {self.sandbox.history_file} ist beschädigt oder nicht "
                                               "von rezedevi (file is not a database): beiseitegelegt als "),
                        warnings)
        self.assertEqual(json_line(result), {"score": 96, "status": "Safe"})
        aside = [p for p in state.iterdir() if p.name.startswith("history.sqlite3.broken-")]
        self.assertEqual(len(aside), 1)
        self.assertEqual(aside[0].read_bytes(), b"\0garbage\0" * 1000)
        self.assertEqual(self.records(), [("hello-tool", "1.2.3-1", "alice", "Safe")])

    def test_a_full_disk_is_one_warning_and_the_scan_goes_on(self):
        self.publish("alice")
        self.scan()
        state = self.sandbox.xdg_state / "rezedevi"
        backup = self.sandbox.root / "state-backup"
        state.rename(backup)
        state.mkdir(mode=0o700)
        w.mount("-t", "tmpfs", "-o", "size=1m,mode=0700", "rezedevi-e2e-full", str(state))
        self.addCleanup(w.command, "umount", str(state))
        for file in backup.iterdir():
            (state / file.name).write_bytes(file.read_bytes())
            (state / file.name).chmod(0o600)
        try:
            with open(state / "filler", "wb") as filler:
                while True:
                    filler.write(b"\0" * 4096)
                    filler.flush()
        except OSError:
            pass  # full
        self.publish("mallory", UPDATE, {"hello-tool.install": INSTALL}, "1.2.4-1")
        result = self.scan("--json")
        warnings = self.warnings(result)
        self.assertEqual(len(warnings), 1, warnings)
        self.assertRegex(warnings[0], f"^Verlauf nicht verfügbar: {self.sandbox.history_file}: .*: No space left on "
                         r"device \(os error 28\) \(der Scan geht ohne ihn weiter\)$")
        # Without the history the update is judged on its files alone; the
        # record before it is still there.
        self.assertEqual(json_line(result), {"score": 82, "status": "Safe"})
        (state / "filler").unlink()
        self.assertEqual(self.records(), [("hello-tool", "1.2.3-1", "alice", "Safe")])
