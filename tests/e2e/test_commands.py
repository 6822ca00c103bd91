"""The commands around the scan: `scan-all` with its ordering and
placeholders, `check-ioc`, `allow` and `deny` with the whitelist file, and
`cache`."""

from __future__ import annotations

import datetime
import json
import os

import services as svc
import world as w
from case import E2ECase
from expect import (CLEAN_PKGBUILD, SCANNER, cache_entry, from_cache, info, retrieval,
                    transcript, warn)

SWEEP_BANNER = "🔍 Scanne alle installierten AUR-Pakete..."
SWEEP_INFO = info(SCANNER, "Scanne alle installierten AUR-Pakete...")
UNPARSABLE_CACHE = '[{"package_name": "x"'


PACMAN_ORIGIN = "  📄 Geprüft: die Paketbeschreibung von pacman -Qi"


def scanning(name: str) -> tuple[str, str, str]:
    return info(SCANNER, f"Scanne Paket: {name}")


class SweepTest(E2ECase):
    def test_lowest_score_first_with_a_placeholder_for_a_failed_scan(self):
        # A single word and a blank line are no packages; extra fields are ignored.
        self.pacman.answer("Qm", stdout="gamma 3-1\nalpha 1-1\nlonely\nbroken 2-1\n\nbeta 1.0-1 x\n")
        for name in ("alpha", "beta"):  # installed, unknown to the AUR
            self.pacman.installed(name)
        self.aur.package("gamma", pkgbuild=CLEAN_PKGBUILD)
        self.aur.info("broken", svc.text('{"resultcount": 1, "results": [', 200, "application/json"))
        failure = (f"error decoding response body for url "
                   f"(https://{self.world.hosts['aur']}/rpc/v5/info?arg[]=broken)")

        result = self.rezedevi("scan-all", "--verbose")
        self.assert_status(result, 0)
        self.assertEqual(result.stderr, "")
        self.assertEqual(transcript(result), [
            SWEEP_BANNER, SWEEP_INFO,
            scanning("gamma"), *retrieval(),
            scanning("alpha"), *from_cache(0),
            scanning("broken"), *from_cache(0), warn(SCANNER, f"Fehler beim Scannen von broken: {failure}"),
            scanning("beta"), *from_cache(0),
            # With -v each report says what it judged; a failed scan, nothing.
            "🔴 broken (0/100) - UNBEKANNT", f"  ⚠️  Scan fehlgeschlagen: {failure}", "",
            "🟢 alpha (70/100) - WARNUNG", PACMAN_ORIGIN, "",  # equal scores keep the listing order
            "🟢 beta (70/100) - WARNUNG", PACMAN_ORIGIN, "",
            "🟢 gamma (96/100) - SICHER", "  Shell-Script Sicherheit: 100/100",
            "  Source-URL Vertrauen: 100/100", "  Checksum Verifizierung: 100/100",
            "  Maintainer-Vertrauen: 80/100", "  📄 Geprüfte Dateien: PKGBUILD", "",
        ])
        self.assertEqual(self.pacman.calls(), [["-Qm"], ["-Qi", "--", "alpha"], ["-Qi", "--", "beta"]])
        self.assertEqual(len(self.services.requests(host=self.world.hosts["gist"])), 1)

    def test_one_info_query_for_all_and_the_downloads_over_a_few_connections(self):
        names = [f"pkg{i:02}" for i in range(20)]
        self.pacman.foreign([(name, "1.0-1") for name in names])
        for name in names:
            self.aur.package(name, pkgbuild=CLEAN_PKGBUILD)
        self.sandbox.write_ioc_cache("[]")
        result = self.rezedevi("scan-all")
        self.assert_status(result, 0)
        self.assertEqual(transcript(result), [
            SWEEP_BANNER, SWEEP_INFO,
            *[line for name in names for line in (scanning(name), *from_cache(0))],
            *[line for name in names for line in (f"🟢 {name} (96/100) - SICHER", "")],
        ])
        aur = self.world.hosts["aur"]
        queries = self.services.requests(host=aur, path="/rpc/v5/info")
        self.assertEqual([q.query["arg[]"] for q in queries], [names])
        snapshots = [r.path for r in self.services.requests(host=aur) if r.path.startswith("/cgit/")]
        self.assertEqual(sorted(snapshots), [svc.snapshot_path(name) for name in names])
        # Eight downloads at once at most, each over a kept-alive connection.
        self.assertLessEqual(self.services.handshakes(host=aur), 8)

    def test_a_failing_ioc_retrieval_fails_every_scan_but_not_the_sweep(self):
        cache = self.sandbox.write_ioc_cache(UNPARSABLE_CACHE)
        self.pacman.foreign([("foo", "1-1"), ("bar", "2-1")])
        result = self.rezedevi("scan-all")
        self.assert_status(result, 0)
        failed = "Konnte Cache nicht parsen"
        self.assertEqual(transcript(result), [
            SWEEP_BANNER, SWEEP_INFO,
            scanning("foo"), warn(SCANNER, f"Fehler beim Scannen von foo: {failed}"),
            scanning("bar"), warn(SCANNER, f"Fehler beim Scannen von bar: {failed}"),
            "🔴 foo (0/100) - UNBEKANNT", f"  ⚠️  Scan fehlgeschlagen: {failed}", "",
            "🔴 bar (0/100) - UNBEKANNT", f"  ⚠️  Scan fehlgeschlagen: {failed}", "",
        ])
        self.assertEqual(self.services.requests(), [])
        self.assertEqual(cache.read_text(), UNPARSABLE_CACHE)

    def test_no_foreign_package_is_an_empty_sweep(self):
        result = self.rezedevi("scan-all")  # pacman -Qm: status 1 and silence
        self.assert_status(result, 0)
        self.assertEqual(transcript(result), [SWEEP_BANNER, SWEEP_INFO])
        self.assertEqual(self.pacman.calls(), [["-Qm"]])
        self.assertEqual(self.services.requests(), [])


