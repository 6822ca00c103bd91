"""A real pacman transaction: the hook that `rezedevi install-hook` writes,
run by Debian's pacman 6 before it installs a test package with -U, the
binary scanning the package against the fake AUR, the answer typed on
pacman's controlling terminal."""

from __future__ import annotations

import world as w
from hook_case import ABORTED, DANGEROUS, GOES_ON, HookCase, alert, summary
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

    def install(self, version: str, answer: str) -> w.Result:
        archive = self.real_pacman.package(NAME, version)
        with self.hook_environment() as env:
            result = w.run_in_terminal(self.real_pacman.install_command(archive), env,
                                       answers=(answer,), stdout_on_terminal=True,
                                       prompt="Möchtest du die Installation abbrechen?")
            self.assert_clean_run(result)
        return result

    def test_yes_on_the_terminal_aborts_the_transaction(self):
        result = self.install("1.0-1", "j")
        self.assert_status(result, 1)
        # The answer shows between question and reply: the terminal echoes it.
        self.assertIn(alert(NAME, "Dangerous", self.score) + "j\n" + ABORTED, result.stdout)
        self.assertIn(HOOK_FAILED, result.stderr)
        self.assertIsNone(self.real_pacman.installed_version(NAME))
        self.assertFalse(package_file(NAME).exists())
        self.assertEqual(self.scanned(), [NAME])
        self.assertIn("running 'rezedevi-pre-install.hook'", self.real_pacman.log())

    def test_no_installs_and_the_upgrade_is_not_scanned(self):
        result = self.install("1.0-1", "n")
        self.assert_status(result, 0)
        self.assertIn(alert(NAME, "Dangerous", self.score) + "n\n" + GOES_ON
                      + summary((NAME, "Dangerous", self.score)), result.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-1")
        self.assertEqual(package_file(NAME).read_text(), f"{NAME} 1.0-1\n")

        # pacman -Qi now knows the package: the hook runs and lets it pass.
        upgrade = self.install("1.0-2", "j")
        self.assert_status(upgrade, 0)
        self.assertNotIn("Paket:", upgrade.stdout)
        self.assertEqual(self.real_pacman.installed_version(NAME), "1.0-2")
        self.assertEqual(self.scanned(), [NAME])
        self.assertEqual(self.real_pacman.log().count("running 'rezedevi-pre-install.hook'"), 2)
