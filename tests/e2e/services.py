"""Fake outside services of the end-to-end world.

One TLS server on 127.0.0.1:443 answers for every endpoint host (the host is
told apart by SNI and the Host header); a plain server on 127.0.0.1:80 only
records what reaches it, so a test can prove that a redirect to http: was
not followed. Every request is recorded, and so is every connection and
TLS handshake. Connections are kept alive, as real servers keep them, except
after a fault; a delay before every reply stands in for a network's round
trip. Replies are scripted per test:
a route maps (scheme, host, path) to a Reply or to a function of the Request.
Faults that live below HTTP (refused connection, certificate of an unknown CA)
are switched per host by the World, which owns the hosts file and the certificates.
"""

from __future__ import annotations

import gzip
import http.server
import io
import json
import socketserver
import tarfile
import ssl
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Union
from urllib.parse import parse_qs, quote, urlsplit

# How long a stalled reply waits at most when no test releases it.
STALL_LIMIT_SECONDS = 180


@dataclass
class Request:
    scheme: str
    host: str
    method: str
    target: str  # the request target exactly as sent
    path: str
    query: dict[str, list[str]]
    headers: dict[str, str]  # names in lower case

    def arg(self, name: str) -> Optional[str]:
        values = self.query.get(name)
        return values[0] if values else None


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    content_type: str = "text/plain; charset=utf-8"
    headers: dict[str, str] = field(default_factory=dict)
    # None: a complete reply. "drop": close without a byte. "stall": send the
    # head and `sent` bytes of the body (no head at all when `sent` is None),
    # then wait. "truncate": announce the whole body, send `sent` bytes, close.
    fault: Optional[str] = None
    sent: Optional[int] = None


Handler = Union[Reply, Callable[[Request], Reply]]


def text(body: Union[str, bytes], status: int = 200,
         content_type: str = "text/plain; charset=utf-8") -> Reply:
    data = body.encode() if isinstance(body, str) else body
    return Reply(status=status, body=data, content_type=content_type)


def json_reply(value, status: int = 200) -> Reply:
    return text(json.dumps(value), status, "application/json")


def status(code: int, body: str = "") -> Reply:
    return text(body, code)


def redirect(location: str, code: int = 302) -> Reply:
    return Reply(status=code, headers={"Location": location})


def stall(before_body_bytes: Optional[int] = None, body: bytes = b"x" * 4096) -> Reply:
    """No reply at all (None), or the head and a part of `body`, then silence."""
    return Reply(body=body, fault="stall", sent=before_body_bytes)


def truncated(body: bytes, sent: int) -> Reply:
    return Reply(body=body, fault="truncate", sent=sent)


def dropped() -> Reply:
    return Reply(fault="drop")


NOT_FOUND = status(404, "Not Found\n")


def as_handler(reply: Union[str, bytes, Handler]) -> Handler:
    return text(reply) if isinstance(reply, (str, bytes)) else reply


