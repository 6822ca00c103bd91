"""A real pacman transaction: the hook that `rezedevi install-hook` writes,
run by Debian's pacman 6 before it installs a test package (with -U from a
file, or with -S from a repository), the binary scanning the package against
the fake AUR, the answer typed on pacman's controlling terminal."""

from __future__ import annotations

import world as w
from hook_case import ABORTED, DANGEROUS, GOES_ON, HookCase, alert, summary, unchecked
from real_pacman import RealPacman, package_file, unavailable

NAME = "rezedevi-e2e-demo"
HOOK_FAILED = "error: failed to commit transaction (failed to run transaction hooks)\n"


class TransactionTest(HookCase):
    def setUp(self):
        super().setUp()
        reason = unavailable()
        if reason:
            self.skipTest(f"no real pacman here ({reason})")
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
