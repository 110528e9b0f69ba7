#!/usr/bin/env bash
# Renders the manual page (build/s3-smoke.1, made from docs/s3-smoke.1.in) with groff, which
# must not warn, and checks that the rendered page quotes the tool's fixed lines exactly as the
# tool prints them (tests/cycle_test.cpp and sample_runs_test.cpp pin those), names the
# version in its footer and the installed README and examples (scripts/check-package checks
# that the package holds them). Usage: check_man_page.sh MAN_PAGE VERSION. Exits 77 (skipped) without
# groff (Debian's package groff-base).
set -euo pipefail
# shellcheck source=tests/contrib/tools.sh
. "$(dirname "$0")/tools.sh"
require_man_page_shows "$1" "$2" <<'LINES'
[SERVICE_METRIC] s3.step.latency_ms=ms ms
[APP_METRIC] ERROR s3.step failed bucket=crud-test | trace=error
[APP_METRIC] ERROR config missing | trace=MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not set (source logging/.env)
[APP_METRIC] ERROR s3.connect failed endpoint=endpoint | trace=error
created crud-test/key (256 bytes of random text)
read back and verified content
updated (overwrote) object
deleted and verified gone — CRUD cycle complete
[APP_METRIC] ERROR s3.get failed bucket=crud-test | trace=read-back mismatch: want 256 bytes, got 430
[APP_METRIC] ERROR s3.connect failed endpoint=localhost:abc | trace=parse "http://localhost:abc": invalid port ":abc" after host
[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace=Get "https://store.example:9443/crud-test/?location=": TLS: certificate verification failed: certificate has expired
TLS: the store answered the TLS handshake in plain HTTP: this port speaks HTTP, not HTTPS; leave S3SMOKE_TLS unset, or use the store's HTTPS port
MINIO_ENDPOINT
MINIO_ROOT_USER
MINIO_ROOT_PASSWORD
S3SMOKE_METRICS_FILE
EXIT STATUS
/usr/share/doc/s3-smoke/README.md
/usr/share/doc/s3-smoke/examples/README.md
cd /usr/share/doc/s3-smoke/examples
LINES
echo "$1: renders without warnings and shows every fixed line"
