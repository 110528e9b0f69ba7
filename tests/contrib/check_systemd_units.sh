#!/usr/bin/env bash
# Checks contrib/systemd's units with systemd-analyze: `verify` must pass without a word, and
# the service's exposure (`security --offline`) must stay at most 1.5 of 10.
# Usage: check_systemd_units.sh UNIT_DIR BINARY. Exits 77 (skipped) when systemd-analyze is
# missing or cannot verify units in this container, and says why.
set -euo pipefail
units=$1
binary=$2

if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (it comes with Debian's package systemd)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Can it work here at all? A unit that cannot be wrong tells.
printf '[Unit]\nDescription=probe\n[Service]\nType=oneshot\nExecStart=/bin/true\n' \
  >"$scratch/probe.service"
if ! probe=$(systemd-analyze verify --man=no "$scratch/probe.service" 2>&1) || [ -n "$probe" ]; then
  echo "skipped: systemd-analyze cannot verify units in this container: $probe"
  exit 77
fi

# verify checks that the command exists; /usr/bin/s3-smoke is there only once the package is
# installed, so the copy runs the built binary instead. Man pages are not looked up either:
# s3-smoke(1) is installed with the package.
cp "$units/s3-smoke.service" "$units/s3-smoke.timer" "$scratch/"
sed -i "s|^ExecStart=/usr/bin/s3-smoke\$|ExecStart=$binary|" "$scratch/s3-smoke.service"
if ! grep -qxF "ExecStart=$binary" "$scratch/s3-smoke.service"; then
  echo "FAIL: s3-smoke.service has no line ExecStart=/usr/bin/s3-smoke"
  exit 1
fi
status=0
out=$(systemd-analyze verify --man=no "$scratch/s3-smoke.service" "$scratch/s3-smoke.timer" 2>&1) ||
  status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify (status $status):"
  echo "$out"
  exit 1
fi

# What the README and the unit's comments promise.
for line in Type=oneshot EnvironmentFile=/etc/s3-smoke/env DynamicUser=yes NoNewPrivileges=yes \
  ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
  grep -qxF "$line" "$units/s3-smoke.service" || { echo "FAIL: s3-smoke.service lacks $line"; exit 1; }
done
grep -qx 'OnCalendar=.*' "$units/s3-smoke.timer" || { echo "FAIL: s3-smoke.timer has no OnCalendar="; exit 1; }

status=0
security=$(systemd-analyze security --offline=yes --threshold=15 "$scratch/s3-smoke.service" 2>&1) ||
  status=$?
exposure=$(grep -o 'Overall exposure level for s3-smoke.service: [0-9.]*' <<<"$security" || true)
if [ "$status" -ne 0 ]; then
  echo "FAIL: exposure above 1.5 (status $status):"
  echo "$security"
  exit 1
fi
echo "systemd-analyze verify: s3-smoke.service and s3-smoke.timer clean; ${exposure:-exposure unknown}"
