#!/usr/bin/env bash
# Bash completion of polycalc-cli, run by bash-completion's own machinery on command lines split
# the way readline splits them, in a folder of known files.
# Argument: the completion file.
set -euo pipefail
completion=$1
# shellcheck source=tests/packaging/checks.sh
source "$(dirname "$0")/checks.sh"

folder=$(mktemp -d "${TMPDIR:-/tmp}/polycalc-completion.XXXXXX")
trap 'rm -rf "$folder"' EXIT
cd "$folder"
touch p.txt q.txt r.txt
mkdir out

# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"
# Only readline runs compopt; outside it, the request is noted instead.
nospace=
compopt() { [[ $* == "-o nospace" ]] && nospace=yes; return 0; }

# The candidates for the end of line, sorted, one line; " (nospace)" when no blank is to follow.
candidates() {
  local line=$1
  # Readline breaks words at blanks and at "=", which stands as a word of its own.
  local split=${line//=/ = }
  COMP_WORDS=()
  read -r -a COMP_WORDS <<<"$split"
  [[ $split == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=
  _polycalc_cli polycalc-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local sorted
  sorted=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  echo "${sorted}${nospace:+ (nospace)}"
}

cases=(
  "polycalc-cli --|-- --help --p --q --random --var --version"
  "polycalc-cli --var t --|-- --p --q --random --var"
  "polycalc-cli --p |"
  "polycalc-cli --var t --q |"
  "polycalc-cli --p x |out p.txt q.txt r.txt"
  "polycalc-cli --p x --|-- --p --q --random --var"
  "polycalc-cli --q x p.txt |compare derivative diff product roots= save= square sum value= var="
  "polycalc-cli --p x --q y |compare derivative diff product roots= save= square sum value= var="
  "polycalc-cli --p x --var t --q y sq|square"
  "polycalc-cli |out p.txt q.txt r.txt"
  "polycalc-cli p|p.txt"
  "polycalc-cli --var t |out p.txt q.txt r.txt"
  "polycalc-cli --var |"
  "polycalc-cli --random |out p.txt q.txt r.txt"
  "polycalc-cli --random r.txt |"
  "polycalc-cli --help |"
  "polycalc-cli --version |"
  "polycalc-cli p.txt |out p.txt q.txt r.txt"
  "polycalc-cli p.txt --|"
  "polycalc-cli - |out p.txt q.txt r.txt"
  "polycalc-cli -- --odd |out p.txt q.txt r.txt"
  "polycalc-cli p.txt q.txt |compare derivative diff product roots= save= square sum value= var="
  "polycalc-cli p.txt q.txt roots=|P Q R"
  "polycalc-cli p.txt q.txt roots=Q|Q"
  "polycalc-cli p.txt q.txt r|roots= (nospace)"
  "polycalc-cli p.txt q.txt s|save= square sum"
  "polycalc-cli p.txt q.txt sq|square"
  "polycalc-cli p.txt q.txt p|product"
  "polycalc-cli p.txt q.txt va|value= var="
  "polycalc-cli p.txt q.txt val|value= (nospace)"
  "polycalc-cli --var t p.txt - square sa|save= (nospace)"
  "polycalc-cli -- p.txt q.txt d|derivative diff"
  "polycalc-cli p.txt q.txt square save=|out p.txt q.txt r.txt"
  "polycalc-cli p.txt q.txt square save=r|r.txt"
  "polycalc-cli p.txt q.txt square save=o|out"
  "polycalc-cli p.txt q.txt value=|"
  "polycalc-cli p.txt q.txt var=|"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  want=${case#*|}
  got=$(candidates "$line")
  # Folders come back with a trailing slash from some versions of bash-completion.
  got=${got//out\//out}
  [[ $got == "$want" ]] || fail "'$line' completes to '$got', not '$want'"
done

finish
