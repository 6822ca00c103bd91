#!/usr/bin/env bash
# Checks the built manual page: man and groff render it without a warning, at
# the usual width and at a narrow one, and it describes every command and
# option of the command-line table, as the scdoc source marks them (bold).
#
#   manpage.sh PAGE SCDOC_SOURCE
#
# Exit status 77 (skipped) when man is not installed; under CI=true 1.
set -euo pipefail

page=${1:?usage: manpage.sh PAGE SCDOC_SOURCE}
source=${2:?usage: manpage.sh PAGE SCDOC_SOURCE}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/needs.sh"
need man

failures=0
for width in 80 60; do
  warnings=$(MANWIDTH=$width man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    printf 'FAIL: man warns at width %s:\n%s\n' "$width" "$warnings" >&2
    failures=$((failures + 1))
  fi
done
if command -v groff >/dev/null; then
  warnings=$(groff -ww -z -k -man -Tutf8 "$page" 2>&1)
  if [ -n "$warnings" ]; then
    printf 'FAIL: groff -ww warns:\n%s\n' "$warnings" >&2
    failures=$((failures + 1))
  fi
fi

while read -r command options; do
  case $command in ''|'#'*) continue ;; esac
  words=($options)
  [ "$command" = rezedevi ] || words=("$command" "${words[@]}")
  for word in "${words[@]}"; do
    if ! grep -qF -- "*$word*" "$source"; then
      echo "FAIL: the manual page does not describe $word (of $command)" >&2
      failures=$((failures + 1))
    fi
  done
done <"$here/command-line.txt"

((failures == 0)) || exit 1
echo "ok: the manual page renders cleanly and covers the command line"