class ListingFailureTest(E2ECase):
    def test_a_failing_pacman_listing_ends_the_command(self):
        cases = {  # command: what comes before the error report
            "scan-all": [SWEEP_BANNER, SWEEP_INFO],
            "check-ioc": ["🛡️ Prüfe IOC-Listen: all", *retrieval()],
        }
        for command, printed in cases.items():
            with self.subTest(command):
                self.renew()
                self.pacman.answer("Qm", stderr="error: failed to initialize alpm library\n",
                                   status=1)
                result = self.rezedevi(command)
                self.assert_status(result, 1)
                self.assertEqual(transcript(result), printed)
                # pacman's own words stay out of it.
                self.assertEqual(result.stderr, "Error: pacman -Qm fehlgeschlagen\n")


class CheckIocTest(E2ECase):
    def test_every_matching_entry_is_a_finding(self):
        self.services.gist("evil\n")
        self.services.blocklist("EVIL\nother\n")
        self.pacman.foreign([("evil", "1-1"), ("clean", "2-1")])
        findings = [
            "⚠️  Bedrohungen gefunden: 2",
            "  🔴 evil - MaliciousBuildScript: Atomic Arch Supply Chain Attack (Critical)",
            '  🔴 evil - Unknown("community_reported"): Community-reported suspicious package (Medium)',
        ]
        # The list only labels the heading: every check uses both feeds.
        for args, label, fetched in ((["check-ioc"], "all", retrieval(1, 2)),
                                     (["check-ioc", "--list", "xyz"], "xyz", from_cache(3)),
                                     (["check-ioc", "-l=atomicarch"], "atomicarch", from_cache(3))):
            with self.subTest(args=args):
                result = self.rezedevi(*args)
                self.assert_status(result, 0)
                self.assertEqual(transcript(result),
                                 [f"🛡️ Prüfe IOC-Listen: {label}", *fetched, *findings])
        self.assertEqual(self.pacman.calls(), [["-Qm"]] * 3)
        self.assertEqual(self.services.requests(host=self.world.hosts["aur"]), [])

    def test_no_foreign_package_no_threat(self):
        self.services.gist("evil\n")
        result = self.rezedevi("check-ioc")
        self.assert_status(result, 0)
        self.assertEqual(transcript(result), ["🛡️ Prüfe IOC-Listen: all", *retrieval(1, 0),
                                              "✅ Keine Bedrohungen gefunden!"])


