"""Runs of the binary at the same time, sharing the per-user files. Without
locks the last complete write wins, so names may be lost; but no file is
ever seen truncated or mixed, and nothing is left behind."""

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

    def test_thirty_allow_runs_leave_a_whitelist_that_parses(self):
        self.assert_status(self.rezedevi("config"), 0)  # the first run's file, made once
        names = [f"p{i:02}" for i in range(30)]
        results = self.rezedevi_concurrently([["allow", name] for name in names])
        for name, result in zip(names, results):
            self.assert_status(result, 0)
            self.assertEqual(result.console(), [f"✅ Erlaubt: {name}"])
        text = (self.sandbox.ioc_cache_dir / "whitelist.json").read_text()
        kept = json.loads(text)
        self.assertTrue(kept, text)
        self.assertLessEqual(set(kept), set(names))
        self.assertEqual(len(kept), len(set(kept)))
        # Exactly the layout of one run's save.
        self.assertEqual(text, "[\n" + ",\n".join(f'  "{n}"' for n in kept) + "\n]")
        self.assert_only(["whitelist.json"])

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
