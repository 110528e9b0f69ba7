#!/usr/bin/env bash
# Renders the exporter's manual page (build/s3-smoke-exporter.1, from
# docs/s3-smoke-exporter.1.in) with groff, which must not warn, and checks that it shows the
# command line as the exporter's usage line gives it, its default address, the names of its
# settings, series and signals as the code has them, and the version in its footer.
# Usage: check_exporter_man_page.sh MAN_PAGE VERSION. Exits 77 (skipped) without groff.
set -euo pipefail
# shellcheck source=tests/contrib/tools.sh
. "$(dirname "$0")/tools.sh"
require_man_page_shows "$1" "$2" <<'LINES'
s3-smoke-exporter --config FILE [--listen ADDR:PORT]
127.0.0.1:9761
access_key_file, secret_key_file
access_key_env, secret_key_env
ca_file
timeout
checks
S3SMOKE_CHECKS
/probe?target=NAME
probe_success
s3_smoke_phase_duration_seconds{step,phase}
first_byte
s3_smoke_failure{step,reason}
X-Prometheus-Scrape-Timeout-Seconds
reason="deadline"
SIGHUP
SIGTERM, SIGINT
EXIT STATUS
LINES
echo "$1: renders without warnings and shows the command line, settings, series and signals"
