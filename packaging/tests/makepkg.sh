#!/usr/bin/env bash
# Builds both Arch packages of packaging/arch with makepkg, the way an Arch
# user does (unprivileged, fakeroot for package()), from sources made of this
# tree, and inspects what came out:
#
#   * PKGBUILD, the release, from a tarball of the tree laid out as the
#     release tarball is, with its sum set as updpkgsums would; check() runs.
#   * PKGBUILD-git from a git repository of the tree, tagged v<version>, with
#     --nocheck: the tests have just run on the same sources, and running
#     them again would double the longest test of the suite.
#
# For each package: the file list, the libraries the binary needs against the
# declared dependencies, the version, the packaged manual page. For each
# build: makepkg's compiler flags reached the compiler (build type None), and
# the build without check() looked for no test package.
#
#   makepkg.sh SOURCE_ROOT
#
# Exit status 77 (skipped) when the machine cannot run makepkg unprivileged,
# and when one of its tools is not installed (under CI=true that is 1).
set -euo pipefail

. "$(dirname "$0")/needs.sh"
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

root=$(cd "${1:?usage: makepkg.sh SOURCE_ROOT}" && pwd)

# check() of the package runs the test suite once more; this test must not
# start another package build from in there.
[ -z "${REZEDEVI_INSIDE_MAKEPKG_TEST:-}" ] && [ -z "${pkgdir:-}" ] \
  || skip "already inside a makepkg build"

need makepkg pacman fakeroot bsdtar readelf gzip git sha256sum

# makepkg refuses to run as root; as root the build runs as nobody.
if [ "$(id -u)" -eq 0 ]; then
  need runuser
  getent passwd nobody >/dev/null || skip "running as root, and there is no user nobody"
  as_builder() { runuser -u nobody -- "$@"; }
else
  as_builder() { "$@"; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rezedevi-makepkg.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
mkdir -p "$work"/{tree,home,tmp,build,pkg,src,git}

# The copy holds what git would check out (tracked and new, not ignored) when
# the tree is a git checkout, so local build directories stay behind.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard \
     | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
     | tar --null -T - -cf -) | tar -xf - -C "$work/tree"
else
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/tree"
fi
recipes="$work/tree/packaging/arch"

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
# The sources are made locally; nothing is downloaded.
DLAGENTS=()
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

# A clean environment: nothing of the caller's build (CXXFLAGS, sanitizer
# options, compiler choice, git configuration) may leak into the package
# build. PATH keeps the directories the builder may enter (root's own, such
# as /root/.cargo/bin, are closed to nobody, and a search through them fails
# with EACCES, not ENOENT). Every source is in SRCDEST already, makepkg has no
# download agent, and git may use local repositories only.
builder_path=
IFS=: read -ra path_dirs <<<"$PATH"
for d in "${path_dirs[@]}"; do
  [ -n "$d" ] && as_builder test -x "$d" && builder_path+=${builder_path:+:}$d
done
offline=(GIT_ALLOW_PROTOCOL=file GIT_CONFIG_NOSYSTEM=1)
builder_env=(env -i PATH="$builder_path" HOME="$work/home" TMPDIR="$work/tmp" LANG=C.UTF-8
  MAKEPKG_CONF="$work/makepkg.conf" BUILDDIR="$work/build" PKGDEST="$work/pkg"
  SRCDEST="$work/src" SRCPKGDEST="$work/src" LOGDEST="$work/build"
  PACMAN="$pacman_cmd" REZEDEVI_INSIDE_MAKEPKG_TEST=1 "${offline[@]}")
git_env=(env -i PATH="$builder_path" HOME="$work/home" "${offline[@]}"
  GIT_AUTHOR_NAME=packaging GIT_AUTHOR_EMAIL=packaging@rezedevi.invalid
  GIT_COMMITTER_NAME=packaging GIT_COMMITTER_EMAIL=packaging@rezedevi.invalid)

srcinfo_of() {
  (cd "$recipes" && as_builder "${builder_env[@]}" makepkg --printsrcinfo -p "$1") \
    || fail "makepkg --printsrcinfo -p $1 failed"
}
field() { sed -n "s/^\t$1 = //p" <<<"$2"; }

