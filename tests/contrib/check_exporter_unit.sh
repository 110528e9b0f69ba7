#!/usr/bin/env bash
# Checks contrib/systemd/s3-smoke-exporter.service with systemd-analyze: `verify` must pass
# without a word (the built binary in place of /usr/bin/s3-smoke-exporter, which exists only once
# the package is installed), its exposure (`security --offline`) must stay at most 1.5 of 10, and
# it keeps the promises of its comments: a transient user, a read-only system, the configuration
# handed over with LoadCredential= and named in the credentials directory.
# Usage: check_exporter_unit.sh UNIT BINARY. Exits 77 (skipped) when systemd-analyze is missing
# or cannot verify units in this container, and says why.
set -euo pipefail
unit=$1
binary=$2
# shellcheck source=tests/contrib/tools.sh
. "$(dirname "$0")/tools.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
require_systemd_analyze "$scratch"

copy=$scratch/s3-smoke-exporter.service
sed "s|^ExecStart=/usr/bin/s3-smoke-exporter |ExecStart=$binary |" "$unit" >"$copy"
grep -q "^ExecStart=$binary " "$copy" || { echo "FAIL: the unit has no line ExecStart=/usr/bin/s3-smoke-exporter ..."; exit 1; }
require_units_verify "of s3-smoke-exporter.service" "$copy"
# shellcheck disable=SC2016 # $MAINPID is systemd's
for line in Type=simple DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes \
  PrivateTmp=yes CapabilityBoundingSet= 'ExecReload=/bin/kill -HUP $MAINPID' \
  LoadCredential=exporter.yml:/etc/s3-smoke/exporter.yml; do
  grep -qxF -- "$line" "$unit" || { echo "FAIL: the unit lacks $line"; exit 1; }
done
grep -q '^ExecStart=/usr/bin/s3-smoke-exporter --config %d/exporter.yml ' "$unit" ||
  { echo "FAIL: the unit does not read the configuration from its credentials directory"; exit 1; }
require_exposure_at_most_1_5 "of s3-smoke-exporter.service" "$copy"
echo "systemd-analyze verify: s3-smoke-exporter.service clean; ${exposure:-exposure unknown}"
