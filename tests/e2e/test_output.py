"""Where the output goes: log lines and console lines share standard output
in the order they were produced, also when it is a file; the error report
alone goes to standard error."""

from __future__ import annotations

import re
import subprocess
import time

import services as svc
import world as w
from case import E2ECase
from expect import CLEAN_PKGBUILD, from_cache, retrieval, scanning, transcript, unreachable


class StreamsTest(E2ECase):
    def rezedevi_into_files(self, *args: str) -> w.Result:
        """Standard output and standard error redirected to regular files."""
        out_path, err_path = self.sandbox.root / "stdout", self.sandbox.root / "stderr"
        argv = [str(self.world.binary), *args]
        started = time.monotonic()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            status = subprocess.call(argv, env=self.sandbox.environment(),
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=60)
        result = w.Result(argv, status, out_path.read_bytes(), err_path.read_bytes(),
                          time.monotonic() - started)
        self.assert_clean_run(result)
        return result

    def test_one_stream_in_order_when_redirected_to_a_file(self):
        # The retrieval logs a failed feed between the lines of the scan.
        self.services.blocklist(svc.truncated(b"alpha\n" * 100, sent=50))
        broken_off = f"Antwort von {self.world.hosts['blocklist']} brach ab"
        self.aur.package("foo", pkgbuild=CLEAN_PKGBUILD.replace("sha256sums", "md5sums"))
        result = self.rezedevi_into_files("scan", "foo", "--json")
        self.assert_status(result, 0)
        self.assertEqual(result.stderr, "")
        self.assertEqual(transcript(result), [
            *scanning("foo"), *retrieval(blocklist=broken_off),
            "🟢 foo (90/100) - SICHER", "  ⚠️  Nur MD5-Checksummen (veraltet und unsicher)",
            *unreachable("Community Blocklist"), '{"score":90,"status":"Safe"}'])

    def test_the_error_report_goes_to_standard_error_alone(self):
        self.sandbox.write_ioc_cache("[]")
        self.world.refuse("aur")
        result = self.rezedevi_into_files("scan", "foo")
        self.assert_status(result, 1)
        self.assertEqual(transcript(result), [*scanning("foo"), *from_cache(0)])
        self.assertNotIn("Error", result.stdout)
        self.assertRegex(result.stderr,
                         rf"\AError: Keine Verbindung zu {re.escape(self.world.hosts['aur'])}\n"
                         r"\nCaused by:\n    Failed to connect [^\n]+\n\Z")
