#!/usr/bin/env bash
# Compares the program's own help with the command-line table that the manual
# page and the completions are checked against: the same commands, and for
# each command the same options. A command line changed without its
# documentation fails here.
#
#   help-matches.sh BINARY
#
# Exit status 77 (skipped) while the program's help lists no commands.
set -euo pipefail

binary=${1:?usage: help-matches.sh BINARY}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/needs.sh"

top=$("$binary" --help 2>&1) || true
grep -qE '^Befehle:' <<<"$top" || skip "'rezedevi --help' lists no commands yet"

# The commands of the help's "Befehle" section; the options of a help's
# "Optionen" section: its first column, which ends where two blanks begin
# the description ("-l, --list LIST" giving -l and --list).
commands_of() { awk '/^Befehle:/ {on = 1; next} /^[^ ]/ {on = 0} on && NF {print $1}'; }
options_of() {
  awk '/^Optionen:/ {on = 1; next} /^[^ ]/ {on = 0} on && NF {sub(/^  /, ""); sub(/  .*/, ""); print}' \
    | tr ', ' '\n\n' | grep '^-' | sort
}
words() { tr ' ' '\n' | sed '/^$/d' | sort; }

failures=0
mismatch() {
  printf 'FAIL: %s\n  the table says: %s\n  the help says:  %s\n' "$1" "$(echo $2)" "$(echo $3)" >&2
  failures=$((failures + 1))
}

table_commands=
while read -r command options; do
  case $command in ''|'#'*) continue ;; esac
  if [ "$command" = rezedevi ]; then
    help=$top
  else
    table_commands+=" $command"
    # How the help command itself is offered is the parser's affair.
    [ "$command" = help ] && continue
    help=$("$binary" "$command" --help 2>&1) || { mismatch "'$command --help' fails" "$options" "$help"; continue; }
  fi
  expected=$(words <<<"$options")
  actual=$(options_of <<<"$help")
  [ "$expected" = "$actual" ] || mismatch "options of $command" "$expected" "$actual"
done <"$here/command-line.txt"

# A parser may list its help command or not; every other command must match.
expected=$(words <<<"$table_commands" | grep -vx help)
actual=$(commands_of <<<"$top" | grep -vx help | sort)
[ "$expected" = "$actual" ] || mismatch "commands" "$expected" "$actual"

((failures == 0)) || exit 1
echo "ok: the program's help declares the documented command line"
