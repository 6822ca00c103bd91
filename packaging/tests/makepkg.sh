#!/usr/bin/env bash
# Builds the Arch package from a copy of this source tree with makepkg, the way
# an Arch user does (unprivileged, fakeroot for package(), check() included),
# and inspects what came out: the file list, the libraries the binary needs
# against the declared dependencies, the version, and the packaged manual page.
#
#   makepkg.sh SOURCE_ROOT
#
# Exit status 77 (skipped) when the machine cannot run makepkg unprivileged.
set -euo pipefail

skip() { printf 'SKIP: %s\n' "$*"; exit 77; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

root=$(cd "${1:?usage: makepkg.sh SOURCE_ROOT}" && pwd)

# check() of the package runs the test suite once more; this test must not
# start another package build from in there.
[ -z "${REZEDEVI_INSIDE_MAKEPKG_TEST:-}" ] && [ -z "${pkgdir:-}" ] \
  || skip "already inside a makepkg build"

for tool in makepkg pacman fakeroot bsdtar readelf gzip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# makepkg refuses to run as root; as root the build runs as nobody.
if [ "$(id -u)" -eq 0 ]; then
  command -v runuser >/dev/null || skip "running as root, and runuser is not installed"
  getent passwd nobody >/dev/null || skip "running as root, and there is no user nobody"
  as_builder() { runuser -u nobody -- "$@"; }
else
  as_builder() { "$@"; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rezedevi-makepkg.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work"/{tree,home,tmp,build,pkg,src}

# The copy holds what git would check out (tracked and new, not ignored) when
# the tree is a git checkout, so local build directories stay behind.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard \
     | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
     | tar --null -T - -cf -) | tar -xf - -C "$work/tree"
else
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/tree"
fi

# The flags of Arch's own makepkg.conf, so the build sees what an Arch user's
# sees (fortify, assertions in libstdc++, format-security as an error, LTO).
# Debian's makepkg.conf sets no compiler flags at all.
{
  [ -r /etc/makepkg.conf ] && printf 'source /etc/makepkg.conf\n'
  cat <<'EOF'
CFLAGS="-O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 -Wformat -Werror=format-security -fstack-clash-protection -fno-omit-frame-pointer"
if [[ $CARCH == x86_64 ]]; then
  CFLAGS="-march=x86-64 -mtune=generic $CFLAGS -fcf-protection -mno-omit-leaf-frame-pointer"
fi
CXXFLAGS="$CFLAGS -Wp,-D_GLIBCXX_ASSERTIONS"
LDFLAGS="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now"
LTOFLAGS="-flto=auto"
OPTIONS=(strip docs !libtool !staticlibs emptydirs zipman purge !debug lto)
BUILDENV=(!distcc !color !ccache check !sign)
PKGEXT='.pkg.tar.zst'
EOF
} >"$work/makepkg.conf"

# makepkg lists the installed packages in .BUILDINFO. Where pacman has no
# database (a Debian machine), it gets an empty one instead of an error.
pacman_cmd=pacman
if [ ! -d /var/lib/pacman/local ]; then
  mkdir -p "$work/db/local" "$work/bin"
  printf '#!/bin/sh\nexec pacman --dbpath "%s" "$@"\n' "$work/db" >"$work/bin/pacman"
  chmod +x "$work/bin/pacman"
  pacman_cmd=$work/bin/pacman
fi

[ "$(id -u)" -eq 0 ] && chown -R nobody "$work"

# A clean environment: nothing of the caller's build (CXXFLAGS, sanitizer
# options, compiler choice) may leak into the package build. PATH keeps the
# directories the builder may enter (root's own, such as /root/.cargo/bin, are
# closed to nobody, and a search through them fails with EACCES, not ENOENT).
builder_path=
IFS=: read -ra path_dirs <<<"$PATH"
for d in "${path_dirs[@]}"; do
  [ -n "$d" ] && as_builder test -x "$d" && builder_path+=${builder_path:+:}$d
done
builder_env=(env -i PATH="$builder_path" HOME="$work/home" TMPDIR="$work/tmp" LANG=C.UTF-8
  MAKEPKG_CONF="$work/makepkg.conf" BUILDDIR="$work/build" PKGDEST="$work/pkg"
  SRCDEST="$work/src" SRCPKGDEST="$work/src" LOGDEST="$work/build"
  PACMAN="$pacman_cmd" REZEDEVI_INSIDE_MAKEPKG_TEST=1)
recipe="$work/tree/packaging/arch"

srcinfo=$(cd "$recipe" && as_builder "${builder_env[@]}" makepkg --printsrcinfo) \
  || fail "makepkg --printsrcinfo failed"
pkgver=$(sed -n 's/^\tpkgver = //p' <<<"$srcinfo")
pkgrel=$(sed -n 's/^\tpkgrel = //p' <<<"$srcinfo")
[ -n "$pkgver" ] && [ -n "$pkgrel" ] || fail ".SRCINFO names no pkgver/pkgrel:"$'\n'"$srcinfo"

# Niced: the build takes every core, and the other tests of the same ctest
# run should not wait for it.
start=$SECONDS
(cd "$recipe" && as_builder "${builder_env[@]}" nice -n 10 \
   makepkg --nodeps --noconfirm --noprogressbar) || fail "makepkg failed"
printf 'makepkg: package built and checked in %d s\n' "$((SECONDS - start))"

shopt -s nullglob
packages=("$work/pkg"/rezedevi-"$pkgver-$pkgrel"-*.pkg.tar.zst)
shopt -u nullglob
[ ${#packages[@]} -eq 1 ] || fail "expected one package, found: $(ls "$work/pkg")"
package=${packages[0]}

# The files, exactly: a stray install rule (a test program, a header, a static
# library) would show up here.
expected_files=(
  /usr/bin/rezedevi
  /usr/share/bash-completion/completions/rezedevi
  /usr/share/fish/vendor_completions.d/rezedevi.fish
  /usr/share/licenses/rezedevi/LICENSE
  /usr/share/man/man1/rezedevi.1.gz
  /usr/share/zsh/site-functions/_rezedevi
)
actual=$(pacman -Qlpq "$package" | grep -v '/$' | sort)
expected=$(printf '%s\n' "${expected_files[@]}" | sort)
[ "$actual" = "$expected" ] \
  || fail "package files differ from the expected list:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"

extracted="$work/extracted"
mkdir -p "$extracted"
bsdtar -xf "$package" -C "$extracted"

# Every library the binary needs must come from a declared dependency, or the
# package breaks once its make dependencies are removed.
declared=$(pacman -Qip "$package" | sed -n 's/^Depends On *: //p')
provider_of() {
  case $1 in
    libc.so.*|libm.so.*|ld-linux*.so.*|libpthread.so.*|libdl.so.*|librt.so.*) echo glibc ;;
    libstdc++.so.*|libgcc_s.so.*) echo gcc-libs ;;
    libcurl.so.*) echo curl ;;
    libfmt.so.*) echo fmt ;;
    libspdlog.so.*) echo spdlog ;;
    libtomlplusplus.so.*) echo tomlplusplus ;;
    *) return 1 ;;
  esac
}
while read -r soname; do
  provider=$(provider_of "$soname") \
    || fail "the binary needs $soname: add its Arch package to depends and to this table"
  [[ " $declared " == *" $provider "* ]] \
    || fail "the binary needs $soname from $provider, which depends does not name ($declared)"
done < <(readelf -d "$extracted/usr/bin/rezedevi" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

version=$("$extracted/usr/bin/rezedevi" --version) || fail "the packaged binary does not run"
[ "$version" = "rezedevi $pkgver" ] \
  || fail "the binary says '$version', the package is version $pkgver"

gzip -dc "$extracted/usr/share/man/man1/rezedevi.1.gz" >"$work/rezedevi.1" \
  || fail "the packaged manual page is no gzip file"
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$work/rezedevi.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the packaged manual page renders with warnings:"$'\n'"$warnings"
fi

printf 'ok: %s holds %d files\n' "${package##*/}" "${#expected_files[@]}"