class WhitelistTest(E2ECase):
    @property
    def whitelist(self):
        return self.sandbox.ioc_cache_dir / "whitelist.json"

    def run_ok(self, *args: str) -> list:
        result = self.rezedevi(*args)
        self.assert_status(result, 0)
        self.assertEqual(result.stderr, "")
        return transcript(result)

    def test_allow_and_deny_rewrite_the_whole_file(self):
        self.assertEqual(self.run_ok("allow", "yay"),
                         [info(SCANNER, "yay zur Whitelist hinzugefügt"), "✅ Erlaubt: yay"])
        self.assertEqual(self.whitelist.read_text(), '[\n  "yay"\n]')
        self.run_ok("allow", "yay")  # once in the file, logged again
        self.run_ok("allow", 'qu"ote\\ä')
        self.assertIn(self.whitelist.read_text(), ('[\n  "yay",\n  "qu\\"ote\\\\ä"\n]',
                                                   '[\n  "qu\\"ote\\\\ä",\n  "yay"\n]'))
        self.assertEqual(self.run_ok("cache")[-2], "Whitelist-Einträge: 2")

        self.assertEqual(self.run_ok("deny", "yay"),
                         [info(SCANNER, "yay von Whitelist entfernt"), "❌ Entfernt: yay"])
        self.assertEqual(self.whitelist.read_text(), '[\n  "qu\\"ote\\\\ä"\n]')
        # A name that is not there: logged and confirmed all the same.
        self.assertEqual(self.run_ok("deny", "YAY"),
                         [info(SCANNER, "YAY von Whitelist entfernt"), "❌ Entfernt: YAY"])
        self.run_ok("deny", 'qu"ote\\ä')
        self.assertEqual(self.whitelist.read_text(), "[]")
        # No temporary file left behind (iocs.json is the `cache` command's;
        # the lock file stays, as lock files do).
        self.assertEqual(sorted(p.name for p in self.sandbox.ioc_cache_dir.iterdir()),
                         [".whitelist.json.lock", "iocs.json", "whitelist.json"])
        self.assertEqual(self.services.requests(host=self.world.hosts["aur"]), [])

    def test_a_file_that_is_no_list_of_names_is_replaced(self):
        self.sandbox.ioc_cache_dir.mkdir(parents=True)
        self.whitelist.write_text('{"yay": true}')
        self.sandbox.write_ioc_cache("[]")
        self.assertEqual(self.run_ok("cache")[-2], "Whitelist-Einträge: 0")
        self.assertEqual(self.whitelist.read_text(), '{"yay": true}')
        self.run_ok("allow", "paru")
        self.assertEqual(self.whitelist.read_text(), '[\n  "paru"\n]')

    def test_a_file_that_is_not_utf8_stops_every_command(self):
        self.sandbox.ioc_cache_dir.mkdir(parents=True)
        self.whitelist.write_bytes(b'["caf\xe9"]')
        for args in (["config"], ["cache"], ["allow", "x"], ["scan", "x"]):
            with self.subTest(args=args):
                result = self.rezedevi(*args)
                self.assert_status(result, 1)
                self.assertEqual(transcript(result), [])
                self.assertEqual(result.stderr, "Error: Konnte Whitelist nicht lesen\n\n"
                                                f"Caused by:\n    {self.whitelist}: kein gültiges UTF-8\n")
        self.assertEqual(self.whitelist.read_bytes(), b'["caf\xe9"]')
        self.assertEqual(self.services.requests(), [])

    def test_a_failed_save_prints_no_confirmation(self):
        self.assert_status(self.rezedevi("config"), 0)  # makes the directories
        directory = str(self.sandbox.ioc_cache_dir)
        w.mount("--bind", directory, directory)
        self.addCleanup(w.command, "umount", directory)
        w.mount("-o", "remount,bind,ro", directory)
        for args in (["allow", "yay"], ["deny", "yay"]):
            with self.subTest(args=args):
                result = self.rezedevi(*args)
                self.assert_status(result, 1)
                self.assertEqual(transcript(result), [])
                lock = self.sandbox.ioc_cache_dir / ".whitelist.json.lock"
                self.assertEqual(result.stderr,
                                 "Error: Konnte Whitelist nicht schreiben\n\n"
                                 f"Caused by:\n    {lock}: Read-only file system (os error 30)\n")
        self.assertEqual(list(self.sandbox.ioc_cache_dir.iterdir()), [])


