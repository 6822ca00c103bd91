"""The world itself, proven with curl (libcurl, as the binary uses it), bash
and the fake pacman, so that the cases of the binary can rely on it."""

from __future__ import annotations

import errno
import json
import os
import socket
import tarfile
from pathlib import Path

import services as svc
import world as w
from case import E2ECase

# curl's exit statuses for the faults.
COULDNT_CONNECT, HTTP_ERROR, PARTIAL_FILE, TIMED_OUT = 7, 22, 18, 28
UNSUPPORTED_PROTOCOL, EMPTY_REPLY, UNKNOWN_CA = 1, 52, 60


class WorldCase(E2ECase):
    def curl(self, url: str, *options: str, timeout: float = 30) -> w.Result:
        # -g: the brackets of arg[] are part of the address, not a glob.
        return w.run(["curl", "-sS", "-g", "-D", "-", *options, url],
                     self.sandbox.environment(), timeout=timeout)

    def url(self, role: str, path: str = "") -> str:
        return f"https://{self.world.hosts[role]}{path}"


class NetworkTest(WorldCase):
    def test_endpoint_hosts_are_loopback_and_nothing_else_is_reachable(self):
        for host in self.world.hosts.values():
            addresses = {a[4][0] for a in socket.getaddrinfo(host, 443, socket.AF_INET)}
            self.assertEqual(addresses, {"127.0.0.1"}, host)
        with self.assertRaises(OSError) as raised:
            socket.create_connection(("192.0.2.1", 443), timeout=30)
        self.assertEqual(raised.exception.errno, errno.ENETUNREACH)

    def test_trust_store_of_libcurl_holds_only_the_test_ca(self):
        self.assertIsNotNone(self.world.ca_bundle)
        test_ca = self.world.ca_file.read_bytes()
        self.assertEqual(Path(self.world.ca_bundle).read_bytes(), test_ca)
        if self.world.ca_path:
            for entry in Path(self.world.ca_path).iterdir():
                self.assertEqual(entry.read_bytes(), test_ca, entry)
        self.assertNotIn("SSL_CERT_FILE", self.sandbox.env)
        self.assertNotIn("CURL_CA_BUNDLE", self.sandbox.env)

    def test_every_host_presents_a_verified_certificate(self):
        for role in ("aur", "gist", "blocklist", "advisories"):
            result = self.curl(self.url(role, "/probe"), "-o", "/dev/null",
                               "-w", "%{ssl_verify_result}")
            self.assertEqual(result.status, 0, result.describe())
            self.assertIn("HTTP/1.1 404 Not Found", result.stdout)
            self.assertTrue(result.stdout.endswith("0"))  # X509_V_OK
        self.assertEqual([r.host for r in self.services.requests()],
                         [self.world.hosts[r] for r in ("aur", "gist", "blocklist", "advisories")])


class ScriptedServicesTest(WorldCase):
    def test_aur_answers_info_and_the_snapshot_at_its_urlpath(self):
        self.aur.package("foo-git", pkgbuild="pkgname=foo-git\n", pkgbase="foo",
                         files={"foo.install": "post_install() { :; }\n"},
                         URL="https://example.org/foo", Maintainer=None)
        info = self.curl(self.url("aur", "/rpc/v5/info?arg[]=foo-git"))
        body = json.loads(info.stdout.split("\r\n\r\n", 1)[1])
        self.assertEqual(body["resultcount"], 1)
        record = body["results"][0]
        self.assertEqual((record["Name"], record["URLPath"], record["URL"]),
                         ("foo-git", "/cgit/aur.git/snapshot/foo.tar.gz", "https://example.org/foo"))
        self.assertNotIn("Maintainer", record)

        target = self.sandbox.root / "foo.tar.gz"
        snapshot = self.curl(self.url("aur", record["URLPath"]), "-o", str(target))
        self.assertEqual(snapshot.status, 0, snapshot.describe())
        with tarfile.open(target) as tar:
            self.assertEqual([(m.name, m.isdir()) for m in tar.getmembers()],
                             [("foo", True), ("foo/PKGBUILD", False), ("foo/foo.install", False)])
            self.assertEqual(tar.extractfile("foo/PKGBUILD").read(), b"pkgname=foo-git\n")
        unknown = self.curl(self.url("aur", "/rpc/v5/info?arg%5B%5D=nope"))
        self.assertIn('"resultcount": 0', unknown.stdout)

        recorded = self.services.requests(host=self.world.hosts["aur"])
        self.assertEqual([r.path for r in recorded],
                         ["/rpc/v5/info", "/cgit/aur.git/snapshot/foo.tar.gz", "/rpc/v5/info"])
        self.assertEqual(recorded[0].arg("arg[]"), "foo-git")
        self.assertEqual(recorded[2].arg("arg[]"), "nope")
        self.assertTrue(recorded[0].headers["user-agent"].startswith("curl/"))

    def test_feeds_answer_at_the_endpoint_addresses(self):
        feeds = {"gist": ("alpha\n", self.services.gist),
                 "blocklist": ("beta # remark\n", self.services.blocklist)}
        for role, (content, script) in feeds.items():
            self.assertTrue(self.curl(self.world.endpoints[role]).stdout.endswith("\r\n\r\n"))
            script(content)
            result = self.curl(self.world.endpoints[role])
            self.assertTrue(result.stdout.endswith("\r\n\r\n" + content), result.describe())
        self.assertEqual(len(self.services.requests()), 4)

    def test_records_and_routes_start_empty_in_every_case(self):
        self.assertEqual(self.services.requests(), [])
        self.assertEqual(self.services.tls_failures(), [])
        self.curl(self.world.endpoints["gist"])
        self.assertEqual(len(self.services.requests()), 1)


