# shellcheck shell=bash
# Shared by the packaging checks: failures are collected, so one run names every problem.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a checker that must succeed and print nothing.
expect_silent() {
  local what=$1 output
  shift
  if ! output=$("$@" 2>&1); then
    fail "$what: $* failed: $output"
  elif [[ -n $output ]]; then
    fail "$what: $* reported: $output"
  fi
}

# The files (and links) under a root, relative to it, sorted.
files_under() {
  (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