class CacheStatusTest(E2ECase):
    # Half past five ahead of UTC, in POSIX form: no time zone database needed.
    ZONE = "<+0530>-5:30"

    def local_time(self, path) -> str:
        offset = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
        return datetime.datetime.fromtimestamp(path.stat().st_mtime, offset).strftime(
            "%Y-%m-%d %H:%M:%S")

    def test_counts_size_of_the_directory_files_and_last_update_in_local_time(self):
        entries = [cache_entry("foo"), cache_entry("bar", "community_blocklist",
                                                   {"Unknown": "community_reported"}, "Medium")]
        cache = self.sandbox.write_ioc_cache(json.dumps(entries, indent=2), age_seconds=1800)
        directory = self.sandbox.ioc_cache_dir
        (directory / "whitelist.json").write_text('["a", "b", "a", "c"]')
        used = sum(p.stat().st_size for p in directory.iterdir())
        (directory / "padding").write_bytes(b"\0" * ((3 << 19) - used))  # 1.5 MiB in all
        # Only the directory's own regular files count.
        (directory / "sub").mkdir()
        (directory / "sub" / "big").write_bytes(b"\0" * (5 << 20))
        os.symlink(directory / "sub" / "big", directory / "link")

        result = self.rezedevi("cache", env={"TZ": self.ZONE})
        self.assert_status(result, 0)
        self.assertEqual(transcript(result), [
            "=== RezedEVI Cache Status ===", *from_cache(2),
            "IOC-Einträge im Cache: 2", "Cache-Größe: 1.50 MB", "Whitelist-Einträge: 3",
            f"Letzte Aktualisierung: {self.local_time(cache)}",
        ])
        self.assertEqual(self.services.requests(), [])

    def test_a_stale_cache_is_fetched_anew_between_heading_and_count(self):
        cache = self.sandbox.write_ioc_cache("[]", age_seconds=3600)
        before = cache.stat().st_mtime
        self.services.gist("alpha\nbeta\n")
        result = self.rezedevi("cache", env={"TZ": self.ZONE})
        self.assert_status(result, 0)
        self.assertGreater(cache.stat().st_mtime, before)
        self.assertEqual(transcript(result), [
            "=== RezedEVI Cache Status ===", *retrieval(2, 0),
            "IOC-Einträge im Cache: 2", "Cache-Größe: 0.00 MB", "Whitelist-Einträge: 0",
            f"Letzte Aktualisierung: {self.local_time(cache)}",
        ])

    def test_an_unreadable_cache_ends_the_command_after_the_heading(self):
        self.sandbox.write_ioc_cache(UNPARSABLE_CACHE)
        result = self.rezedevi("cache")
        self.assert_status(result, 1)
        self.assertEqual(transcript(result), ["=== RezedEVI Cache Status ==="])
        self.assertTrue(result.stderr.startswith("Error: Konnte Cache nicht parsen\n\nCaused by:\n    "),
                        result.stderr)
        self.assertEqual(self.services.requests(), [])
