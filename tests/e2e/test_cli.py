"""The command line as a user meets it: help, version, usage errors, and the
`config` command with the first-run configuration."""

from __future__ import annotations

import re
import tomllib

from case import ABOUT, SUBCOMMANDS, E2ECase
from expect import CLEAN_PKGBUILD, GIST_ENTRY

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def pieces(raw: str) -> list[tuple[frozenset, str]]:
    """A styled line as (SGR codes in force, text) pieces; neighbours in the
    same style are one piece."""
    out: list[tuple[frozenset, str]] = []
    codes: set[str] = set()
    for match in re.finditer(r"\x1b\[([0-9;]*)m|([^\x1b]+)", raw):
        if match.group(2) is None:
            code = match.group(1)
            codes = set() if code in ("", "0") else codes | set(code.split(";"))
        elif out and out[-1][0] == frozenset(codes):
            out[-1] = (out[-1][0], out[-1][1] + match.group(2))
        else:
            out.append((frozenset(codes), match.group(2)))
    return out


class VersionAndHelpTest(E2ECase):
    def test_version(self):
        for flag in ("--version", "-V"):
            with self.subTest(flag):
                result = self.rezedevi(flag)
                self.assert_status(result, 0)
                self.assertEqual((result.stdout, result.stderr), ("rezedevi 0.1.0\n", ""))
        self.assert_nothing_touched()

    def test_help_lists_the_subcommands_in_order(self):
        self.require_command_line()
        for args in (["--help"], ["-h"], ["help"]):
            with self.subTest(args=args):
                result = self.rezedevi(*args)
                self.assert_status(result, 0)
                self.assertEqual(result.stderr, "")
                self.assertIn(ABOUT, result.stdout)
                positions = [result.stdout.find(text) for text in SUBCOMMANDS.values()]
                self.assertNotIn(-1, positions, result.stdout)
                self.assertEqual(positions, sorted(positions), result.stdout)
        self.assert_nothing_touched()

    def test_no_arguments_show_the_help_on_standard_error(self):
        self.require_command_line()
        result = self.rezedevi()
        self.assert_status(result, 2)
        self.assertEqual(result.stdout, "")
        self.assertIn(ABOUT, result.stderr)
        self.assert_nothing_touched()


class UsageErrorTest(E2ECase):
    CASES = (
        ["SCAN", "foo"],            # names are matched with case
        ["scan-al"],                # and not abbreviated
        ["scan", "--version"],      # subcommands have no version option
        ["scan-all", "--json"],
        ["allow", "a", "b"],
        ["scan", "a", "--offline"],  # only with --dir
        ["scan", "a", "b", "--dir", "."],
        ["check-ioc", "--list"],
        ["scan"], ["allow"], ["deny"],
    )

    def test_rejected_before_anything_happens(self):
        self.require_command_line()
        for args in self.CASES:
            with self.subTest(args=args):
                result = self.rezedevi(*args)
                self.assert_status(result, 2)
                self.assertEqual(result.stdout, "")
                # What is wrong, then how the command is called.
                first, *rest = result.stderr.splitlines()
                self.assertTrue(first.startswith("Fehler: "), result.stderr)
                self.assertTrue(any(l.startswith("Aufruf: rezedevi") for l in rest), result.stderr)
                if args in (["scan"], ["allow"], ["deny"]):
                    self.assertEqual(first, "Fehler: Paketname fehlt (PACKAGE)")
        self.assert_nothing_touched()


class ConfigTest(E2ECase):
    def test_first_run_writes_the_defaults_then_shows_the_paths(self):
        self.require_command("config")
        variants = {
            "XDG directories": ({}, self.sandbox.xdg_config / "rezedevi",
                                self.sandbox.ioc_cache_dir),
            "home directory": ({"XDG_CONFIG_HOME": None, "XDG_CACHE_HOME": "relative/cache"},
                               self.sandbox.home / ".config" / "rezedevi",
                               self.sandbox.home / ".cache" / "rezedevi" / "rezedevi"),
        }
        for label, (env, config_dir, cache_dir) in variants.items():
            with self.subTest(label):
                config_file = config_dir / "config.toml"
                result = self.rezedevi("config", env=env)
                self.assert_status(result, 0)
                self.assertEqual(result.stderr, "")
                self.assertEqual(result.logs(), [
                    ("INFO", "rezedevi::config", "Erstelle Standard-Konfiguration..."),
                    ("INFO", "rezedevi::config", f"Konfiguration gespeichert: {config_file}"),
                ])
                self.assertEqual(result.console(), [
                    "⚙️  RezedEVI Konfiguration",
                    f"Config-Path: {config_file}",
                    f"Cache-Path: {cache_dir}",
                ])
                # Log lines come first, in the one stream.
                self.assertEqual([l.is_log for l in result.lines()], [True, True, False, False, False])
                self.assertTrue(config_file.is_file())
                self.assertTrue(cache_dir.is_dir())
                written = config_file.read_bytes()

                again = self.rezedevi("config", env=env)
                self.assert_status(again, 0)
                self.assertEqual(again.logs(), [
                    ("INFO", "rezedevi::config", f"Lade Konfiguration von: {config_file}")])
                self.assertEqual(again.console(), result.console())
                self.assertEqual(config_file.read_bytes(), written)
        self.assertEqual(self.services.requests(), [])
        self.assertEqual(self.pacman.calls(), [])

    def test_written_defaults(self):
        self.require_command("config")
        self.assert_status(self.rezedevi("config"), 0)
        config = tomllib.loads(self.sandbox.config_file.read_text())
        self.assertEqual(list(config), [
            "config_path", "cache_dir", "data_dir", "auto_check_iocs", "auto_check_pkgbuild",
            "ioc_cache_ttl_minutes", "warning_threshold", "critical_threshold",
            "block_install_on_critical", "block_install_on_ioc", "notify_desktop",
            "whitelisted_packages", "ioc_sources"])
        self.assertEqual(config["config_path"], str(self.sandbox.config_file))
        self.assertFalse(config["block_install_on_critical"])
        self.assertEqual(config["whitelisted_packages"], [])
        endpoints = self.world.endpoints
        self.assertEqual([(s["name"], s["url"], s["source_type"], s["enabled"])
                          for s in config["ioc_sources"]], [
            ("Atomic Arch Gist", endpoints["gist"], "TextList", True),
            ("AUR Community Blocklist", endpoints["blocklist"], "TextList", True),
            ("Arch Security Advisories", endpoints["advisories"], "JsonApi", True),
        ])

    def test_malformed_configuration_ends_every_command_before_its_output(self):
        self.require_command("config")
        self.sandbox.config_file.parent.mkdir(parents=True)
        self.sandbox.config_file.write_text("config_path = [unclosed\n")
        for args in (["config"], ["cache"], ["allow", "foo"], ["scan", "foo"]):
            with self.subTest(args=args):
                self.require_command(args[0])
                result = self.rezedevi(*args)
                self.assert_status(result, 1)
                self.assertEqual(result.console(), [], result.describe())
                self.assertTrue(result.stderr.startswith("Error: "), result.stderr)
                self.assertEqual(self.sandbox.config_file.read_text(), "config_path = [unclosed\n")
        self.assertEqual(self.services.requests(), [])


