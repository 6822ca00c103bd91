"""The hermetic world the binary runs in, set up inside fresh mount and
network namespaces (run.py enters them):

- a tmpfs holds everything the world makes (certificates and keys included);
- `lo` is the only network; the endpoint hosts resolve to 127.0.0.1 through
  a hosts file and an nsswitch.conf that asks only that file;
- the trust store libcurl uses (its CA bundle and its CA directory) holds
  only a throwaway test CA made at start with openssl;
- /usr is an overlay, so /usr/bin/rezedevi (the built binary, bind-mounted),
  /usr/bin/rezedevi-review and rezedevi-makepkg (the wrapper of the source
  tree), a tmpfs at /usr/share/libalpm/hooks and one for the files of test
  packages exist without touching the machine;
- fake services (services.py) answer on 127.0.0.1:443 and :80.

Per test a Sandbox gives fresh HOME and XDG directories and a PATH whose
first entry holds the fake pacman. The binary runs with a clean environment,
with standard input, a pseudo-terminal, or both.
"""

from __future__ import annotations

import os
import re
import select
import shutil
import signal
import ssl
import subprocess
import termios
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional
from urllib.parse import urlsplit

import schema
import services as svc
from fake_pacman import FakePacman

HOOKS_DIR = Path("/usr/share/libalpm/hooks")
INSTALLED_BINARY = Path("/usr/bin/rezedevi")
# The wrapper AUR helpers call before a build, under both its names, from
# the source tree (as cmake --install puts it beside the binary).
INSTALLED_REVIEW = (Path("/usr/bin/rezedevi-review"), Path("/usr/bin/rezedevi-makepkg"))
# Where the test packages of a real pacman transaction put their files.
PACKAGE_FILES = Path("/usr/share/rezedevi-e2e-packages")

# A sanitizer report must never pass for one of the program's own statuses
# (1 is "error"), so reports end the run with a status the program never uses.
SANITIZER_STATUS = 86
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                     "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer",
                     "LeakSanitizer has encountered a fatal error")

ENDPOINT_ROLES = {"AUR_BASE_URL": "aur", "GIST_FEED_URL": "gist",
                  "BLOCKLIST_FEED_URL": "blocklist", "ADVISORIES_URL": "advisories"}

# Where libcurl and OpenSSL look for trusted CAs besides the build's own
# settings (asked from curl-config); each present one is covered.
EXTRA_CA_FILES = ("/etc/ssl/cert.pem", "/usr/lib/ssl/cert.pem")


def read_endpoints(source_dir: Path, overrides: dict[str, str]) -> dict[str, str]:
    """Role → address, from the built-in defaults and any packager override."""
    text = (source_dir / "src" / "platform" / "endpoints.cpp").read_text()
    found = dict(re.findall(r'#define REZEDEVI_(\w+)\s*\\?\s*"([^"]+)"', text))
    found.update(overrides)
    return {role: found[name] for name, role in ENDPOINT_ROLES.items()}


def command(*argv: str) -> str:
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def mount(*args: str) -> None:
    command("mount", *args)


# -- results --------------------------------------------------------------

ANSI = re.compile(r"\x1b\[[0-9;]*m")
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?Z\s+"
                      r"(TRACE|DEBUG|INFO|WARN|ERROR) (rezedevi(?:::\w+)*): (.*)$")


@dataclass
class Line:
    text: str  # without escape sequences
    raw: str
    level: Optional[str] = None  # set for log lines
    target: Optional[str] = None
    message: Optional[str] = None

    @property
    def is_log(self) -> bool:
        return self.level is not None


def parse_line(raw: str) -> Line:
    plain = ANSI.sub("", raw)
    match = LOG_LINE.match(plain)
    return Line(plain, raw, *match.groups()) if match else Line(plain, raw)


