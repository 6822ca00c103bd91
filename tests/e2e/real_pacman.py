"""Debian's pacman 6 (libalpm 13) for real transactions in the world.

Its state is throwaway: database, cache, log, gpg directory and an empty
extra hook directory, all named in a pacman.conf of the case's own, with
signatures off and no repository. The root stays "/": libalpm runs a hook's
Exec chrooted into any other root, so a throwaway root would need bash,
pacman, the scanner and /dev/tty inside it. In the mount namespace "/" is
throwaway where pacman writes: its hook directory and the files of the test
packages (world.PACKAGE_FILES) are tmpfs.

Test packages are written by hand with bsdtar, a .PKGINFO and one file
under PACKAGE_FILES/<name>/: all that `pacman -U` reads. (makepkg would need
a build user, which a namespace that maps only root does not have.)
Repositories are made with repo-add: a local one served from its directory
(file://), as AUR helpers keep what they build, or one whose server is out
of reach, with its database and packages already where pacman finds them,
so that -S needs no download.
"""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path
from typing import Optional

from world import PACKAGE_FILES

PROGRAM = Path("/usr/bin/pacman")
CONF_PROGRAM = Path("/usr/bin/pacman-conf")

PKGINFO = """\
pkgname = {name}
pkgbase = {name}
pkgver = {version}
pkgdesc = rezedevi end-to-end test package
url = https://example.org/{name}
builddate = 1700000000
packager = Unknown Packager
size = {size}
arch = any
license = MIT
"""


# What a real transaction needs, all from scripts/bootstrap.
PROGRAMS = (str(PROGRAM), str(CONF_PROGRAM), "bsdtar", "repo-add")


class RealPacman:
    def __init__(self, state_dir: Path, program_on_path: Path):
        """`program_on_path` becomes a `pacman` that uses this state, so the
        check script's -Qi and -Si (and the scanner's) ask the same database."""
        self.state_dir = state_dir
        for name in ("db", "cache", "gpg", "hooks", "build"):
            (state_dir / name).mkdir(parents=True)
        self.config = state_dir / "pacman.conf"
        self.log_file = state_dir / "pacman.log"
        self.config.write_text(
            "[options]\n"
            "Architecture = auto\n"
            "SigLevel = Never\n"
            f"DBPath = {state_dir / 'db'}/\n"
            f"CacheDir = {state_dir / 'cache'}/\n"
            f"LogFile = {self.log_file}\n"
            f"GPGDir = {state_dir / 'gpg'}/\n"
            # Beside the system hook directory (always read): an empty one
            # instead of the machine's /etc/pacman.d/hooks.
            f"HookDir = {state_dir / 'hooks'}/\n")
        for program, real in ((program_on_path, PROGRAM),
                              (program_on_path.parent / CONF_PROGRAM.name, CONF_PROGRAM)):
            program.write_text(f'#!/bin/sh\nexec {real} --config "{self.config}" "$@"\n')
            program.chmod(0o755)

    def package(self, name: str, version: str, files: Optional[dict[Path, tuple[bytes, int]]] = None) -> Path:
        """A package of one README under PACKAGE_FILES/<name>/, and `files`
        (an absolute path: content and mode)."""
        stage = self.state_dir / "build" / f"{name}-{version}"
        content = f"{name} {version}\n"
        self._stage(stage, PACKAGE_FILES / name / "README", content.encode(), 0o644)
        for path, (data, mode) in (files or {}).items():
            self._stage(stage, path, data, mode)
        (stage / ".PKGINFO").write_text(PKGINFO.format(name=name, version=version,
                                                       size=len(content)))
        archive = self.state_dir / f"{name}-{version}-any.pkg.tar.gz"
        subprocess.run(["bsdtar", "-czf", str(archive), "-C", str(stage), "--uid", "0",
                        "--gid", "0", ".PKGINFO", "usr"], check=True)
        return archive

    @staticmethod
    def _stage(stage: Path, path: Path, data: bytes, mode: int) -> None:
        target = stage / path.relative_to("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        target.chmod(mode)
        directory = target.parent
        while directory != stage:  # as on the machine: no "permissions differ"
            directory.chmod(0o755)
            directory = directory.parent

    def remove_command(self, name: str) -> list[str]:
        return [*self._transaction(), "-R", name]

    def owner(self, path: Path) -> Optional[str]:
        done = subprocess.run([str(PROGRAM), "--config", str(self.config), "-Qqo", "--", str(path)],
                              capture_output=True, text=True, env={"LC_ALL": "C"})
        return done.stdout.strip() if done.returncode == 0 else None

    def repository(self, name: str, archives: list[Path], server: Optional[str] = None) -> None:
        """A repository `name` holding `archives`: local (file://) without
        `server`, else with that server and nothing left to download."""
        directory = self.state_dir / "repositories" / name
        directory.mkdir(parents=True)
        for archive in archives:
            shutil.copy(archive, directory)
        database = directory / f"{name}.db.tar.gz"
        subprocess.run(["repo-add", "-q", str(database), *(str(directory / a.name) for a in archives)],
                       check=True, capture_output=True)
        with open(self.config, "a") as config:
            config.write(f"[{name}]\nServer = {server or f'file://{directory}'}\n")
        (self.state_dir / "db" / "sync").mkdir(exist_ok=True)
        shutil.copy(database, self.state_dir / "db" / "sync" / f"{name}.db")
        if server:
            for archive in archives:
                shutil.copy(archive, self.state_dir / "cache")

    def install_command(self, archive: Path) -> list[str]:
        return [*self._transaction(), "-U", str(archive)]

    def sync_command(self, name: str) -> list[str]:
        return [*self._transaction(), "-S", name]

    def _transaction(self) -> list[str]:
        return [str(PROGRAM), "--config", str(self.config), "--root", "/", "--noconfirm",
                "--noprogressbar", "--color", "never"]

    def installed_version(self, name: str) -> Optional[str]:
        done = subprocess.run([str(PROGRAM), "--config", str(self.config), "-Q", name],
                              capture_output=True, text=True, env={"LC_ALL": "C"})
        return done.stdout.split()[1] if done.returncode == 0 else None

    def log(self) -> str:
        return self.log_file.read_text() if self.log_file.exists() else ""


def package_file(name: str) -> Path:
    return PACKAGE_FILES / name / "README"

