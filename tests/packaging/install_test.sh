#!/usr/bin/env bash
# The tree `cmake --install` makes under a temporary DESTDIR: every file at its place and nothing
# else, with its mode; the desktop entry, metainfo, icons, man pages and completion each valid
# for the tool that reads it, and naming one another as they must.
# Arguments: the build folder, the project's version, the list of files the tree must hold.
set -euo pipefail
build=$1 version=$2 expected=$3
# shellcheck source=tests/packaging/checks.sh
source "$(dirname "$0")/checks.sh"

root=$(mktemp -d "${TMPDIR:-/tmp}/polycalc-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

if ! difference=$(diff <(LC_ALL=C sort "$expected") <(files_under "$root")); then
  fail "the installed files differ from the list (< missing, > unexpected):"$'\n'"$difference"
fi
while read -r file; do
  [[ -e $root/$file ]] || continue
  mode=$(stat -c %a "$root/$file")
  case $file in
    usr/bin/*) want=755 ;;
    *) want=644 ;;
  esac
  [[ $mode == "$want" ]] || fail "$file has mode $mode, not $want"
done <"$expected"

id=org.polycalc.Polycalc
share=$root/usr/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml

expect_silent "desktop entry" desktop-file-validate "$desktop"
if ! output=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
  fail "metainfo: appstreamcli validate failed: $output"
fi

# The entry starts the installed program, names the icon by the shared id and sits in the menus
# of mathematics.
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(desktop_key Exec) == "polycalc %F" ]] || fail "Exec is '$(desktop_key Exec)'"
[[ -x $root/usr/bin/$(desktop_key Exec | cut -d' ' -f1) ]] || fail "Exec names no installed program"
[[ $(desktop_key Icon) == "$id" ]] || fail "Icon is '$(desktop_key Icon)'"
[[ $(desktop_key Name) == "Многочлены" ]] || fail "Name is '$(desktop_key Name)'"
[[ $(desktop_key Categories) == "Education;Math;Qt;" ]] || fail "Categories are '$(desktop_key Categories)'"

# The metainfo launches that entry and describes this very release, with a screenshot caption.
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo does not list release $version"
grep -q "<caption>" "$metainfo" || fail "the metainfo's screenshot has no caption"
# The graph window is part of what the program is: the description and the caption say so.
grep -q "<caption>.*graph" "$metainfo" || fail "the screenshot's caption does not mention the graph"
sed -n '/<description>/,/<\/description>/p' "$metainfo" | grep -q "graph window" ||
  fail "the metainfo's description does not mention the graph window"

# Each bitmap is as large as its folder says (the PNG header holds width and height).
for png in "$share"/icons/hicolor/*x*/apps/"$id".png; do
  size=${png#"$share"/icons/hicolor/}
  size=${size%%/*}
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [[ "${width}x${height}" == "$size" ]] || fail "$png is ${width}x${height}"
done
grep -q '<svg' "$share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"

# The man pages: whatis finds their names, and groff formats them without a single warning.
for page in polycalc polycalc-cli; do
  gz=$share/man/man1/$page.1.gz
  [[ -f $gz ]] || continue
  plain=$root/$page.1
  gzip -dc "$gz" >"$plain"
  if ! whatis=$(lexgrog "$plain" 2>&1); then
    fail "$page.1: lexgrog: $whatis"
  elif [[ $whatis != *"\"$page - "* ]]; then
    fail "$page.1: lexgrog found '$whatis'"
  fi
  expect_silent "$page.1" groff -man -ww -z "$plain"
  # As lintian reads a page: man's own pipeline, warnings on.
  if warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$plain" 2>&1 >/dev/null) &&
    [[ -n $warnings ]]; then
    fail "$page.1: man reported: $warnings"
  fi
  # In an ASCII terminal (LANG=C) nothing warns and every Russian caption is there, transliterated;
  # in a UTF-8 one the captions are Russian. Lines are joined so that no wrap splits a caption.
  ascii=$(LC_ALL=C LANG=C MANWIDTH=80 man --warnings -l "$plain" 2>"$root/warnings" |
    sed 's/.\x08//g' | tr -s ' \n' '  ')
  [[ -s $root/warnings ]] && fail "$page.1: LANG=C man warned: $(head -3 "$root/warnings")"
  utf8=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$plain" 2>/dev/null | sed 's/.\x08//g' | tr -s ' \n' '  ')
  captions=0
  while IFS= read -r caption; do
    captions=$((captions + 1))
    caption=${caption//\\(aq/\'}
    [[ $ascii == *"$caption"* ]] || fail "$page.1: LANG=C man shows no '$caption'"
    [[ $utf8 != *"$caption"* ]] || fail "$page.1: a UTF-8 terminal shows '$caption', not Russian"
  done < <(sed -n 's/^\.Ru "[^"]*" "\([^"]*\)".*/\1/p' "$plain")
  ((captions > 0)) || fail "$page.1 has no Russian captions"
  if [[ $page == polycalc ]]; then
    for part in "Menu bar" "Status bar" "Graph window"; do
      [[ $ascii == *"$part"* ]] || fail "$page.1 does not describe the $part"
    done
  fi
  grep -q '^\.lf ' "$plain" && fail "$page.1 names the file it was made from"
  grep -q "polycalc $version" "$plain" || fail "$page.1 does not carry version $version"
  rm -f "$plain"
done

# Whatever polycalc-cli's own help offers, its man page and its completion offer too.
help=$("$root/usr/bin/polycalc-cli" --help)
page=$(gzip -dc "$share/man/man1/polycalc-cli.1.gz")
completion=$share/bash-completion/completions/polycalc-cli
mapfile -t operations < <(sed -n 's/^  \([a-z][a-z]*=\{0,1\}\).*/\1/p' <<<"$help")
mapfile -t options < <(grep -o -- '--[a-z][a-z]*' <<<"$help" | sort -u)
for operation in "${operations[@]}"; do
  grep -q "^\.BI\{0,1\} $operation\( \|$\)" <<<"$page" ||
    fail "the man page does not describe the operation $operation"
  grep -qw -- "$operation" "$completion" || fail "the completion does not offer $operation"
done
for option in "${options[@]}"; do
  grep -qF -- "\\-\\-${option#--}" <<<"$page" || fail "the man page does not describe $option"
  grep -qw -- "$option" "$completion" || fail "the completion does not offer $option"
done

expect_silent "completion" bash -n "$share/bash-completion/completions/polycalc-cli"
gzip -t "$share/doc/polycalc/changelog.gz" || fail "changelog.gz is not gzip"
gzip -dc "$share/doc/polycalc/changelog.gz" | head -1 | grep -q "^polycalc ($version) " ||
  fail "the change log does not start with $version"

finish
