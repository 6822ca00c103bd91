"""A PKGBUILD of one 4 MiB line built to trap a backtracking matcher: a
download command and a command substitution start at every few bytes, and
only the end of the line completes a pattern. The scan finishes and finds
it; slow only because the tests' sanitizer build is."""

from __future__ import annotations

from case import E2ECase
from expect import json_line, transcript

UNIT = b"curl $(wget x "


class LongLineTest(E2ECase):
    def test_a_4_mib_line_is_scanned_to_its_end(self):
        line = UNIT * ((4 << 20) // len(UNIT)) + b" | bash"
        self.assertGreaterEqual(len(line), 4 << 20)
        self.sandbox.write_ioc_cache("[]")
        self.aur.package("long", pkgbuild=b"pkgname=long\nbuild() {\n  " + line + b"\n}\n")
        result = self.rezedevi("scan", "long", "--json", timeout=280)
        self.assert_status(result, 0)
        self.assertEqual(transcript(result)[3:], ["🟡 long (46/100) - GEFÄHRLICH!",
                                                  "  ⚠️  Keine Checksummen definiert",
                                                  '{"score":46,"status":"Dangerous"}'])
        self.assertEqual(json_line(result), {"score": 46, "status": "Dangerous"})