class FaultTest(WorldCase):
    """Each fault the binary's cases use, shown with curl."""

    def test_refused_connection(self):
        self.world.refuse("gist")
        result = self.curl(self.world.endpoints["gist"])
        self.assertEqual(result.status, COULDNT_CONNECT, result.describe())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((self.world.hosts["gist"], 443), timeout=30)
        # Only that host: the AUR still answers.
        self.assertEqual(self.curl(self.url("aur", "/rpc/v5/info?arg[]=x")).status, 0)

    def test_status_codes_come_with_their_reason_phrase(self):
        for code, phrase in ((404, "Not Found"), (500, "Internal Server Error"),
                             (429, "Too Many Requests")):
            with self.subTest(code=code):
                self.services.gist(svc.status(code))
                result = self.curl(self.world.endpoints["gist"], "-f")
                self.assertEqual(result.status, HTTP_ERROR)
                self.assertTrue(result.stdout.startswith(f"HTTP/1.1 {code} {phrase}\r\n"))

    def test_stall_before_the_reply_and_within_the_body(self):
        for label, reply in (("no reply", svc.stall()), ("half a body", svc.stall(100))):
            with self.subTest(label):
                self.services.blocklist(reply)
                result = self.curl(self.world.endpoints["blocklist"], "--max-time", "0.5")
                self.assertEqual(result.status, TIMED_OUT, result.describe())
                self.assertLess(result.seconds, 5)

    def test_redirect_to_http_is_recorded_only_when_followed(self):
        plain = self.world.endpoints["gist"].replace("https:", "http:", 1)
        self.services.gist(svc.redirect(plain))
        self.services.reply_at(plain, svc.text("followed\n"))
        followed = self.curl(self.world.endpoints["gist"], "-L")
        self.assertTrue(followed.stdout.endswith("followed\n"), followed.describe())
        self.assertEqual(len(self.services.requests(scheme="http")), 1)

        self.world.reset()
        self.services.gist(svc.redirect(plain))
        refused = self.curl(self.world.endpoints["gist"], "-L", "--proto-redir", "=https")
        self.assertEqual(refused.status, UNSUPPORTED_PROTOCOL, refused.describe())
        self.assertEqual(self.services.requests(scheme="http"), [])

    def test_certificate_from_an_unknown_ca(self):
        self.world.untrusted_certificate("gist")
        result = self.curl(self.world.endpoints["gist"])
        self.assertEqual(result.status, UNKNOWN_CA, result.describe())
        self.assertEqual(self.services.requests(), [])
        self.assertEqual([name for name, _ in self.services.tls_failures(expected=1)],
                         [self.world.hosts["gist"]])
        # The same server passes with the other CA: only the issuer differs.
        trusting = self.curl(self.world.endpoints["gist"], "--cacert", str(self.world.rogue_ca_file))
        self.assertEqual(trusting.status, 0, trusting.describe())
        self.assertEqual(self.curl(self.url("aur", "/x")).status, 0)

    def test_truncated_and_dropped_replies(self):
        self.services.blocklist(svc.truncated(b"a\nb\nc\n" * 100, sent=50))
        truncated = self.curl(self.world.endpoints["blocklist"], "-o", "/dev/null")
        self.assertEqual(truncated.status, PARTIAL_FILE, truncated.describe())
        self.services.blocklist(svc.dropped())
        self.assertEqual(self.curl(self.world.endpoints["blocklist"]).status, EMPTY_REPLY)

    def test_bodies_arrive_byte_for_byte(self):
        target = self.sandbox.root / "body"
        bodies = {"invalid UTF-8": svc.INVALID_UTF8,
                  "10 MiB": svc.sized_pkgbuild(10 * 1024 * 1024),
                  "4 MiB line": svc.one_line_pkgbuild(4 * 1024 * 1024),
                  "undecodable JSON": b'{"resultcount": 1, "results": [',
                  }
        for label, body in bodies.items():
            with self.subTest(label):
                self.aur.pkgbuild("big", svc.text(body))
                result = self.curl(self.url("aur", "/cgit/aur.git/snapshot/big.tar.gz"),
                                   "-o", str(target))
                self.assertEqual(result.status, 0, result.describe())
                self.assertEqual(target.read_bytes(), body)
        self.assertEqual(len(svc.sized_pkgbuild(10 * 1024 * 1024)), 10 * 1024 * 1024)
        self.assertEqual(max(len(l) for l in svc.one_line_pkgbuild(4 * 1024 * 1024).split(b"\n")),
                         4 * 1024 * 1024)