class StylingTest(E2ECase):
    HEADING = "⚙️  RezedEVI Konfiguration"

    def heading(self, result) -> str:
        return next(l.raw for l in result.lines() if l.text == self.HEADING)

    def test_styling_follows_the_environment_and_the_terminal(self):
        self.require_command("config")
        self.assert_status(self.rezedevi("config"), 0)  # the first run's log lines aside
        cases = (  # (environment, standard output on a terminal, styled)
            ({}, False, False),
            ({"CLICOLOR_FORCE": "1"}, False, True),
            ({"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}, False, True),
            ({"CLICOLOR_FORCE": "0"}, False, False),
            ({}, True, True),
            ({"NO_COLOR": "1"}, True, False),
            ({"CLICOLOR": "0"}, True, False),
            ({"CLICOLOR": "1"}, True, True),
        )
        for env, on_terminal, styled in cases:
            with self.subTest(env=env, terminal=on_terminal):
                if on_terminal:
                    result = self.rezedevi_in_terminal("config", env=env, stdout_on_terminal=True)
                else:
                    result = self.rezedevi("config", env=env)
                self.assert_status(result, 0)
                heading = self.heading(result)
                codes = {code for group in SGR.findall(heading) for code in group.split(";")}
                if styled:
                    self.assertTrue({"36", "1"} <= codes, repr(heading))  # cyan, bold
                else:
                    self.assertEqual(heading, self.HEADING)
                    # Log lines follow the report's decision.
                    self.assertNotIn("\x1b", result.stdout)

    def test_a_scan_report_is_styled_piece_by_piece(self):
        self.services.gist("hello-tool\n")
        self.aur.package("hello-tool", pkgbuild=CLEAN_PKGBUILD)
        self.assert_status(self.rezedevi("config"), 0)
        plain, cyan, bold, dim = frozenset(), frozenset({"36"}), frozenset({"1"}), frozenset({"2"})
        alarm = frozenset({"1", "31"})
        ioc = f"{GIST_ENTRY} (Critical)"
        styled = [
            [(cyan, "🔍 Scanne"), (plain, " "), (bold, "hello-tool")],
            [(frozenset({"32"}), "🟢"), (plain, " "), (bold, "hello-tool"), (plain, " "),
             (dim, "(96/100)"), (plain, " "), (dim, "-"), (plain, " "),
             (frozenset({"1", "37", "41"}), "IOC ERKANNT!")],  # white on red, bold
            [(plain, "  "), (frozenset({"33"}), "⚠️ "), (plain, f" {ioc}")],
            [(plain, "  "), (alarm, "🚨"), (plain, " "), (alarm, "IOC MATCH!"), (plain, f" - {ioc}")],
            [(plain, '{"score":96,"status":"IOCDetected"}')],  # never styled
        ]
        cases = (  # (environment, standard output on a terminal, styled)
            ({"CLICOLOR_FORCE": "1"}, False, True),
            ({}, False, False),
            ({"CLICOLOR": "0"}, True, False),
            ({"NO_COLOR": "1"}, True, False),
        )
        for env, on_terminal, is_styled in cases:
            with self.subTest(env=env, terminal=on_terminal):
                if on_terminal:
                    result = self.rezedevi_in_terminal("scan", "hello-tool", "--json", env=env,
                                                       stdout_on_terminal=True)
                else:
                    result = self.rezedevi("scan", "hello-tool", "--json", env=env)
                self.assert_status(result, 0)
                report = [pieces(l.raw) for l in result.lines() if not l.is_log]
                if is_styled:
                    self.assertEqual(report, styled)
                else:
                    self.assertEqual(report, [[(plain, "".join(t for _, t in line))] for line in styled])
                if "NO_COLOR" in env:  # log lines too
                    self.assertNotIn("\x1b", result.stdout)
