#!/usr/bin/env bash
# What the contrib/ checks in shell share; sourced, never run. Each function exits 77 (skipped),
# with the reason, where its tool cannot run here.

# The manual page PAGE rendered for quoting (one long line per paragraph, no hyphenation and no
# adjusting, so that a quoted line stays whole) into the variable text, once groff has rendered
# it without a warning; exits 1 on a warning.
render_man_page() { # PAGE
  if ! command -v groff >/dev/null; then
    echo "skipped: groff is not installed (Debian's package groff-base)"
    exit 77
  fi
  local warnings
  warnings=$(groff -man -Tutf8 -ww -z "$1" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL: groff warns about $1:"
    echo "$warnings"
    exit 1
  fi
  # shellcheck disable=SC2034 # the caller's
  text=$(groff -man -Tutf8 -rLL=400n -rHY=0 -dAD=l -P-cbou "$1" 2>/dev/null | tr -s ' ')
}

# Renders the manual page PAGE as render_man_page does and exits 1, naming each one missed,
# unless the page shows every line read from standard input (runs of spaces count as one, as
# in the rendering) and names "s3-smoke VERSION", the version CMake put into its title line.
require_man_page_shows() { # PAGE VERSION <LINES
  render_man_page "$1"
  local want missing=0
  while IFS= read -r want; do
    grep -qF -- "$(tr -s ' ' <<<"$want")" <<<"$text" || { echo "FAIL: the page does not show: $want"; missing=1; }
  done
  grep -qF -- "s3-smoke $2" <<<"$text" || { echo "FAIL: the page does not name s3-smoke $2"; missing=1; }
  [ "$missing" -eq 0 ] || exit 1
}

# Returns when systemd-analyze can verify units here (a unit that cannot be wrong tells), with
# SCRATCH a directory for that unit.
require_systemd_analyze() { # SCRATCH
  if ! command -v systemd-analyze >/dev/null; then
    echo "skipped: systemd-analyze is not installed (it comes with Debian's package systemd)"
    exit 77
  fi
  local probe
  printf '[Unit]\nDescription=probe\n[Service]\nType=oneshot\nExecStart=/bin/true\n' \
    >"$1/probe.service"
  if ! probe=$(systemd-analyze verify --man=no "$1/probe.service" 2>&1) || [ -n "$probe" ]; then
    echo "skipped: systemd-analyze cannot verify units in this container: $probe"
    exit 77
  fi
}

# Exits 1 unless systemd-analyze verifies the UNITs without a word; WHAT says what they are.
require_units_verify() { # WHAT UNIT...
  local what=$1 status=0 out
  shift
  out=$(systemd-analyze verify --man=no "$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify $what (status $status):"
    echo "$out"
    exit 1
  fi
}

# Exits 1 unless systemd-analyze security (offline) puts the service UNIT's exposure at 1.5 of
# 10 or below; WHAT says what the unit is. Leaves the analysis's line with the overall level in
# the variable exposure (empty when it has none).
require_exposure_at_most_1_5() { # WHAT UNIT
  local status=0 security
  security=$(systemd-analyze security --offline=yes --threshold=15 "$2" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: exposure above 1.5 $1 (status $status):"
    echo "$security"
    exit 1
  fi
  # shellcheck disable=SC2034 # the caller's
  exposure=$(grep -o "Overall exposure level for ${2##*/}: [0-9.]*" <<<"$security" || true)
}
