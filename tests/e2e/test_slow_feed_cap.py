"""A gist of 8 MiB of one-letter lines, which once took 5.5 GB while fetching
and wrote a 924 MB cache that every scan of the next hour read. The feed is
capped at 100,000 entries with a warning, and the cache stays linear in
them; slow only because writing and reading 100,000 entries is, in the
tests' sanitizer build."""

from __future__ import annotations

from case import E2ECase
from expect import FETCHER, from_cache, retrieval, transcript, warn


class FeedCapTest(E2ECase):
    def retrieve(self) -> list:
        """`cache`: the retrieval's log lines and the count of entries."""
        result = self.rezedevi("cache", timeout=240)
        self.assert_status(result, 0)
        self.assertEqual(result.stderr, "")
        lines = transcript(result)
        count = next(i for i, l in enumerate(lines) if str(l).startswith("IOC-Einträge im Cache: "))
        return lines[1:count + 1]

    def test_a_feed_of_megabytes_of_short_lines_is_capped(self):
        self.services.gist(b"a\n" * (4 << 20))
        self.services.blocklist("beta\n")
        warning = warn(FETCHER, "Atomic Arch Gist liefert mehr als 100000 Einträge; "
                                "nur die ersten 100000 werden verwendet")
        self.assertEqual(self.retrieve(),
                         [warning, *retrieval(100000, 1), "IOC-Einträge im Cache: 100001"])
        self.assertLess((self.sandbox.ioc_cache_dir / "iocs.json").stat().st_size, 25 << 20)
        self.assertEqual(self.retrieve(), [*from_cache(100001), "IOC-Einträge im Cache: 100001"])
