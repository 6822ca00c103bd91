"""The binary's only time limit, 30 seconds per request, with no switch to
shorten it: services that stall cost that long each, and the scan goes on
as for any other failure of theirs."""

from __future__ import annotations

import services as svc
from case import E2ECase
from expect import SCANNER, json_line, retrieval, scanning, transcript, warn

LIMIT_SECONDS = 30


class TimeLimitTest(E2ECase):
    def test_stalled_feeds_and_pkgbuild_each_run_into_the_limit(self):
        self.services.gist(svc.stall())  # not even a reply head
        self.services.blocklist(svc.stall(100))  # the head and a part of the body
        self.aur.package("foo", pkgbuild=svc.stall(100))
        result = self.rezedevi("scan", "foo", "--json", timeout=4 * LIMIT_SECONDS + 60)
        self.assert_status(result, 0)
        self.assertEqual(transcript(result), [
            *scanning("foo"),
            *retrieval("HTTP Request fehlgeschlagen",
                       f"Antwort von {self.world.hosts['blocklist']} nicht innerhalb von "
                       f"{LIMIT_SECONDS} s gelesen"),
            warn(SCANNER, "Konnte PKGBUILD nicht holen: Konnte PKGBUILD nicht lesen"),
            "🟢 foo (70/100) - WARNUNG", '{"score":70,"status":"Warning"}'])
        self.assertEqual(json_line(result), {"score": 70, "status": "Warning"})
        # None of the three gave up before its limit.
        self.assertGreaterEqual(result.seconds, 3 * LIMIT_SECONDS)
        self.assertEqual(self.pacman.calls(), [["-Qi", "--", "foo"]])