[ "$(id -u)" -eq 0 ] && chown -R nobody "$work"
release_info=$(srcinfo_of PKGBUILD)
pkgver=$(field pkgver "$release_info")
pkgrel=$(field pkgrel "$release_info")
[ -n "$pkgver" ] && [ -n "$pkgrel" ] || fail ".SRCINFO names no pkgver/pkgrel:"$'\n'"$release_info"

# The release's sources: the tree as one directory <name>-<version>, which is
# how the release tarball unpacks, under the file name its source entry gives.
release_source=$(field source "$release_info")
tarball=${release_source%%::*}
tar -C "$work/tree" --transform "s|^\.|rezedevi-$pkgver|" -czf "$work/src/$tarball" .
sum=$(sha256sum "$work/src/$tarball" | cut -d' ' -f1)
sed -i "s/^sha256sums=.*/sha256sums=('$sum')/" "$recipes/PKGBUILD"
grep -q "$sum" "$recipes/PKGBUILD" || fail "could not set the sum in the one-line sha256sums of PKGBUILD"

# The -git variant's sources: a repository of the same tree, tagged as the
# release would be, as a mirror where makepkg keeps its clones; its origin is
# the address the PKGBUILD names, so makepkg takes it for its own clone.
git_info=$(srcinfo_of PKGBUILD-git)
git_source=$(field source "$git_info")
mirror=$work/src/${git_source%%::*}
cp -a "$work/tree/." "$work/git"
[ "$(id -u)" -eq 0 ] && chown -R nobody "$work"
as_git() { as_builder "${git_env[@]}" git -C "$work/git" "$@"; }
{
  as_git init -q && as_git add -A && as_git commit -q -m "rezedevi $pkgver" && as_git tag "v$pkgver" \
    && as_git clone -q --mirror . "$mirror" \
    && as_git -C "$mirror" config remote.origin.url "${git_source#*::git+}"
} || fail "could not make the git repository for PKGBUILD-git"
commit=$(as_git rev-parse --short=7 HEAD)

# Niced: the build takes every core, and the other tests of the same ctest
# run should not wait for it.
build_package() {
  local recipe=$1; shift
  local start=$SECONDS
  (cd "$recipes" && as_builder "${builder_env[@]}" nice -n 10 \
     makepkg -p "$recipe" --nodeps --noconfirm --noprogressbar "$@") || fail "makepkg -p $recipe failed"
  printf 'makepkg: %s built in %d s\n' "$recipe" "$((SECONDS - start))"
}

# The files, exactly: a stray install rule (a test program, a header, a static
# library) would show up here.
check_files() {
  local package=$1 name=$2
  local expected_files=(
    /usr/bin/rezedevi
    /usr/bin/rezedevi-makepkg
    /usr/bin/rezedevi-review
    /usr/share/bash-completion/completions/rezedevi
    /usr/share/fish/vendor_completions.d/rezedevi.fish
    /usr/share/libalpm/hooks/rezedevi-check.sh
    /usr/share/libalpm/hooks/rezedevi-pre-install.hook
    "/usr/share/licenses/$name/LICENSE"
    /usr/share/man/man1/rezedevi.1.gz
    /usr/share/zsh/site-functions/_rezedevi
  )
  local actual expected
  actual=$(pacman -Qlpq "$package" | grep -v '/$' | sort)
  # rezedevi-makepkg is the wrapper under its second name.
  [ "$(bsdtar -xOf "$package" .MTREE | gzip -dc | grep -c '^\./usr/bin/rezedevi-makepkg .*type=link.*link=rezedevi-review')" -eq 1 ] \
    || fail "$name: /usr/bin/rezedevi-makepkg is no link to rezedevi-review"
  expected=$(printf '%s\n' "${expected_files[@]}" | sort)
  [ "$actual" = "$expected" ] \
    || fail "$name: files differ from the expected list:"$'\n'"$(diff <(echo "$expected") <(echo "$actual"))"
}

provider_of() {
  case $1 in
    libc.so.*|libm.so.*|ld-linux*.so.*|libpthread.so.*|libdl.so.*|librt.so.*) echo glibc ;;
    libstdc++.so.*|libgcc_s.so.*) echo gcc-libs ;;
    libcurl.so.*) echo curl ;;
    libarchive.so.*) echo libarchive ;;
    libfmt.so.*) echo fmt ;;
    libspdlog.so.*) echo spdlog ;;
    libtomlplusplus.so.*) echo tomlplusplus ;;
    *) return 1 ;;
  esac
}

