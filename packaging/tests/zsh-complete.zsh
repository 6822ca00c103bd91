# Completes command lines in a real interactive zsh, as a keyboard Tab does,
# and prints for each "<line>" and then the words the completion offered.
#
#   zsh -f zsh-complete.zsh COMPLETIONS_DIR SCRATCH_PREFIX LINE...
#
# The shell runs on a pseudo-terminal (zsh/zpty). compadd is wrapped so that
# every word that would be offered for the typed prefix is written to a file;
# nothing is read back from the screen.
zmodload zsh/zpty || exit 1
compdir=$1 scratch=$2
shift 2

zpty shell zsh -f -i
# The prompt and the markers are written in two pieces, so that the echo of
# the typed command never matches what the commands print.
zpty -w shell "PS1='<''ready>'; fpath=($compdir \$fpath); autoload -Uz compinit; compinit -u -D; unsetopt autolist; setopt nobeep"
zpty -w shell 'compadd() {
  if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; return; fi
  local -a offered; builtin compadd -O offered "$@"
  (( $#offered )) && print -rl -- $offered >> $OFFERED
  builtin compadd "$@"
}'

integer n=0
for line in "$@"; do
  (( n++ ))
  zpty -w shell "OFFERED=$scratch.$n; : > \$OFFERED; print -r -- '<''go$n>'"
  # Type only once the line editor is waiting: typed ahead, the kill-line
  # character would be taken by the terminal, not by the editor.
  zpty -r -m shell ignored "*<go$n>*<ready>" || exit 1
  zpty -n -w shell "$line"$'\t\C-u'
  zpty -w shell "print -r -- '<''done>' >> \$OFFERED"
  # Polled until there: the bound only ends a completion that never comes.
  integer i
  for (( i = 0; i < 1200; i++ )); do
    [[ -f $scratch.$n ]] && grep -q '^<done>$' $scratch.$n && break
    sleep 0.05
  done
  (( i < 1200 )) || { print -u2 "no completion for: $line"; exit 1 }
  print -r -- "<$line>"
  grep -v '^<done>$' $scratch.$n
done
zpty -d shell
