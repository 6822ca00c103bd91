"""The two IOC feeds over real TLS, with their faults, and the IOC cache's
lifetime. A failing feed costs a log line and a line of the report, never the
retrieval, and is never cached as fresh: `cache` shows the retrieval's lines,
the count and the feeds that could not be reached, and iocs.json what was
kept."""

from __future__ import annotations

import json

import services as svc
from case import E2ECase
from expect import (QUIET, cache_entry, from_cache, ioc_cache, ioc_feeds, retrieval, transcript,
                    unreachable)

GIST, BLOCKLIST = "atomic_arch_gist", "community_blocklist"


class FeedFaultTest(E2ECase):
    def retrieve(self) -> list:
        """`cache`: the retrieval's log lines, the count of entries and the
        feeds that could not be reached."""
        result = self.rezedevi("cache")
        self.assert_status(result, 0)
        self.assertEqual(result.stderr, "")
        lines = transcript(result)
        size = next(i for i, l in enumerate(lines) if str(l).startswith("Cache-Größe: "))
        return lines[1:size]

    def faults(self, role: str) -> dict:
        url = self.world.endpoints[role]
        plain = url.replace("https:", "http:", 1)
        return {
            "connection refused": lambda: self.world.refuse(role),
            "status 404": lambda: self.script(role, svc.status(404, "alpha\n")),
            "status 500": lambda: self.script(role, svc.status(500)),
            "certificate from an unknown CA": lambda: self.world.untrusted_certificate(role),
            "redirect to http:": lambda: (self.script(role, svc.redirect(plain)),
                                          self.services.reply_at(plain, svc.text("alpha\n"))),
            "closed without a reply": lambda: self.script(role, svc.dropped()),
            "truncated body": lambda: self.script(role, svc.truncated(b"alpha\n" * 100, sent=50)),
        }

    def script(self, role: str, reply) -> None:
        (self.services.gist if role == "gist" else self.services.blocklist)(reply)

    def assert_what_the_fault_left(self, role: str, label: str) -> None:
        if label == "certificate from an unknown CA":
            self.assertEqual([name for name, _ in self.services.tls_failures(expected=1)],
                             [self.world.hosts[role]])
            self.assertEqual(self.services.requests(host=self.world.hosts[role]), [])
        self.assertEqual(self.services.requests(scheme="http"), [])

    def test_a_failing_gist_is_a_warning_and_the_blocklist_still_counts(self):
        url = self.world.endpoints["gist"]
        messages = {
            "status 404": f"HTTP 404 Not Found von {url}",
            "status 500": f"HTTP 500 Internal Server Error von {url}",
            "truncated body": f"Antwort von {self.world.hosts['gist']} brach ab",
        }
        for label, fault in self.faults("gist").items():
            with self.subTest(label):
                self.renew()
                self.services.blocklist("beta\n")
                fault()
                message = messages.get(label, "HTTP Request fehlgeschlagen")
                self.assertEqual(self.retrieve(), [*retrieval(message, 1), "IOC-Einträge im Cache: 1",
                                                   *unreachable("Atomic Arch Gist")])
                cache = self.sandbox.ioc_cache_dir / "iocs.json"
                self.assertEqual(ioc_cache(cache), [("beta", BLOCKLIST)])
                self.assertEqual(list(ioc_feeds(cache)), [BLOCKLIST])
                self.assert_what_the_fault_left("gist", label)

    def test_an_unreachable_or_refusing_blocklist_is_quiet_in_the_log_and_named_in_the_report(self):
        for label, fault in self.faults("blocklist").items():
            with self.subTest(label):
                self.renew()
                self.services.gist("alpha\n")
                fault()
                # Only a body that breaks off is worth a warning.
                failed = (f"Antwort von {self.world.hosts['blocklist']} brach ab"
                          if label == "truncated body" else QUIET)
                self.assertEqual(self.retrieve(), [*retrieval(1, failed), "IOC-Einträge im Cache: 1",
                                                   *unreachable("Community Blocklist")])
                cache = self.sandbox.ioc_cache_dir / "iocs.json"
                self.assertEqual(ioc_cache(cache), [("alpha", GIST)])
                self.assertEqual(list(ioc_feeds(cache)), [GIST])
                self.assert_what_the_fault_left("blocklist", label)

    def test_a_redirect_to_https_is_followed(self):
        elsewhere = f"https://{self.world.hosts['gist']}/moved/raw"
        self.services.gist(svc.redirect(elsewhere, 301))
        self.services.reply_at(elsewhere, svc.text("alpha\n"))
        self.assertEqual(self.retrieve(), [*retrieval(1, 0), "IOC-Einträge im Cache: 1"])
        self.assertEqual([r.path for r in self.services.requests(host=self.world.hosts["gist"])],
                         ["/rezedevi/7e3f4c1a9b2d4e6f8a0c5b3d1e9f2a4c/raw", "/moved/raw"])

    def test_invalid_utf8_becomes_replacement_characters(self):
        self.services.gist(b'caf\xe9\n["a\xff", "b"]\n')
        self.services.blocklist(b"x\xc3(\r\n")
        self.assertEqual(self.retrieve()[-1], "IOC-Einträge im Cache: 4")
        self.assertEqual(ioc_cache(self.sandbox.ioc_cache_dir / "iocs.json"),
                         [("caf\ufffd", GIST), ("a\ufffd", GIST), ("b", GIST), ("x\ufffd(", BLOCKLIST)])

    def test_feeds_that_failed_are_asked_again_by_the_next_run(self):
        # Both failing once cached the empty list as fresh for an hour.
        self.world.refuse("gist")
        self.world.refuse("blocklist")
        self.assertEqual(self.retrieve(), [*retrieval("HTTP Request fehlgeschlagen", QUIET),
                                           "IOC-Einträge im Cache: 0",
                                           *unreachable("Atomic Arch Gist", "Community Blocklist")])
        cache = self.sandbox.ioc_cache_dir / "iocs.json"
        self.assertFalse(cache.exists())
        self.world.reset()  # both reachable again, and the gist lists a package now
        self.services.gist("alpha\n")
        self.assertEqual(self.retrieve(), [*retrieval(1, 0), "IOC-Einträge im Cache: 1"])
        self.assertEqual(ioc_cache(cache), [("alpha", GIST)])
        self.assertEqual(list(ioc_feeds(cache)), [GIST, BLOCKLIST])


class CacheLifetimeTest(E2ECase):
    def test_the_cache_answers_for_an_hour(self):
        cached = json.dumps([cache_entry("foo")], indent=2)
        for age, fresh in ((59 * 60, True), (3600, False), (-600, True)):  # -600: in the future
            with self.subTest(age=age):
                self.renew()
                self.services.gist("alpha\nbeta\n")
                cache = self.sandbox.write_ioc_cache(cached, age_seconds=age)
                result = self.rezedevi("cache")
                self.assert_status(result, 0)
                self.assertEqual(transcript(result)[1:-4], from_cache(1) if fresh else retrieval(2, 0))
                self.assertEqual(len(self.services.requests()), 0 if fresh else 2)
                self.assertEqual(ioc_cache(cache), [("foo", GIST)] if fresh
                                 else [("alpha", GIST), ("beta", GIST)])
