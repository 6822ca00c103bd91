#!/usr/bin/env bash
# Checks a shell's completion file: its syntax, then what it offers for each
# command line of one table, through the shell's real completion machinery
# (bash: the completion function with COMP_WORDS as readline splits them;
# zsh: compinit and a keyboard Tab on a pseudo-terminal; fish: complete -C).
#
#   completions.sh bash|zsh|fish COMPLETIONS_DIR
#
# Exit status 77 (skipped) when the shell is not installed; under CI=true 1.
set -euo pipefail

shell=${1:?usage: completions.sh bash|zsh|fish COMPLETIONS_DIR}
dir=$(cd "${2:?usage: completions.sh bash|zsh|fish COMPLETIONS_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/needs.sh"

need "$shell"

case $shell in
  bash) file=$dir/rezedevi.bash; bash -n "$file" ;;
  zsh) file=$dir/_rezedevi; zsh -n "$file" ;;
  fish) file=$dir/rezedevi.fish; fish -n "$file" ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/rezedevi-completions.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

# The package sources: a pacman that knows three foreign packages and one
# hostile line, and a whitelist with a hostile entry. Neither may be run as
# code, nor offered.
mkdir -p "$work/bin" "$work/home" "$work/cache/rezedevi/rezedevi" "$work/pkgs"
cat >"$work/bin/pacman" <<EOF
#!/bin/sh
[ "\$*" = "-Qmq" ] || exit 1
printf '%s\n' foo-git bar-bin '\$(touch $work/pwned)' 'two words' foo-bin
EOF
chmod +x "$work/bin/pacman"
printf '[\n  "mine",\n  "$(touch %s/pwned)",\n  "other", "x y"\n]' "$work" \
  >"$work/cache/rezedevi/rezedevi/whitelist.json"
export PATH="$work/bin:$PATH" HOME="$work/home" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"

# A command line (what stands left of the cursor) and the words offered for
# it. Where the word at the cursor does not begin with "-", options are left
# out of the comparison: shells differ in whether they offer them there.
# Every command's options come from the table of the command line.
commands=
cases=()
while read -r command options; do
  case $command in ''|'#'*) continue ;; esac
  if [ "$command" = rezedevi ]; then
    cases+=("rezedevi -|$options")
  else
    commands+=" $command"
    [ -z "$options" ] || cases+=("rezedevi $command -|$options")
  fi
done <"$here/command-line.txt"
cases+=(
  "rezedevi |$commands"
  "rezedevi sc|scan scan-all"
  "rezedevi check-ioc --list |all atomicarch"
  "rezedevi check-ioc -l at|atomicarch"
  "rezedevi check-ioc --list=a|all atomicarch"
  "rezedevi scan |bar-bin foo-bin foo-git"
  "rezedevi scan foo|foo-bin foo-git"
  "rezedevi scan -v |bar-bin foo-bin foo-git"
  "rezedevi scan --json foo-g|foo-git"
  "rezedevi scan foo-git |bar-bin foo-bin foo-git"
  "rezedevi scan --format |human json sarif"
  "rezedevi scan-all --format |human json"
  "rezedevi check-ioc --format=j|json"
  "rezedevi scan --format json |bar-bin foo-bin foo-git"
  "rezedevi scan --fail-on |warning suspicious dangerous"
  "rezedevi scan-all --fail-on d|dangerous"
  "rezedevi scan --fail-on=s|suspicious"
  "rezedevi scan --fail-on dangerous |bar-bin foo-bin foo-git"
  "rezedevi scan --dir pk|pkgs"
  "rezedevi scan --dir pkgs |bar-bin foo-bin foo-git"
  "rezedevi scan --dir pkgs foo-git |"
  "rezedevi allow |bar-bin foo-bin foo-git"
  "rezedevi history |bar-bin foo-bin foo-git"
  "rezedevi history foo-git |"
  "rezedevi diff f|foo-bin foo-git"
  "rezedevi diff foo-git |"
  "rezedevi scan-all --no-history |"
  "rezedevi deny |mine other"
  "rezedevi deny o|other"
  "rezedevi help |$commands"
  "rezedevi help scan |"
  "rezedevi scan-all |"
  "rezedevi config |"
  "rezedevi check-ioc |"
)
lines=("${cases[@]%%|*}")

# Prints, for each line, "<line>" and then the offered words, one a line.
offered_bash() {
  # shellcheck disable=SC1090
  source "$file"
  local line
  for line in "${lines[@]}"; do
    # Readline's word splitting: blanks separate words, and "=" (which is in
    # COMP_WORDBREAKS) is a word of its own.
    local spaced=${line//=/ = }
    read -ra COMP_WORDS <<<"$spaced"
    [[ $line == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    _rezedevi
    printf '<%s>\n' "$line"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
  done
}

offered_zsh() {
  timeout 60 zsh -f "$here/zsh-complete.zsh" "$dir" "$work/zsh" "${lines[@]}"
}

offered_fish() {
  # Sourced, not autoloaded: without a configuration fish loads no completion
  # files by itself, so nothing installed on the machine can interfere.
  local script='source $argv[1]
for line in $argv[2..-1]
  echo "<$line>"
  complete -C"$line" | string replace -r "\t.*" ""
end
true'
  timeout 60 fish --no-config -c "$script" "$file" "${lines[@]}" \
    | sed -E 's/^--(list|fail-on|format)=//'
}

# Directories are offered from here (--dir pk); shells differ in whether
# they show a directory with its final "/", which the comparison drops.
cd "$work"
actual=$("offered_$shell") || { echo "FAIL: $shell did not complete the lines" >&2; exit 1; }

failures=0
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  expected=$(tr ' ' '\n' <<<"${entry#*|}" | sed '/^$/d' | sort)
  got=$(awk -v want="<$line>" '$0 == want {on = 1; next} /^<.*>$/ {on = 0} on' <<<"$actual" | sed 's|/$||' | sort -u)
  current=${line##*[ =]}
  if [[ $current != -* ]]; then
    got=$(grep -v '^-' <<<"$got" || true)
  fi
  if [[ "$got" != "$expected" ]]; then
    printf 'FAIL: %s: "%s"\n  expected: %s\n  offered:  %s\n' "$shell" "$line" \
      "$(echo $expected)" "$(echo $got)" >&2
    failures=$((failures + 1))
  fi
done
if [ -e "$work/pwned" ]; then
  echo "FAIL: $shell ran a package name as a command" >&2
  failures=$((failures + 1))
fi
((failures == 0)) || exit 1
echo "ok: $shell offers the expected words for ${#cases[@]} command lines"