@dataclass
class Result:
    argv: list[str]
    status: int  # negative: killed by that signal
    stdout_bytes: bytes
    stderr_bytes: bytes
    seconds: float
    terminal_bytes: bytes = b""  # what the program wrote to its terminal
    timed_out: bool = False

    @property
    def stdout(self) -> str:
        return self.stdout_bytes.decode("utf-8", "replace")

    @property
    def stderr(self) -> str:
        return self.stderr_bytes.decode("utf-8", "replace")

    @property
    def terminal(self) -> str:
        return self.terminal_bytes.decode("utf-8", "replace")

    def lines(self, terminal: bool = False) -> list[Line]:
        """Standard output (or the terminal) line by line, log lines parsed."""
        raw_lines = (self.terminal if terminal else self.stdout).split("\n")
        if raw_lines[-1] == "":
            raw_lines.pop()
        return [parse_line(raw) for raw in raw_lines]

    def logs(self) -> list[tuple[str, str, str]]:
        return [(l.level, l.target, l.message) for l in self.lines() if l.is_log]

    def console(self) -> list[str]:
        return [l.text for l in self.lines() if not l.is_log]

    def sanitizer_report(self) -> Optional[str]:
        if self.status == SANITIZER_STATUS or any(m in self.stderr for m in SANITIZER_MARKERS):
            return self.stderr
        return None

    def describe(self) -> str:
        return (f"$ {' '.join(self.argv)}\nstatus {self.status}"
                f"{' (timed out)' if self.timed_out else ''}\n"
                f"--- stdout\n{self.stdout}--- stderr\n{self.stderr}"
                + (f"--- terminal\n{self.terminal}" if self.terminal_bytes else ""))


# -- per-test sandbox -------------------------------------------------------

