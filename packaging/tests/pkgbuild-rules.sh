#!/usr/bin/env bash
# Checks both PKGBUILDs against the Arch package guidelines that namcap would
# hold them to (namcap is not packaged where these tests run), and against the
# rules this project adds: tests only in check(), the -git variant built as
# the release is.
#
#   pkgbuild-rules.sh RECIPE_DIR
#
# Each PKGBUILD is sourced in a subshell, as makepkg does; nothing is built.
set -euo pipefail

dir=$(cd "${1:?usage: pkgbuild-rules.sh RECIPE_DIR}" && pwd)
failures=0
fail() { printf 'FAIL: %s: %s\n' "$recipe" "$*" >&2; failures=$((failures + 1)); }

# The variables and functions of one PKGBUILD, as "name=value" lines (arrays
# joined by blanks) and "function:name" followed by its body from declare -f,
# for every function it defines.
describe() {
  (
    cd "$dir"
    set +eu
    unset -f $(declare -F | cut -d' ' -f3)
    # shellcheck disable=SC1090
    source "$1" >/dev/null
    for var in pkgname pkgver pkgdesc url; do printf '%s=%s\n' "$var" "${!var}"; done
    for var in arch license depends makedepends checkdepends provides conflicts source sha256sums; do
      declare -n array=$var
      printf '%s=%s\n' "$var" "${array[*]}"
    done
    for function in $(declare -F | cut -d' ' -f3); do
      printf 'function:%s\n%s\n' "$function" "$(declare -f "$function")"
    done
  )
}

value() { sed -n "s/^$1=//p" <<<"$description"; }
has() { [[ " $(value "$1") " == *" $2 "* ]]; }
body() { awk -v f="function:$1" '$0 == f {on = 1; next} /^function:/ {on = 0} on' <<<"$description"; }

# The test packages: only check() may need them, so that makepkg --nocheck
# needs the build dependencies alone.
test_packages=(cpp-httplib gtest python ripgrep)
# What makepkg offers a PKGBUILD for its messages; a PKGBUILD must not call it.
makepkg_functions='msg|msg2|plain|plainerr|warning|error'

check_common() {
  [[ $(value url) == https://* ]] || fail "url is missing or not https: '$(value url)'"
  [ -n "$(value license)" ] || fail "license is missing"
  [ -n "$(value arch)" ] || fail "arch is missing"
  [[ ,$(value pkgdesc), != *"${pkgname%-git}"* ]] || fail "pkgdesc repeats the package name"
  ! grep -n 'startdir' "$dir/$recipe" >/dev/null || fail "uses \$startdir: $(grep -n startdir "$dir/$recipe" | head -1)"
  local functions
  functions=$(sed -n '/^function:/!p' <<<"$description")
  if grep -Eq "(^|[;&|(]|then|do|else)[[:space:]]*($makepkg_functions)([[:space:]]|;|$)" <<<"$functions"; then
    fail "calls a makepkg function ($makepkg_functions)"
  fi
  grep -q -- '-DCMAKE_BUILD_TYPE=None' <<<"$(body build)" || fail "build() does not set CMAKE_BUILD_TYPE=None"
  if grep -Eq -- 'CMAKE_BUILD_TYPE=[^N]|CMAKE_C(XX)?_FLAGS|(^|[[:space:]])-O[0-3s]' <<<"$functions"; then
    fail "overrides makepkg's compiler flags"
  fi
  grep -q -- '-DREZEDEVI_BUILD_TESTS=OFF' <<<"$(body build)" || fail "build() does not leave the tests out"
  grep -q -- '-DREZEDEVI_BUILD_TESTS=ON' <<<"$(body check)" || fail "check() does not configure the tests"
  local package
  for package in "${test_packages[@]}"; do
    ! has makedepends "$package" || fail "$package is a make dependency; only check() needs it"
    has checkdepends "$package" || fail "$package is missing from checkdepends"
  done
  for package in curl jq libarchive openssl sqlite; do
    has depends "$package" || fail "$package is missing from depends"
  done
  # The hook is the package's own file, removed with it.
  grep -q 'usr/share/libalpm/hooks' <<<"$(body package)" || fail "package() does not install the pacman hook"
}

check_release() {
  [ -z "$(body pkgver)" ] || fail "a release has no pkgver()"
  [[ $(value source) =~ ^([^:]+::)?https:// ]] || fail "the source is not a download over https: $(value source)"
  [[ $(value sha256sums) =~ ^[0-9a-f]{64}$ ]] || fail "the source needs one sha256 sum, not '$(value sha256sums)'"
}

check_git() {
  [ -n "$(body pkgver)" ] || fail "a -git package needs pkgver()"
  has provides "${pkgname%-git}" || fail "provides does not name ${pkgname%-git}"
  has conflicts "${pkgname%-git}" || fail "conflicts does not name ${pkgname%-git}"
  has makedepends git || fail "git is missing from makedepends"
  [[ $(value source) == *::git+https://* ]] || fail "the source is no git repository: $(value source)"
  [ "$(value sha256sums)" = SKIP ] || fail "a git source has no fixed sum: SKIP, not '$(value sha256sums)'"
}

declare -A built_by
for recipe in PKGBUILD PKGBUILD-git; do
  [ -f "$dir/$recipe" ] || { fail "missing"; continue; }
  description=$(describe "$recipe")
  pkgname=$(value pkgname)
  check_common
  if [ "$recipe" = PKGBUILD-git ]; then
    [ "$pkgname" = rezedevi-git ] || fail "pkgname is '$pkgname', not rezedevi-git"
    check_git
  else
    [ "$pkgname" = rezedevi ] || fail "pkgname is '$pkgname', not rezedevi"
    check_release
  fi
  built_by[$recipe]=$(for f in build check package; do body "$f"; done)
done

# The two differ in where the sources come from, not in how they are built.
recipe=PKGBUILD-git
[ "${built_by[PKGBUILD]:-}" = "${built_by[PKGBUILD-git]:-}" ] \
  || fail "build(), check() or package() differ from PKGBUILD's:"$'\n'"$(diff \
       <(echo "${built_by[PKGBUILD]:-}") <(echo "${built_by[PKGBUILD-git]:-}"))"

((failures == 0)) || exit 1
echo "ok: PKGBUILD and PKGBUILD-git follow the package guidelines"
