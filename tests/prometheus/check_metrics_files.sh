#!/usr/bin/env bash
# Runs `promtool check metrics` on the metrics files of real runs (metrics_runs_test keeps them in
# SAMPLES_DIR): each must pass with no finding at all, lint included.
# Usage: check_metrics_files.sh SAMPLES_DIR. Exits 77 (skipped) when promtool is missing.
set -euo pipefail
samples=$1
command -v promtool >/dev/null || { echo "skipped: promtool is missing (Debian's package prometheus)"; exit 77; }

# One of each kind of run: a success, failed steps, both start-up failures, a site's run that its
# deadline ended, and runs with the checks' steps, passed and failed.
wanted=(success read-back-mismatch signature-mismatch connection-refused config-missing endpoint-malformed
  deadline-with-site checks-passed check-read-back-mismatch check-not-implemented)
status=0
for name in "${wanted[@]}"; do
  file="$samples/$name.prom"
  if [ ! -s "$file" ]; then
    echo "FAIL: $file is missing (metrics_runs_test writes it)"
    status=1
    continue
  fi
  result=0
  findings=$(promtool check metrics <"$file" 2>&1) || result=$?
  if [ "$result" -ne 0 ] || [ -n "$findings" ]; then
    echo "FAIL: $name.prom (promtool status $result):"
    echo "$findings"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "promtool check metrics: ${#wanted[@]} files of real runs, no finding"
exit "$status"
