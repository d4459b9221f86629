#!/usr/bin/env bash
# The Debian package, built by CPack from this build into a temporary folder: its name, its
# control fields (the dependencies computed from the binaries), every file at its place owned by
# root, no error from lintian; then unpacked into a temporary root, where the CLI runs a session.
# Arguments: the build folder, the project's version, the list of files the package must hold.
set -euo pipefail
build=$1 version=$2 expected=$3
# shellcheck source=tests/packaging/checks.sh
source "$(dirname "$0")/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/polycalc-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/polycalc_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(cd "$work" && echo *.deb)" >&2
  exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == polycalc ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(field Section) == math ]] || fail "Section is '$(field Section)'"
[[ $(field Maintainer) == *" <"*@*">" ]] || fail "Maintainer is '$(field Maintainer)'"
description=$(field Description)
[[ $(wc -l <<<"$description") -ge 5 ]] || fail "the description is only: $description"
# dpkg-shlibdeps found the libraries the binaries link, with their versions.
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  [[ $depends == *"$library ("* ]] || fail "Depends lacks $library: $depends"
done
# The roots module is read too: the libraries it alone links are the package's as well.
for library in libflint libmps libmpfr libgmp; do
  grep -qE "(^|, )$library[0-9]+( \(|,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done

listing=$(dpkg-deb -c "$deb")
if ! difference=$(diff <(LC_ALL=C sort "$expected") \
  <(awk '$6 !~ /\/$/ {sub(/^\.\//, "", $6); print $6}' <<<"$listing" | LC_ALL=C sort)); then
  fail "the package's files differ from the list (< missing, > unexpected):"$'\n'"$difference"
fi
awk '$2 != "root/root" {print "FAIL: not owned by root: " $0; bad = 1} END {exit bad}' \
  <<<"$listing" >&2 || fail "files not owned by root"

# Errors fail the package; warnings and notes are for people to weigh.
if ! lint=$(lintian --fail-on error "$deb" 2>&1); then
  fail "lintian: $lint"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
cli=$root/usr/bin/polycalc-cli
printf '3 2 -5 1 7 0 ' >"$work/p.txt"
printf '1 3 -1 1 1 0 ' >"$work/q.txt"
expected_session='P = 3*x^2-5*x+7
Q = x^3-1*x+1
Значение многочлена Q(2)=7
P^2=R
R = 9*x^4-30*x^3+67*x^2-70*x+49
P(x+1)-P(x)=R
R = +6*x-2
Корни P
x = 0.833333333333333 ± 1.2801909579781*i'
# The roots come from the module the unpacked program finds beside itself.
if ! session=$(cd "$work" && LC_ALL=C "$cli" p.txt q.txt value=2 square diff roots=P 2>&1); then
  fail "the unpacked polycalc-cli failed: $session"
elif [[ $session != "$expected_session" ]]; then
  fail "the unpacked polycalc-cli printed:"$'\n'"$session"
fi
help=$("$cli" --help) || fail "polycalc-cli --help failed"
[[ $help == "Usage: polycalc-cli "* ]] || fail "polycalc-cli --help printed: $help"
# The version is checked wherever the CLI offers it (its help lists the option).
if [[ $help == *--version* ]]; then
  printed=$("$cli" --version) || fail "polycalc-cli --version failed"
  [[ $printed == "polycalc-cli $version" ]] || fail "polycalc-cli --version printed: $printed"
else
  echo "note: this polycalc-cli offers no --version; its --help was checked instead"
fi

finish