class Sandbox:
    """Fresh per-user directories, a fake pacman and a clean environment."""

    def __init__(self, root: Path, base_env: dict[str, str]):
        self.root = root
        self.home = root / "home"
        self.xdg_config = root / "xdg" / "config"
        self.xdg_cache = root / "xdg" / "cache"
        self.xdg_data = root / "xdg" / "data"
        self.xdg_state = root / "xdg" / "state"
        for d in (self.home, self.xdg_config, self.xdg_cache, self.xdg_data, self.xdg_state):
            d.mkdir(parents=True)
        self.bin = root / "bin"
        self.pacman = FakePacman(root / "pacman", self.bin / "pacman")
        self.env = {
            **base_env,
            "PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.xdg_config),
            "XDG_CACHE_HOME": str(self.xdg_cache),
            "XDG_DATA_HOME": str(self.xdg_data),
            "XDG_STATE_HOME": str(self.xdg_state),
        }

    @property
    def config_file(self) -> Path:
        return self.xdg_config / "rezedevi" / "config.toml"

    @property
    def ioc_cache_dir(self) -> Path:
        return self.xdg_cache / "rezedevi" / "rezedevi"

    def write_ioc_cache(self, content: str, age_seconds: float = 0) -> Path:
        """An iocs.json last written `age_seconds` ago (3600 and more: stale)."""
        path = self.ioc_cache_dir / "iocs.json"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content)
        when = time.time() - age_seconds
        os.utime(path, (when, when))
        return path

    @property
    def history_file(self) -> Path:
        return self.xdg_state / "rezedevi" / "history.sqlite3"

    def written_files(self) -> list[Path]:
        """Every file the program left in the per-user directories."""
        roots = (self.home, self.xdg_config, self.xdg_cache, self.xdg_data, self.xdg_state)
        return sorted(p for r in roots for p in r.rglob("*") if not p.is_dir())

    def environment(self, changes: Optional[dict[str, Optional[str]]] = None) -> dict[str, str]:
        env = dict(self.env)
        for name, value in (changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env


# -- the world ---------------------------------------------------------------

class World:
    def __init__(self, binary: Path, source_dir: Path, root: Path,
                 leak_probe: Optional[Path] = None,
                 endpoint_overrides: Optional[dict[str, str]] = None,
                 system_trust: bool = False):
        """`system_trust`: the trust store holds the machine's certificates
        besides the test CA, as a user's does (for benchmarks); otherwise
        the test CA alone."""
        self.binary = binary
        self.system_trust = system_trust
        self.source_dir = source_dir
        self.root = root
        self.leak_probe = leak_probe
        self.endpoints = read_endpoints(source_dir, endpoint_overrides or {})
        self.hosts = {role: urlsplit(url).hostname for role, url in self.endpoints.items()}
        self.leak_checking_unavailable: Optional[str] = None
        self.schemas = schema.Schemas(source_dir)
        self._refused: set[str] = set()
        self._untrusted: set[str] = set()
        self._sandboxes = 0
        self._probes: dict[tuple, Result] = {}

    # -- set-up ------------------------------------------------------------

    def start(self) -> None:
        mount("--make-rprivate", "/")
        mount("-t", "tmpfs", "-o", "mode=0755", "rezedevi-e2e", str(self.root))
        command("ip", "link", "set", "lo", "up")
        self._make_certificates()
        self._install_usr()  # first: the overlay would hide mounts below /usr
        self._install_trust_store()
        self._install_name_resolution()
        self._probe_leak_checking()
        self.services = svc.Services(self.endpoints, self._server_context(self.cert_dir / "server"),
                                     self._context_for)
        self.services.start()

    def stop(self) -> None:
        self.services.stop()

    def _openssl_ca(self, name: str, subject: str) -> Path:
        base = self.cert_dir / name
        command("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                "-subj", f"/CN={subject}", "-keyout", f"{base}.key", "-out", f"{base}.pem",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        return Path(f"{base}.pem")

    def _openssl_leaf(self, name: str, ca: str) -> None:
        base, ca_base = self.cert_dir / name, self.cert_dir / ca
        names = ",".join(f"DNS:{host}" for host in sorted(set(self.hosts.values())))
        extensions = self.cert_dir / f"{name}.ext"
        extensions.write_text(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\n"
                              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        command("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-subj", f"/CN={self.hosts['aur']}",
                "-keyout", f"{base}.key", "-out", f"{base}.csr")
        command("openssl", "x509", "-req", "-in", f"{base}.csr", "-CA", f"{ca_base}.pem",
                "-CAkey", f"{ca_base}.key", "-set_serial", str(int.from_bytes(os.urandom(8), "big")),
                "-days", "2", "-extfile", str(extensions), "-out", f"{base}.pem")

    def _make_certificates(self) -> None:
        self.cert_dir = self.root / "certs"
        self.cert_dir.mkdir(mode=0o700)
        self.ca_file = self._openssl_ca("test-ca", "rezedevi e2e test CA")
        self._openssl_leaf("server", "test-ca")
        # The same names, signed by a CA nobody trusts: "certificate from an unknown CA".
        self.rogue_ca_file = self._openssl_ca("rogue-ca", "rezedevi e2e unknown CA")
        self._openssl_leaf("rogue", "rogue-ca")

    def _install_trust_store(self) -> None:
        """The test CA (with the machine's certificates, for `system_trust`),
        over the CA file and the CA directory of the libcurl build and the
        usual OpenSSL defaults."""
        store = self.root / "ssl-certs"
        store.mkdir()
        bundle = store / "ca-certificates.crt"
        self.ca_bundle, self.ca_path = libcurl_trust_store()
        certificates = [self.ca_file.read_bytes()]
        if self.system_trust:
            certificates[:0] = copy_system_certificates(self.ca_path or "/etc/ssl/certs", store)
        bundle.write_bytes(b"".join(certificates))
        shutil.copyfile(self.ca_file, store / "rezedevi-e2e-test-ca.pem")
        # The directory form needs hash links (rehash warns of, and skips, the
        # bundle and the test CA's second copy).
        command("openssl", "rehash", str(store))
        for directory in {self.ca_path, "/etc/ssl/certs"} - {None}:
            if Path(directory).is_dir():
                mount("--bind", str(store), directory)
        for file in filter(None, [self.ca_bundle, *EXTRA_CA_FILES]):
            if Path(file).exists() and Path(file).resolve() != bundle.resolve():
                mount("--bind", str(bundle), str(Path(file).resolve()))

    def _install_name_resolution(self) -> None:
        self.hosts_file = self.root / "hosts"
        self._write_hosts()
        mount("--bind", str(self.hosts_file), "/etc/hosts")
        nsswitch = Path("/etc/nsswitch.conf")
        if nsswitch.exists():
            # Only the hosts file: a resolver daemon reached over a Unix
            # socket would otherwise answer with the real addresses.
            ours = self.root / "nsswitch.conf"
            lines = [l for l in nsswitch.read_text().splitlines() if not l.startswith("hosts:")]
            ours.write_text("\n".join(lines + ["hosts: files", ""]))
            mount("--bind", str(ours), str(nsswitch))

    def _write_hosts(self) -> None:
        lines = ["127.0.0.1 localhost", "::1 localhost"]
        for host in sorted(set(self.hosts.values())):
            # Nothing listens on 127.0.0.2, so a refused host gets a TCP reset.
            lines.append(f"{'127.0.0.2' if host in self._refused else '127.0.0.1'} {host}")
        # In place: the bind mount holds this inode.
        with open(self.hosts_file, "a+") as f:
            f.seek(0)
            f.truncate()
            f.write("\n".join(lines) + "\n")

    def _install_usr(self) -> None:
        upper, work = self.root / "usr-upper", self.root / "usr-work"
        work.mkdir()
        # The two mount points are made in the upper layer before mounting:
        # a mapped root may not write through the overlay into directories
        # of the machine's real root.
        files = (INSTALLED_BINARY, *INSTALLED_REVIEW)
        for path in (HOOKS_DIR, PACKAGE_FILES, *files):
            ours = upper / path.relative_to("/usr")
            ours.parent.mkdir(parents=True, exist_ok=True)
            ours.touch() if path in files else ours.mkdir()
        mount("-t", "overlay", "overlay", "-o",
              f"lowerdir=/usr,upperdir={upper},workdir={work}", "/usr")
        mount("-t", "tmpfs", "-o", "mode=0755", "rezedevi-e2e-hooks", str(HOOKS_DIR))
        mount("-t", "tmpfs", "-o", "mode=0755", "rezedevi-e2e-packages", str(PACKAGE_FILES))
        mount("--bind", str(self.binary), str(INSTALLED_BINARY))
        for program in INSTALLED_REVIEW:
            mount("--bind", str(self.source_dir / "review" / "rezedevi-review"), str(program))

    def _probe_leak_checking(self) -> None:
        """LeakSanitizer stops the process's threads with ptrace; where the
        namespace forbids that it cannot work, and leak checks are switched
        off rather than failing every run (the world self-test reports it)."""
        self.sanitizer_env = sanitizer_environment(detect_leaks=True)
        if self.leak_probe is None:
            self.leak_checking_unavailable = "the tests are not a sanitizer build"
            return
        probe = run([str(self.leak_probe)], self.sanitizer_env, timeout=60)
        if "LeakSanitizer has encountered a fatal error" in probe.stderr:
            self.leak_checking_unavailable = ("LeakSanitizer cannot run in this namespace: "
                                              + probe.stderr.strip().splitlines()[-1])
            self.sanitizer_env = sanitizer_environment(detect_leaks=False)

    def _server_context(self, base: Path) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(f"{base}.pem", f"{base}.key")
        return context

    def _context_for(self, server_name: str) -> Optional[ssl.SSLContext]:
        if server_name in self._untrusted:
            if not hasattr(self, "_rogue_context"):
                self._rogue_context = self._server_context(self.cert_dir / "rogue")
            return self._rogue_context
        return None

    # -- per test ----------------------------------------------------------

    def reset(self) -> None:
        self._refused.clear()
        self._untrusted.clear()
        self._write_hosts()
        self.services.reset()
        self.restore_scanner()
        for directory in (HOOKS_DIR, PACKAGE_FILES):
            for entry in directory.iterdir():
                shutil.rmtree(entry) if entry.is_dir() and not entry.is_symlink() else entry.unlink()

    def sandbox(self) -> Sandbox:
        self._sandboxes += 1
        return Sandbox(self.root / "cases" / str(self._sandboxes), self.base_environment())

    def base_environment(self) -> dict[str, str]:
        return {"LANG": "C.UTF-8", "TZ": "UTC", **self.sanitizer_env}

    def host(self, role_or_host: str) -> str:
        return self.hosts.get(role_or_host, role_or_host)

    def refuse(self, role_or_host: str) -> None:
        """Connections to this host are refused (until the next test)."""
        self._refused.add(self.host(role_or_host))
        self._write_hosts()

    def untrusted_certificate(self, role_or_host: str) -> None:
        """This host presents a certificate from a CA outside the trust store."""
        self._untrusted.add(self.host(role_or_host))

    def install_scanner(self, program: Path) -> None:
        """`program` at /usr/bin/rezedevi in place of the built binary, until
        `restore_scanner` (the next reset at the latest)."""
        mount("--bind", str(program), str(INSTALLED_BINARY))

    def restore_scanner(self) -> None:
        # Each stand-in is one bind mount over the built binary's.
        while not INSTALLED_BINARY.samefile(self.binary):
            command("umount", str(INSTALLED_BINARY))

    def probe(self, *args: str) -> Result:
        """The binary's answer to a harmless command line, run once per world."""
        if args not in self._probes:
            self._probes[args] = run([str(self.binary), *args], self.sandbox().env, timeout=60)
        return self._probes[args]


HASH_LINK = re.compile(r"^[0-9a-f]{8}\.r?\d+$")


def copy_system_certificates(directory: str, store: Path) -> list[bytes]:
    """Each certificate file of the machine's CA directory, copied into
    `store`; their contents, for the bundle."""
    contents = []
    for entry in sorted(Path(directory).iterdir()):
        if HASH_LINK.match(entry.name) or entry.suffix not in (".pem", ".crt") or not entry.is_file():
            continue
        data = entry.read_bytes()
        if data.count(b"BEGIN CERTIFICATE") != 1:
            continue  # a bundle, not one certificate
        (store / entry.name).write_bytes(data)
        contents.append(data if data.endswith(b"\n") else data + b"\n")
    return contents


def libcurl_trust_store() -> tuple[Optional[str], Optional[str]]:
    """(CA file, CA directory) compiled into the system's libcurl."""
    configure = command("curl-config", "--configure")
    bundle = re.search(r"--with-ca-bundle=([^'\s]+)", configure)
    path = re.search(r"--with-ca-path=([^'\s]+)", configure)
    return (bundle.group(1) if bundle else None, path.group(1) if path else None)


def sanitizer_environment(detect_leaks: bool) -> dict[str, str]:
    common = f"halt_on_error=1:exitcode={SANITIZER_STATUS}"
    return {
        # abort_on_error=0: a report ends with SANITIZER_STATUS, not SIGABRT
        # and a core file; the stricter checks cost little at these sizes.
        "ASAN_OPTIONS": f"{common}:abort_on_error=0:detect_leaks={int(detect_leaks)}"
                        ":strict_string_checks=1:detect_stack_use_after_return=1"
                        ":check_initialization_order=1:disable_coredump=1",
        "UBSAN_OPTIONS": f"{common}:print_stacktrace=1",
    }


# -- running programs --------------------------------------------------------

def run(argv: list[str], env: dict[str, str], stdin: bytes = b"",
        timeout: float = 60) -> Result:
    """Run to completion with pipes on all three streams and no terminal."""
    start = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    timed_out = False
    try:
        out, err = process.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        kill_group(process.pid)
        out, err = process.communicate()
    return Result(argv, process.returncode, out, err, time.monotonic() - start,
                  timed_out=timed_out)


def run_concurrently(argvs: list[list[str]], env: dict[str, str],
                     timeout: float = 120, stagger: float = 0) -> list[Result]:
    """Start every command before waiting for any, `stagger` seconds apart."""
    start = time.monotonic()
    processes = []
    for argv in argvs:
        if processes and stagger:
            time.sleep(stagger)
        processes.append(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          start_new_session=True))
    results = []
    for argv, process in zip(argvs, processes):
        left = max(1.0, timeout - (time.monotonic() - start))
        try:
            out, err = process.communicate(timeout=left)
            timed_out = False
        except subprocess.TimeoutExpired:
            kill_group(process.pid)
            out, err = process.communicate()
            timed_out = True
        results.append(Result(argv, process.returncode, out, err,
                              time.monotonic() - start, timed_out=timed_out))
    return results


def run_in_terminal(argv: list[str], env: dict[str, str], stdin: bytes = b"",
                    answers: tuple[str, ...] = (), prompt: Optional[str] = None,
                    stdout_on_terminal: bool = False, stderr_on_terminal: bool = False,
                    timeout: float = 60) -> Result:
    """Run with a pseudo-terminal as controlling terminal (/dev/tty) and
    standard input from `stdin`, as pacman runs a hook. Each time `prompt`
    appears in what the program shows (standard output or the terminal), the
    next answer is typed on the terminal; without a prompt all are typed at once.
    Standard output and standard error are pipes unless put on the terminal."""
    master, slave = os.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.ONLCR  # keep "\n" as the program wrote it
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    in_r, in_w = os.pipe()
    out_r, out_w = os.pipe()
    err_r, err_w = os.pipe()
    start = time.monotonic()
    # The first terminal a session leader opens becomes its controlling
    # terminal; posix_spawn calls setsid before the file actions.
    pid = os.posix_spawnp(argv[0], argv, env, setsid=True, file_actions=[
        (os.POSIX_SPAWN_OPEN, 3, os.ttyname(slave), os.O_RDWR, 0),
        (os.POSIX_SPAWN_CLOSE, 3),
        (os.POSIX_SPAWN_DUP2, in_r, 0),
        (os.POSIX_SPAWN_DUP2, slave if stdout_on_terminal else out_w, 1),
        (os.POSIX_SPAWN_DUP2, slave if stderr_on_terminal else err_w, 2),
    ])
    # The slave stays open here until the end, so the terminal lives on
    # while the program has no descriptor of it (before it opens /dev/tty).
    for fd in (in_r, out_w, err_w):
        os.close(fd)
    output = {out_r: bytearray(), err_r: bytearray(), master: bytearray()}
    shown = output[master] if stdout_on_terminal else output[out_r]
    pending = memoryview(stdin)
    if not pending:
        os.close(in_w)
    answers_left, typed, timed_out = list(answers), 0, False
    pipes = {out_r, err_r}
    while pipes:
        left = timeout - (time.monotonic() - start)
        if left <= 0:
            timed_out = True
            kill_group(pid)
            break
        readable, writable, _ = select.select([*pipes, master], [in_w] if pending else [], [],
                                              min(left, 0.5))
        if writable:
            try:
                pending = pending[os.write(in_w, pending[:65536]):]
            except BrokenPipeError:
                pending = pending[:0]
            if not pending:
                os.close(in_w)
        for fd in readable:
            data = os.read(fd, 65536)
            output[fd] += data
            if not data:
                pipes.discard(fd)
        while answers_left and (prompt is None or shown.count(prompt.encode()) > typed):
            os.write(master, answers_left.pop(0).encode() + b"\n")
            typed += 1
    if pending:
        os.close(in_w)
    _, wait_status = os.waitpid(pid, 0)
    while select.select([master], [], [], 0.05)[0]:
        data = os.read(master, 65536)
        if not data:
            break
        output[master] += data
    for fd in (master, slave, out_r, err_r):
        os.close(fd)
    return Result(argv, os.waitstatus_to_exitcode(wait_status), bytes(shown),
                  bytes(output[err_r]), time.monotonic() - start,
                  terminal_bytes=bytes(output[master]), timed_out=timed_out)


def kill_group(pid: int) -> None:
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