# Every library the binary needs must come from a declared dependency, or the
# package breaks once its make dependencies are removed.
check_libraries() {
  local package=$1 extracted=$2 name=$3 declared soname provider
  declared=$(pacman -Qip "$package" | sed -n 's/^Depends On *: //p')
  while read -r soname; do
    provider=$(provider_of "$soname") \
      || fail "$name: the binary needs $soname: add its Arch package to depends and to this table"
    [[ " $declared " == *" $provider "* ]] \
      || fail "$name: the binary needs $soname from $provider, which depends does not name ($declared)"
  done < <(readelf -d "$extracted/usr/bin/rezedevi" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
}

check_manual() {
  local extracted=$1 name=$2 warnings
  gzip -dc "$extracted/usr/share/man/man1/rezedevi.1.gz" >"$work/rezedevi.1" \
    || fail "$name: the packaged manual page is no gzip file"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$work/rezedevi.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$name: the packaged manual page renders with warnings:"$'\n'"$warnings"
  fi
}

# NAME VERSION: the one package of that name and version, unpacked and checked.
inspect_package() {
  local name=$1 version=$2 packages package extracted program_version
  shopt -s nullglob
  packages=("$work/pkg/$name-$version"-*.pkg.tar.zst)
  shopt -u nullglob
  [ ${#packages[@]} -eq 1 ] || fail "expected one package $name-$version, found: $(ls "$work/pkg")"
  package=${packages[0]}
  check_files "$package" "$name"
  extracted="$work/extracted/$name"
  mkdir -p "$extracted"
  bsdtar -xf "$package" -C "$extracted"
  check_libraries "$package" "$extracted" "$name"
  program_version=$("$extracted/usr/bin/rezedevi" --version) || fail "$name: the packaged binary does not run"
  [ "$program_version" = "rezedevi $pkgver" ] \
    || fail "$name: the binary says '$program_version', the release is version $pkgver"
  check_manual "$extracted" "$name"
  printf 'ok: %s holds the expected files\n' "${package##*/}"
}

# Build type None: the compiler saw makepkg's flags and no build type's own
# (Release would add -O3 and -DNDEBUG).
check_flags() {
  local tree=$1 name=$2 commands=$1/compile_commands.json
  [ -f "$commands" ] || fail "$name: no compile_commands.json in $tree"
  for flag in -O2 -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS -flto=auto; do
    grep -q -- "$flag" "$commands" || fail "$name: makepkg's $flag did not reach the compiler"
  done
  ! grep -Eq -- '-O3|-DNDEBUG' "$commands" || fail "$name: a CMake build type's flags reached the compiler"
}

build_package PKGBUILD
inspect_package rezedevi "$pkgver-$pkgrel"
release_tree=$work/build/rezedevi/src/build
check_flags "$release_tree" rezedevi
# check() added the tests to build()'s tree; the program was linked once.
links=$(awk '$4 == "src/rezedevi"' "$release_tree/.ninja_log" | wc -l)
[ "$links" -eq 1 ] || fail "rezedevi: check() built the program again ($links links)"

build_package PKGBUILD-git --nocheck --holdver
inspect_package rezedevi-git "$pkgver.r0.g$commit-1"
git_tree=$work/build/rezedevi-git/src/build
check_flags "$git_tree" rezedevi-git
# Without check(), the configuration looked for none of the test packages.
grep -q '^REZEDEVI_BUILD_TESTS:BOOL=OFF$' "$git_tree/CMakeCache.txt" \
  || fail "rezedevi-git: build() configured the tests"
! grep -Eiq '^(GTest|httplib|CPP_HTTPLIB|REZEDEVI_PYTHON3)[A-Z_]*:' "$git_tree/CMakeCache.txt" \
  || fail "rezedevi-git: build() looked for a test package:"$'\n'"$(grep -Ei '^(GTest|httplib|CPP_HTTPLIB|REZEDEVI_PYTHON3)' "$git_tree/CMakeCache.txt")"