class FakePacmanTest(WorldCase):
    def run_pacman(self, *args: str) -> w.Result:
        return w.run(["pacman", *args], self.sandbox.environment())

    def test_unscripted_calls_answer_like_pacman_on_an_empty_system(self):
        listing = self.run_pacman("-Qm")
        self.assertEqual((listing.status, listing.stdout), (1, ""))
        for op in ("-Qi", "-Si"):
            missing = self.run_pacman(op, "--", "foo")
            self.assertEqual((missing.status, missing.stderr),
                             (1, "error: package 'foo' was not found\n"))

    def test_scripted_replies_and_the_record_of_calls(self):
        self.pacman.foreign([("foo", "1.0-1"), ("bar", "2.3-2")])
        self.pacman.installed("foo", version="1.0-1")
        self.pacman.in_repository("bash")
        self.pacman.answer("Qi", "broken", stdout="partial\n", stderr="boom\n", status=3)

        self.assertEqual(self.run_pacman("-Qm").stdout, "foo 1.0-1\nbar 2.3-2\n")
        foo = self.run_pacman("-Qi", "foo")
        self.assertEqual(foo.status, 0)
        self.assertIn("Name            : foo\nVersion         : 1.0-1\n", foo.stdout)
        self.assertIn("Packager        : Unknown Packager\n", foo.stdout)
        self.assertEqual(self.run_pacman("-Si", "--", "bash").status, 0)
        broken = self.run_pacman("-Qi", "--", "broken")
        self.assertEqual((broken.status, broken.stdout, broken.stderr), (3, "partial\n", "boom\n"))
        self.assertEqual(self.pacman.calls(),
                         [["-Qm"], ["-Qi", "foo"], ["-Si", "--", "bash"], ["-Qi", "--", "broken"]])


class ProgramsInTheWorldTest(WorldCase):
    # Shaped like the hook's check script: names on standard input, the
    # answer from the terminal, repository packages skipped through pacman.
    ASKING_SCRIPT = """#!/bin/bash
while read -r p; do
    if pacman -Si "$p" >/dev/null 2>&1; then continue; fi
    echo "Möchtest du die Installation abbrechen? ($p)"
    a=""
    read -r a 2>/dev/null </dev/tty
    echo "$p:$a"
done
"""

    def test_a_hook_script_gets_names_on_standard_input_and_answers_from_the_terminal(self):
        script = w.HOOKS_DIR / "rezedevi-check.sh"
        script.write_text(self.ASKING_SCRIPT)
        script.chmod(0o755)
        self.pacman.in_repository("bash")
        asked = "Möchtest du die Installation abbrechen?"
        answered = self.run_check_script(["first", "bash", "second"], answers=("j", "nein"))
        self.assertEqual(answered.status, 0, answered.describe())
        self.assertEqual(answered.stdout, f"{asked} (first)\nfirst:j\n{asked} (second)\nsecond:nein\n")
        self.assertIn("j\n", answered.terminal)  # echoed, as a terminal does

        unanswered = self.run_check_script(["first"])
        self.assertEqual(unanswered.stdout, f"{asked} (first)\nfirst:\n")
        self.assertEqual([c[:1] for c in self.pacman.calls()], [["-Si"]] * 4)

    def test_standard_output_on_the_terminal(self):
        result = w.run_in_terminal(["bash", "-c", "[ -t 1 ] && echo terminal; [ -t 0 ] || echo pipe"],
                                   self.sandbox.environment(), stdout_on_terminal=True)
        self.assertEqual(result.stdout, "terminal\npipe\n", result.describe())

    def test_binary_at_usr_bin_and_an_empty_hook_directory(self):
        installed = w.INSTALLED_BINARY
        self.assertTrue(os.access(installed, os.X_OK))
        self.assertTrue(installed.samefile(self.world.binary))
        self.assertEqual(list(w.HOOKS_DIR.iterdir()), [])
        (w.HOOKS_DIR / "left-over.hook").write_text("x")
        self.world.reset()
        self.assertEqual(list(w.HOOKS_DIR.iterdir()), [])
        mounts = Path("/proc/self/mounts").read_text().splitlines()
        self.assertTrue(any(f" {w.HOOKS_DIR} tmpfs " in m for m in mounts))

    def test_leak_reports_of_the_sanitizers_reach_the_harness(self):
        if self.world.leak_checking_unavailable:
            self.skipTest(self.world.leak_checking_unavailable)
        result = w.run([str(self.world.leak_probe)], self.sandbox.environment())
        self.assertEqual(result.status, w.SANITIZER_STATUS, result.describe())
        self.assertIn("ERROR: LeakSanitizer: detected memory leaks", result.stderr)
        self.assertIsNotNone(result.sanitizer_report())
