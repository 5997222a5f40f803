#!/usr/bin/env bash
# The man page and the bash completion the build writes against the program's own --help: every
# command, and every option each command's --help lists, is in both; the page renders without a
# groff warning and shows the installed module's place.
# Usage: help_pages_test.sh TARNU_INK MAN_PAGE COMPLETION
set -euo pipefail
exe=$1
page=$2
completion=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
warnings=$(MANWIDTH=120 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot render $page"
[[ -z $warnings ]] || fail "groff warns: $warnings"
text=$(MANWIDTH=400 man -l "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')
grep -q "lib/tarnu-ink/TarnuInk.so" <<<"$text" || fail "the page does not say where the module is"
grep -qF "from 16x16 to 8192x8192 pixels" <<<"$text" || fail "the page does not give the sizes --size takes"

common=$(sed -n '/^OPTIONS OF EVERY COMMAND/,/^[A-Z]/p' <<<"$text")
mapfile -t commands < <("$exe" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
((${#commands[@]} >= 9)) || fail "tarnu-ink --help lists only: ${commands[*]}"
for command in "${commands[@]}"; do
  [[ $command == farm ]] && command="farm slurm"
  grep -qF "tarnu-ink $command [options]" <<<"$text" || fail "no synopsis of $command"
  section=$(awk -v head="   $command" '$0 == head { on = 1; next } /^   [a-z]/ || /^[A-Z]/ { on = 0 } on' \
    <<<"$text")
  [[ -n $section ]] || fail "no section for $command"
  offered=$(grep -F "'$command') options=" "$completion") || fail "completion has no $command"
  mapfile -t options < <("$exe" $command --help | sed -nE 's/^  (-h,)?(--[a-z0-9-]+).*/\2/p')
  ((${#options[@]} > 1)) || fail "$command --help lists no options"
  for option in "${options[@]}"; do
    [[ $option == --help ]] && continue
    grep -qE "^ +$option( |$)" <<<"$section"$'\n'"$common" || fail "the page lacks $command $option"
    grep -qE "[' ]$option[' ]" <<<"$offered" || fail "completion lacks $command $option"
  done
done
top=$(grep -A1 'if ((cword == 1))' "$completion")
for command in "${commands[@]}"; do
  grep -qE "[' ]$command[' ]" <<<"$top" || fail "completion does not offer the command $command"
done
echo "man page and completion name every command and option of tarnu-ink --help"
