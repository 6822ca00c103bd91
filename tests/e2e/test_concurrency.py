"""Runs of the binary at the same time, sharing the per-user files. Whitelist
changes take turns through a lock and re-read the file, so every confirmed
name stays; no file is ever seen truncated or mixed, and nothing but the lock
file is left behind."""

from __future__ import annotations

import json
import random
import time

import services as svc
from case import E2ECase
from expect import CLEAN_PKGBUILD, ioc_cache


class ConcurrentRunsTest(E2ECase):
    def assert_only(self, names: list[str]) -> None:
        self.assertEqual(sorted(p.name for p in self.sandbox.ioc_cache_dir.iterdir()), names)

    def test_thirty_allow_runs_keep_all_thirty_names(self):
        self.assert_status(self.rezedevi("config"), 0)  # the first run's file, made once
        names = [f"p{i:02}" for i in range(30)]
        results = self.rezedevi_concurrently([["allow", name] for name in names])
        for name, result in zip(names, results):
            self.assert_status(result, 0)
            self.assertEqual(result.console(), [f"✅ Erlaubt: {name}"])
        text = (self.sandbox.ioc_cache_dir / "whitelist.json").read_text()
        # Every confirmed name, in the layout of one run's save.
        self.assertEqual(text, "[\n" + ",\n".join(f'  "{n}"' for n in names) + "\n]")
        self.assert_only([".whitelist.json.lock", "whitelist.json"])

    def test_allow_and_deny_at_once_each_keep_their_change(self):
        self.assert_status(self.rezedevi("config"), 0)
        self.sandbox.ioc_cache_dir.joinpath("whitelist.json").write_text(
            json.dumps([f"old{i:02}" for i in range(15)]))
        runs = [["deny", f"old{i:02}"] for i in range(15)] + [["allow", f"new{i:02}"] for i in range(15)]
        random.Random(3).shuffle(runs)
        for result in self.rezedevi_concurrently(runs):
            self.assert_status(result, 0)
        kept = json.loads((self.sandbox.ioc_cache_dir / "whitelist.json").read_text())
        self.assertEqual(kept, [f"new{i:02}" for i in range(15)])

    def test_twenty_scans_of_a_stale_cache_never_see_a_partial_one(self):
        # A list large enough that writing and reading the cache take a
        # while, answered after a random delay, and runs started 50 ms apart:
        # the early runs fetch and write, the later ones read what others
        # are writing.
        names = [f"evil-{i:05}" for i in range(5000)]
        body = "".join(f"{n}\n" for n in names)
        jitter = random.Random(8)

        def gist(_request):
            time.sleep(jitter.uniform(0, 0.5))
            return svc.text(body)

        self.services.gist(gist)
        self.services.blocklist("hello-tool\n")
        self.aur.package("hello-tool", pkgbuild=CLEAN_PKGBUILD)
        self.assert_status(self.rezedevi("config"), 0)
        self.sandbox.write_ioc_cache("[]", age_seconds=7200)

        results = self.rezedevi_concurrently([["scan", "hello-tool", "--json"]] * 20,
                                             timeout=240, stagger=0.05)
        for result in results:
            self.assert_status(result, 0)
            self.assertNotIn("Konnte Cache nicht parsen", result.stdout + result.stderr)
            self.assertEqual(json.loads(result.console()[-1]), {"score": 96, "status": "IOCDetected"})
        expected = [(n, "atomic_arch_gist") for n in names] + [("hello-tool", "community_blocklist")]
        self.assertEqual(ioc_cache(self.sandbox.ioc_cache_dir / "iocs.json"), expected)
        self.assert_only(["iocs.json"])
