#!/usr/bin/env bash
# Checks contrib/systemd's units with systemd-analyze: `verify` must pass without a word, and
# the service's exposure (`security --offline`) must stay at most 1.5 of 10, both with and
# without the metrics drop-in, whose copying step is then run for real in a scratch directory;
# the service sets the site and the timer spreads its start.
# Usage: check_systemd_units.sh UNIT_DIR BINARY. Exits 77 (skipped) when systemd-analyze is
# missing or cannot verify units in this container, and says why.
set -euo pipefail
units=$1
binary=$2
# shellcheck source=tests/contrib/tools.sh
. "$(dirname "$0")/tools.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
require_systemd_analyze "$scratch"

# verify checks that the command exists; /usr/bin/s3-smoke is there only once the package is
# installed, so the copy runs the built binary instead. Man pages are not looked up either:
# s3-smoke(1) is installed with the package.
cp "$units/s3-smoke.service" "$units/s3-smoke.timer" "$scratch/"
dropin=$units/s3-smoke.service.d/metrics.conf
sed -i "s|^ExecStart=/usr/bin/s3-smoke\$|ExecStart=$binary|" "$scratch/s3-smoke.service"
if ! grep -qxF "ExecStart=$binary" "$scratch/s3-smoke.service"; then
  echo "FAIL: s3-smoke.service has no line ExecStart=/usr/bin/s3-smoke"
  exit 1
fi
require_units_verify "of the units" "$scratch/s3-smoke.service" "$scratch/s3-smoke.timer"

# What the README and the unit's comments promise.
for line in Type=oneshot EnvironmentFile=/etc/s3-smoke/env DynamicUser=yes NoNewPrivileges=yes \
  ProtectSystem=strict ProtectHome=yes PrivateTmp=yes; do
  grep -qxF "$line" "$units/s3-smoke.service" || { echo "FAIL: s3-smoke.service lacks $line"; exit 1; }
done
grep -qx 'OnCalendar=.*' "$units/s3-smoke.timer" || { echo "FAIL: s3-smoke.timer has no OnCalendar="; exit 1; }
# Canaries of several hosts: each its own site (the host name) and its own start offset.
grep -qxF 'Environment=S3SMOKE_SITE=%H' "$units/s3-smoke.service" || { echo "FAIL: s3-smoke.service does not set S3SMOKE_SITE=%H"; exit 1; }
grep -q '^RandomizedDelaySec=[1-9]' "$units/s3-smoke.timer" || { echo "FAIL: s3-smoke.timer does not spread its start (RandomizedDelaySec=)"; exit 1; }

require_exposure_at_most_1_5 "of the service" "$scratch/s3-smoke.service"
service_exposure=$exposure

# The metrics drop-in, beside the unit as in /etc/systemd/system/s3-smoke.service.d/.
mkdir "$scratch/s3-smoke.service.d"
cp "$dropin" "$scratch/s3-smoke.service.d/"
require_units_verify "with the metrics drop-in" "$scratch/s3-smoke.service" "$scratch/s3-smoke.timer"
require_exposure_at_most_1_5 "with the metrics drop-in" "$scratch/s3-smoke.service"
file=/var/lib/s3-smoke/s3-smoke.prom
textfile=/var/lib/prometheus/node-exporter
grep -qxF "Environment=S3SMOKE_METRICS_FILE=$file" "$dropin" || { echo "FAIL: metrics.conf must set S3SMOKE_METRICS_FILE=$file"; exit 1; }
grep -qxF "StateDirectory=s3-smoke" "$dropin" || { echo "FAIL: metrics.conf must keep its file in StateDirectory=s3-smoke"; exit 1; }
# Its copying step, with both directories moved into the scratch directory.
copy=$(sed -n "s|^ExecStopPost=+/bin/sh -c '\(.*\)'\$|\1|p" "$dropin")
[ -n "$copy" ] || { echo "FAIL: metrics.conf has no line ExecStopPost=+/bin/sh -c '...'"; exit 1; }
mkdir -p "$scratch/state" "$scratch/textfile"
copy=${copy//$file/$scratch/state/s3-smoke.prom}
copy=${copy//\$\$/\$} # systemd's $$ is sh's $
unmovable=${copy//$textfile/$scratch/state/s3-smoke.prom/textfile}
copy=${copy//$textfile/$scratch/textfile}
/bin/sh -c "$copy" || { echo "FAIL: the copying step fails when no run has written a file yet"; exit 1; }
[ -z "$(ls -A "$scratch/textfile")" ] || { echo "FAIL: the copying step made a file out of nothing"; exit 1; }
printf 's3_smoke_last_run_success{endpoint="store.example:9000"} 1\n' >"$scratch/state/s3-smoke.prom"
chmod 0600 "$scratch/state/s3-smoke.prom"
# No textfile directory yet (node_exporter not installed): it is made, readable by the collector,
# under the unit's UMask=0077.
rmdir "$scratch/textfile"
(umask 0077 && /bin/sh -c "$copy") || { echo "FAIL: the copying step fails without a textfile directory"; exit 1; }
[ "$(stat -c %a "$scratch/textfile")" = 755 ] || { echo "FAIL: the textfile directory made is not mode 0755"; exit 1; }
rm "$scratch/textfile/s3-smoke.prom"
# A directory that cannot be made (here a file stands in its path): one line, and success.
status=0
/bin/sh -c "$unmovable" 2>"$scratch/why" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: the copying step failed ($status) where the textfile directory cannot be made: the unit would be failed"; exit 1; }
if [ "$(wc -l <"$scratch/why")" -ne 1 ] || ! grep -q '^s3-smoke: the metrics file is not copied for node_exporter: mkdir: ' "$scratch/why"; then
  echo "FAIL: where the textfile directory cannot be made, want one line that says why, got: $(cat "$scratch/why")"
  exit 1
fi
(umask 0077 && /bin/sh -c "$copy") || { echo "FAIL: the copying step failed"; exit 1; }
[ "$(ls -A "$scratch/textfile")" = s3-smoke.prom ] || { echo "FAIL: the textfile directory holds $(ls -A "$scratch/textfile")"; exit 1; }
cmp -s "$scratch/state/s3-smoke.prom" "$scratch/textfile/s3-smoke.prom" || { echo "FAIL: the copy differs"; exit 1; }
[ "$(stat -c %a "$scratch/textfile/s3-smoke.prom")" = 644 ] || { echo "FAIL: the copy is not mode 0644 (the collector runs as another user)"; exit 1; }
# The state directory is the unprivileged user's: a link planted there must not make root copy
# another file into the world-readable textfile directory.
printf 'root-only\n' >"$scratch/secret" && chmod 0600 "$scratch/secret"
rm "$scratch/state/s3-smoke.prom" && ln -s "$scratch/secret" "$scratch/state/s3-smoke.prom"
/bin/sh -c "$copy" 2>/dev/null && { echo "FAIL: the copying step followed a link in the state directory"; exit 1; }
! grep -q root-only "$scratch/textfile/s3-smoke.prom" || { echo "FAIL: the linked file reached the textfile directory"; exit 1; }

echo "systemd-analyze verify: s3-smoke.service and s3-smoke.timer clean, with and without the metrics drop-in; ${service_exposure:-exposure unknown}; the site is the host name, the start spread; the drop-in's copy lands whole, mode 0644, makes a missing textfile directory (or says in one line why not), and follows no link"
