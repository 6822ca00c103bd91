"""A real pacman transaction: the hook that `rezedevi install-hook` writes,
run by Debian's pacman 6 before it installs a test package (with -U from a
file, or with -S from a repository), the binary scanning the package against
the fake AUR, the answer typed on pacman's controlling terminal."""

from __future__ import annotations

import needs
import world as w
from hook_case import (ABORTED, CRITICAL_GOES_ON, DANGEROUS, GOES_ON, IOC_BLOCKED, SAFE, HookCase, alert, summary,
                       unattended, unchecked)
from real_pacman import PROGRAMS, RealPacman, package_file

NAME = "rezedevi-e2e-demo"
HOOK_FAILED = "error: failed to commit transaction (failed to run transaction hooks)\n"


class TransactionTest(HookCase):
    def setUp(self):
        super().setUp()
        missing = needs.missing_programs(*PROGRAMS)
        if missing:
            self.skip_for_missing(f"no real pacman here, not installed: {', '.join(missing)}")
        self.require_command("scan")
        self.install_hook()
        self.real_pacman = RealPacman(self.sandbox.root / "pacman-state", self.pacman.program)
        self.score = self.aur_package(NAME, DANGEROUS)

    def transaction(self, command: list[str], answer: str) -> w.Result:
        with self.hook_environment() as env:
            result = w.run_in_terminal(command, env, answers=(answer,), stdout_on_terminal=True,
                                       prompt="Möchtest du die Installation abbrechen?")
            self.assert_clean_run(result)
        return result

    def install(self, version: str, answer: str) -> w.Result:
        return self.transaction(self.real_pacman.install_command(self.real_pacman.package(NAME, version)),
                                answer)

    def unattended(self, command: list[str]) -> w.Result:
        """pacman run from a script: --noconfirm and no terminal at all."""
        with self.hook_environment() as env:
            result = w.run(command, env)
            self.assert_clean_run(result)
        return result

    def install_unattended(self, name: str = NAME) -> w.Result:
        return self.unattended(self.real_pacman.install_command(self.real_pacman.package(name, "1.0-1")))

    def hook_runs(self) -> int:
        return self.real_pacman.log().count("running 'rezedevi-pre-install.hook'")

    def test_yes_on_the_terminal_aborts_the_transaction_and_the_alert_says_why(self):
        result = self.install("1.0-1", "j")
        self.assert_status(result, 1)
        self.assertIn(HOOK_FAILED, result.stderr)
        self.assertIsNone(self.real_pacman.installed_version(NAME))
        self.assertFalse(package_file(NAME).exists())
        self.assertEqual(self.scanned(), [NAME])
        self.assertEqual(self.hook_runs(), 1)
        reasons = self.reasons_of(NAME)
        self.assertTrue(reasons and reasons[0].startswith("  ⛔ RemoteCodeExecution: "), reasons)
        # The answer shows between question and reply: the terminal echoes it.
        self.assertIn(alert(NAME, "Dangerous", self.score, reasons) + "j\n" + ABORTED, result.stdout)

    def test_an_upgrade_is_scanned_too_and_yes_aborts_it(self):
        first = self.install("1.0-1", "n")
        self.assert_status(first, 0)
        self.assertIn(GOES_ON + summary((NAME, "Dangerous", self.score)), first.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")

        # pacman -Qi now knows the package; the upgrade is scanned all the same.
        upgrade = self.install("1.0-2", "yes")
        self.assert_status(upgrade, 1)
        self.assertIn(HOOK_FAILED, upgrade.stderr)
        self.assertIn("yes\n" + ABORTED, upgrade.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")
        self.assertEqual(package_file(NAME).read_text(), f"{NAME} 1.0-1\n")
        self.assertEqual(self.scanned(), [NAME, NAME])
        self.assertEqual(self.hook_runs(), 2)

    def test_a_local_repository_is_scanned_and_a_remote_one_is_not(self):
        official = "rezedevi-e2e-official"
        self.aur_package(official, DANGEROUS)  # would alert, if it were scanned
        self.real_pacman.repository("custom", [self.real_pacman.package(NAME, "2.0-1")])
        self.real_pacman.repository("mirrored", [self.real_pacman.package(official, "1.0-1")],
                                    server="https://mirror.rezedevi.invalid/$repo/os/$arch")

        passed = self.transaction(self.real_pacman.sync_command(official), "j")
        self.assert_status(passed, 0)
        self.assertNotIn("Paket:", passed.stdout)
        self.assertEqual(self.real_pacman.installed_version(official), "1.0-1")
        self.assertEqual(self.scanned(), [])

        stopped = self.transaction(self.real_pacman.sync_command(NAME), "y")
        self.assert_status(stopped, 1)
        self.assertIn("y\n" + ABORTED, stopped.stdout)
        self.assertIsNone(self.real_pacman.installed_version(NAME))
        self.assertEqual(self.scanned(), [NAME])
        self.assertEqual(self.hook_runs(), 2)

    def test_a_package_that_cannot_be_scanned_is_named_and_installed(self):
        self.world.refuse("aur")
        result = self.install("1.0-1", "j")
        self.assert_status(result, 0)
        self.assertIn(unchecked(NAME) + summary((NAME,)), result.stdout)
        self.assertNotIn("Paket:", result.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")

    def test_unattended_an_ioc_install_is_aborted_and_a_dangerous_one_follows_its_setting(self):
        stolen = "rezedevi-e2e-stolen"
        stolen_score = self.aur_package(stolen, SAFE)
        self.services.gist(f"{stolen}\n")
        ioc = self.install_unattended(stolen)
        self.assert_status(ioc, 1)
        self.assertIn(HOOK_FAILED, ioc.stderr)
        self.assertIn(alert(stolen, "IOCDetected", stolen_score, (), IOC_BLOCKED) + ABORTED, ioc.stdout)
        self.assertIsNone(self.real_pacman.installed_version(stolen))

        # GEFÄHRLICH! goes on by default, and is stopped when the setting says so.
        goes_on = self.install_unattended()
        self.assert_status(goes_on, 0)
        reasons = self.reasons_of(NAME)
        self.assertIn(alert(NAME, "Dangerous", self.score, reasons, CRITICAL_GOES_ON) + GOES_ON, goes_on.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")
        self.configure(block_install_on_critical=True)
        stopped = self.unattended(self.real_pacman.install_command(self.real_pacman.package(NAME, "1.0-2")))
        self.assert_status(stopped, 1)
        self.assertIn(alert(NAME, "Dangerous", self.score, reasons, unattended("block_install_on_critical", True))
                      + ABORTED, stopped.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")

    def test_the_packaged_hook_gates_installs_and_goes_with_its_package(self):
        hooks = self.world.source_dir / "src" / "hook"
        packaged = {w.HOOKS_DIR / "rezedevi-pre-install.hook": ((hooks / "rezedevi-pre-install.hook").read_bytes(), 0o644),
                    w.HOOKS_DIR / "rezedevi-check.sh": ((hooks / "rezedevi-check.sh").read_bytes(), 0o755)}
        self.assert_status(self.rezedevi("remove-hook"), 0)  # the one install-hook wrote
        owner = "rezedevi-e2e-scanner"
        installed = self.unattended(self.real_pacman.install_command(self.real_pacman.package(owner, "1.0-1", packaged)))
        self.assert_status(installed, 0)
        self.assertEqual({self.real_pacman.owner(path) for path in packaged}, {owner})
        self.assertEqual((w.HOOKS_DIR / "rezedevi-check.sh").stat().st_mode & 0o777, 0o755)
        # install-hook leaves the package's files alone.
        again = self.rezedevi("install-hook")
        self.assert_status(again, 0)
        self.assertIn(f"✅ ALPM-Hook schon installiert (Paket {owner})", again.stdout)

        stopped = self.install("1.0-1", "j")
        self.assert_status(stopped, 1)
        self.assertIn(ABORTED, stopped.stdout)
        self.assertEqual(self.hook_runs(), 1)
        self.assertIsNone(self.real_pacman.installed_version(NAME))

        removed = self.unattended(self.real_pacman.remove_command(owner))
        self.assert_status(removed, 0)
        self.assertEqual([path for path in packaged if path.exists()], [])
        self.assertEqual(self.install("1.0-1", "j").status, 0)  # no hook any more
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")
