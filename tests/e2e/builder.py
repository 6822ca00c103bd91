"""An unprivileged builder in the world, for Debian's real makepkg, which
refuses to run as root: the user nobody, with a home, per-user directories
and makepkg's directories of its own in the sandbox, and clones of packages
in an AUR helper's cache, as a helper leaves them just before a build.

The world is entered as the harness's user. Run as root, every user exists
in the namespace; in a user namespace that maps only root (the harness run
by another user), nobody cannot be switched to and the cases skip.
"""

from __future__ import annotations

import os
import pwd
import shutil
from pathlib import Path
from typing import Optional

import world as w

USER = "nobody"

# Debian's makepkg.conf with the settings of a quick, quiet build: nothing
# is stripped, compressed or signed, and nothing is downloaded.
MAKEPKG_CONF = """\
[ -r /etc/makepkg.conf ] && source /etc/makepkg.conf
BUILDENV=(!distcc !color !ccache !check !sign)
OPTIONS=(!strip !docs !libtool !staticlibs emptydirs !zipman !purge !debug !lto)
PKGEXT='.pkg.tar.gz'
DLAGENTS=()
"""


PROGRAMS = ("makepkg", "fakeroot", "runuser", "bsdtar", "pacman")


def unavailable() -> Optional[str]:
    """Why no build can run here although PROGRAMS are installed, or None."""
    try:
        uid = pwd.getpwnam(USER).pw_uid
    except KeyError:
        return f"there is no user {USER}"
    if os.geteuid() != 0 or not uid_is_mapped(uid):
        return f"{USER} does not exist in this namespace, and makepkg refuses to run as root"
    return None


def uid_is_mapped(uid: int) -> bool:
    for line in Path("/proc/self/uid_map").read_text().splitlines():
        inside, _, count = (int(field) for field in line.split())
        if inside <= uid < inside + count:
            return True
    return False


class Builder:
    def __init__(self, root: Path, base_env: dict[str, str]):
        self.root = root
        self.home = root / "home"
        self.packages_dir = root / "packages"
        self.markers = root / "markers"
        for directory in (self.home, root / "xdg" / "config", root / "xdg" / "cache", root / "xdg" / "data",
                          root / "build", root / "sources", root / "tmp", root / "db" / "local",
                          root / "bin", self.packages_dir, self.markers):
            directory.mkdir(parents=True)
        # makepkg lists the installed packages in .BUILDINFO: an empty database.
        pacman = root / "bin" / "pacman"
        pacman.write_text(f'#!/bin/sh\nexec /usr/bin/pacman --dbpath "{root / "db"}" "$@"\n')
        pacman.chmod(0o755)
        (root / "makepkg.conf").write_text(MAKEPKG_CONF)
        self.env = {
            **base_env,
            "PATH": "/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(root / "xdg" / "config"),
            "XDG_CACHE_HOME": str(root / "xdg" / "cache"),
            "XDG_DATA_HOME": str(root / "xdg" / "data"),
            "XDG_STATE_HOME": str(root / "xdg" / "state"),
            "TMPDIR": str(root / "tmp"),
            "MAKEPKG_CONF": str(root / "makepkg.conf"),
            "BUILDDIR": str(root / "build"),
            "PKGDEST": str(self.packages_dir),
            "SRCDEST": str(root / "sources"),
            "PACMAN": str(pacman),
            "MARKERS": str(self.markers),
        }
        self._own(root)

    def clone(self, helper: str, name: str, files: dict[str, str]) -> Path:
        """A package's directory in the helper's cache, named after it, as
        the helper cloned it from the AUR."""
        directory = self.home / ".cache" / helper / name
        directory.mkdir(parents=True)
        for file, text in files.items():
            (directory / file).write_text(text)
        self._own(self.home)
        return directory

    def run(self, argv: list[str], cwd: Path, env: Optional[dict[str, str]] = None,
            timeout: float = 120) -> w.Result:
        """`argv` as the builder, in `cwd`, with only the builder's
        environment (and `env`)."""
        variables = [f"{k}={v}" for k, v in {**self.env, **(env or {})}.items()]
        runuser = shutil.which("runuser") or "runuser"  # in an sbin directory
        result = w.run([runuser, "-u", USER, "--", "env", "-i", "-C", str(cwd), *variables, *argv],
                       self.env, timeout=timeout)
        result.argv = argv
        return result

    def built(self) -> list[str]:
        """The package files makepkg wrote."""
        return sorted(p.name for p in self.packages_dir.iterdir())

    def ran(self) -> list[str]:
        """The markers that PKGBUILDs left: code of theirs that ran."""
        return sorted(p.name for p in self.markers.iterdir())

    def _own(self, top: Path) -> None:
        user = pwd.getpwnam(USER)
        for directory, dirs, files in os.walk(top):
            for path in (directory, *(os.path.join(directory, f) for f in dirs + files)):
                os.lchown(path, user.pw_uid, user.pw_gid)
