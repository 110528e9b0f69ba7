#!/usr/bin/env bash
# `promtool check rules` on the alerting rules (lint included) and `promtool test rules` on every
# unit test file beside them: the one-shot runs' rules and the exporter's probe-based ones. Usage:
# check_alert_rules.sh CONTRIB_PROMETHEUS_DIR. Exits 77 (skipped) when promtool is missing.
set -euo pipefail
dir=$1
command -v promtool >/dev/null || { echo "skipped: promtool is missing (Debian's package prometheus)"; exit 77; }
cd "$dir"
promtool check rules s3-smoke-alerts.yml s3-smoke-exporter-alerts.yml
promtool test rules ./*.test.yml