def sized_pkgbuild(size: int) -> bytes:
    """A plausible PKGBUILD of exactly `size` bytes, padded with comment lines."""
    head = (b"pkgname=big\npkgver=1.0\npkgrel=1\narch=('any')\nsource=()\n"
            b"package() {\n  true\n}\n")
    line = b"# " + b"x" * 77 + b"\n"
    body = head + line * ((size - len(head)) // len(line))
    return body + b"#" * (size - len(body))


def one_line_pkgbuild(length: int) -> bytes:
    """A PKGBUILD whose second line is `length` bytes long (a scanner must stay linear)."""
    line = b"_blob='" + b"a" * (length - 8) + b"'"
    return b"pkgname=long\n" + line + b"\npkgver=1.0\n"


INVALID_UTF8 = b"pkgname=latin\n# caf\xe9 \xff\xfe na\xefve \xc3(\n"

Files = dict[str, Union[str, bytes]]


def as_bytes(data: Union[str, bytes]) -> bytes:
    return data.encode() if isinstance(data, str) else data


def snapshot(pkgbase: str, pkgbuild: Union[str, bytes], files: Optional[Files] = None) -> bytes:
    """The AUR's git snapshot of `pkgbase`: a tar.gz with every file in the
    folder `pkgbase/`, the PKGBUILD first; `files` are the other files, by
    their path in the folder."""
    entries = {"PKGBUILD": pkgbuild, **(files or {})}
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        folder = tarfile.TarInfo(pkgbase)
        folder.type, folder.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(folder)
        for name, data in entries.items():
            content = as_bytes(data)
            info = tarfile.TarInfo(f"{pkgbase}/{name}")
            info.size, info.mode = len(content), 0o644
            tar.addfile(info, io.BytesIO(content))
    return gzip.compress(raw.getvalue(), compresslevel=1, mtime=0)


def snapshot_path(pkgbase: str) -> str:
    """The path of the snapshot, as the info record's URLPath gives it."""
    return f"/cgit/aur.git/snapshot/{quote(pkgbase, safe='')}.tar.gz"


class AurService:
    """The AUR web service: RPC v5 info replies and the packages' git
    snapshots at their URLPath."""

    def __init__(self, services: "Services", host: str):
        self._services = services
        self.host = host
        self.reset()

    def reset(self) -> None:
        self._info: dict[str, Handler] = {}
        self._services.route(self.host, "/rpc/v5/info", self._answer_info)

    def package(self, name: str, pkgbuild: Optional[Union[str, bytes, Handler]] = None,
                pkgbase: Optional[str] = None, files: Optional[Files] = None, **fields) -> dict:
        """A package the service knows; `fields` override or (with None) drop
        keys of its info record. Its snapshot holds `pkgbuild` and `files`
        (see pkgbuild()); without `pkgbuild` the snapshot address gives 404."""
        base = pkgbase or name
        record = info_record(name, base)
        for key, value in fields.items():
            if value is None:
                record.pop(key, None)
            else:
                record[key] = value
        self._info[name] = json_reply(rpc_envelope([record]))
        if pkgbuild is not None:
            self.pkgbuild(base, pkgbuild, files)
        return record

    def info(self, name: str, reply: Handler) -> None:
        """Answer the info query for `name` with anything: a fault, undecodable JSON..."""
        self._info[name] = reply

    def pkgbuild(self, pkgbase: str, body: Union[str, bytes, Handler],
                 files: Optional[Files] = None) -> None:
        """The snapshot of `pkgbase`: one that holds this PKGBUILD text (and
        `files`), or any reply (a fault, a body that is no tar.gz...)."""
        handler = (text(snapshot(pkgbase, body, files), content_type="application/x-gzip")
                   if isinstance(body, (str, bytes)) else body)
        self._services.route(self.host, snapshot_path(pkgbase), handler)

    def _answer_info(self, request: Request) -> Reply:
        names = request.query.get("arg[]") or request.query.get("arg") or [""]
        if len(names) == 1:
            return self._reply_for(names[0], request) or json_reply(rpc_envelope([]))
        # Several names, as the AUR answers them: the records of the names it
        # knows, in an order of its own (here: backwards). A scripted reply
        # that holds no records (a fault, another status, no JSON) answers
        # the whole query.
        results = []
        for name in names:
            reply = self._reply_for(name, request)
            if reply is None:
                continue
            records = _records_of(reply)
            if records is None:
                return reply
            results[:0] = reversed(records)
        return json_reply(rpc_envelope(results))

    def _reply_for(self, name: str, request: Request) -> Optional[Reply]:
        handler = self._info.get(name)
        if handler is None:
            return None
        return handler(request) if callable(handler) else handler


def _records_of(reply: Reply) -> Optional[list]:
    """The records of a complete info reply; [] for one that reports no
    result; None for anything else."""
    if reply.fault is not None or reply.status != 200:
        return None
    try:
        value = json.loads(reply.body)
    except ValueError:
        return None
    if not isinstance(value, dict) or not isinstance(value.get("results"), list):
        return None
    return value["results"] if value.get("resultcount") else []



def rpc_envelope(results: list) -> dict:
    return {"resultcount": len(results), "results": results, "type": "multiinfo", "version": 5}


def info_record(name: str, pkgbase: str) -> dict:
    """An info record in the current service's form (sorted keys)."""
    return {
        "Description": f"{name} test package",
        "FirstSubmitted": 1686001751,
        "ID": 1268608,
        "LastModified": 1714306278,
        "Maintainer": "tester",
        "Name": name,
        "NumVotes": 42,
        "OutOfDate": None,
        "PackageBase": pkgbase,
        "PackageBaseID": 194375,
        "Popularity": 1.5,
        "URL": f"https://github.com/tester/{pkgbase}",
        "URLPath": snapshot_path(pkgbase),
        "Version": "1.0.0-1",
    }


class Services:
    def __init__(self, endpoints: dict[str, str], context: ssl.SSLContext,
                 choose_context: Callable[[str], Optional[ssl.SSLContext]]):
        """`endpoints` maps a role ("aur", "gist", "blocklist", "advisories")
        to its address; `choose_context` gives another certificate context
        for a host name (SNI), or None."""
        self.endpoints = endpoints
        self.hosts = {role: urlsplit(url).hostname for role, url in endpoints.items()}
        self._lock = threading.Lock()
        self._context = context
        self._choose_context = choose_context
        self._release = threading.Event()
        self._routes: dict[tuple[str, str, str], Handler] = {}  # (scheme, host, path)
        self._requests: list[Request] = []
        self._tls_failures: list[tuple[str, str]] = []  # (SNI name, error)
        self._connections: list[str] = []  # scheme of each accepted connection
        self._handshakes: list[tuple[str, bool]] = []  # (SNI name, resumed)
        self.delay = 0.0  # seconds before each reply
        # Seconds before each TLS handshake: a benchmark's stand-in for the
        # round trips of TCP's and TLS's handshakes, which loopback has not.
        self.handshake_delay = 0.0
        self.aur = AurService(self, self.hosts["aur"])
        self._servers = []
        self._handshake = threading.local()
        context.sni_callback = self._on_sni

    # -- scripting ---------------------------------------------------------

    def route(self, host: str, path: str, handler: Handler, scheme: str = "https") -> None:
        with self._lock:
            self._routes[(scheme, host, path)] = handler

    def reply_at(self, url: str, handler: Handler) -> None:
        parts = urlsplit(url)
        self.route(parts.hostname, parts.path, handler, parts.scheme)

    def gist(self, reply: Union[str, bytes, Handler]) -> None:
        self.reply_at(self.endpoints["gist"], as_handler(reply))

    def blocklist(self, reply: Union[str, bytes, Handler]) -> None:
        self.reply_at(self.endpoints["blocklist"], as_handler(reply))

    def reset(self) -> None:
        """Forget the routes and records of the previous test and release its
        stalls. Both feeds then answer with an empty list."""
        with self._lock:
            self._release.set()
            self._release = threading.Event()
            self._routes.clear()
            self._requests.clear()
            self._tls_failures.clear()
            self._connections.clear()
            self._handshakes.clear()
            self.delay = 0.0
            self.handshake_delay = 0.0
        self.aur.reset()
        self.gist("")
        self.blocklist("")

    def forget_requests(self) -> None:
        """Forget what was asked and connected so far; the routes stay."""
        with self._lock:
            self._requests.clear()
            self._connections.clear()
            self._handshakes.clear()

    def release_stalls(self) -> None:
        with self._lock:
            self._release.set()

    def requests(self, host: Optional[str] = None, path: Optional[str] = None,
                 scheme: Optional[str] = None) -> list[Request]:
        with self._lock:
            return [r for r in self._requests
                    if (host is None or r.host == host) and (path is None or r.path == path)
                    and (scheme is None or r.scheme == scheme)]

    def tls_failures(self, expected: int = 0, timeout: float = 60) -> list[tuple[str, str]]:
        """(SNI name, error) of each failed handshake. The server notices a
        rejected certificate only after the client has gone, so this waits
        up to `timeout` for `expected` entries: returning as soon as they are
        there, it may be long enough for any loaded machine."""
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                if len(self._tls_failures) >= expected or time.monotonic() > deadline:
                    return list(self._tls_failures)
            time.sleep(0.01)

    def connections(self, scheme: Optional[str] = None) -> int:
        with self._lock:
            return sum(1 for s in self._connections if scheme is None or s == scheme)

    def handshakes(self, host: Optional[str] = None, resumed: Optional[bool] = None) -> int:
        """Completed TLS handshakes, for one SNI name or all; `resumed`
        counts only those that did (or did not) resume a TLS session."""
        with self._lock:
            return sum(1 for name, again in self._handshakes
                       if (host is None or name == host) and (resumed is None or again == resumed))

    # -- serving -----------------------------------------------------------

    def start(self) -> None:
        self._servers = [_Server(("127.0.0.1", 443), self, tls=True),
                         _Server(("127.0.0.1", 80), self, tls=False)]
        for server in self._servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop(self) -> None:
        self._release.set()
        for server in self._servers:
            server.shutdown()
            server.server_close()

    def _on_sni(self, sslobj, server_name, _context):
        self._handshake.server_name = server_name or ""
        other = self._choose_context(server_name or "")
        if other is not None:
            sslobj.context = other

    def _tls_wrap(self, sock):
        self._handshake.server_name = ""
        try:
            tls = self._context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as error:
            with self._lock:
                self._tls_failures.append((self._handshake.server_name, str(error)))
            raise
        with self._lock:
            self._handshakes.append((self._handshake.server_name, tls.session_reused))
        return tls

    def _accepted(self, scheme: str) -> None:
        with self._lock:
            self._connections.append(scheme)

    def _record(self, request: Request) -> tuple[Handler, threading.Event]:
        with self._lock:
            self._requests.append(request)
            handler = self._routes.get((request.scheme, request.host, request.path), NOT_FOUND)
            return handler, self._release


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    # socketserver's default of 5 drops the sixth of several connections
    # opened at once, which then waits a second for its SYN to be sent again.
    request_queue_size = 64

    def __init__(self, address, services: Services, tls: bool):
        self.services = services
        self.tls = tls
        super().__init__(address, _RequestHandler)

    def finish_request(self, request, client_address):
        self.services._accepted("https" if self.tls else "http")
        # The handshake runs here, in the connection's own thread, so a client
        # that rejects the certificate or stalls cannot hold up the others.
        if not self.tls:
            return super().finish_request(request, client_address)
        if self.services.handshake_delay:
            time.sleep(self.services.handshake_delay)
        try:
            tls = self.services._tls_wrap(request)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        pass  # clients that give up early (time limits, faults) are expected


class _RequestHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body are separate writes; with Nagle's algorithm every request
    # on a kept-alive connection would wait for a delayed ACK.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._serve()

    do_HEAD = do_POST = do_PUT = do_DELETE = do_GET

    def _serve(self):
        server: _Server = self.server
        parts = urlsplit(self.path)
        request = Request(
            scheme="https" if server.tls else "http",
            host=(self.headers.get("Host") or "").split(":")[0],
            method=self.command, target=self.path, path=parts.path,
            query=parse_qs(parts.query, keep_blank_values=True),
            headers={k.lower(): v for k, v in self.headers.items()})
        handler, release = server.services._record(request)
        reply = handler(request) if callable(handler) else handler
        if server.services.delay:
            time.sleep(server.services.delay)
        # A fault leaves the connection in no state for another request.
        self.close_connection = reply.fault is not None
        self._send(reply, release)

    def _send(self, reply: Reply, release: threading.Event):
        if reply.fault == "drop":
            return
        if reply.fault == "stall" and reply.sent is None:
            release.wait(STALL_LIMIT_SECONDS)
            return
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        for name, value in reply.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        if reply.fault in ("stall", "truncate"):
            self.wfile.write(reply.body[:reply.sent])
            self.wfile.flush()
            if reply.fault == "stall":
                release.wait(STALL_LIMIT_SECONDS)
            return
        self.wfile.write(reply.body)
