#!/usr/bin/env bash
# Checks contrib/logrotate/s3-smoke with the real logrotate: `logrotate -d` reads it without an
# error, and a forced rotation of a copy whose path is moved into a scratch directory renames the
# log (kept uncompressed one round, then compressed), after which the cron line's next run (>>)
# starts a fresh file. Usage: check_logrotate.sh CONTRIB_DIR. Exits 77 (skipped) when logrotate
# is missing.
set -euo pipefail
contrib=$1
fail() { echo "FAIL: $*"; exit 1; }
command -v logrotate >/dev/null || { echo "skipped: logrotate is missing (Debian's package logrotate)"; exit 77; }

# The path the cron line appends to is the one rotated.
log=/var/log/s3-smoke.log
grep -qF ">>$log 2>&1" "$contrib/cron/s3-smoke" || fail "the cron line does not append to $log"
grep -qxF "$log {" "$contrib/logrotate/s3-smoke" || fail "contrib/logrotate/s3-smoke does not rotate $log"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s|^$log {|$scratch/s3-smoke.log {|" "$contrib/logrotate/s3-smoke" >"$scratch/config"
chmod 0644 "$scratch/config"
rotate() { # what the rotation is of
  logrotate --state "$scratch/state" --force "$scratch/config" 2>"$scratch/errors" ||
    fail "logrotate failed on $1: $(cat "$scratch/errors")"
  [ ! -s "$scratch/errors" ] || fail "logrotate complained on $1: $(cat "$scratch/errors")"
}

debug=$(logrotate --debug --state "$scratch/state" "$scratch/config" 2>&1) || fail "logrotate -d: $debug"
! grep -qi 'error' <<<"$debug" || fail "logrotate -d: $debug"

printf '[SERVICE_METRIC] s3.ensure_bucket.latency_ms=4 ms\n' >"$scratch/s3-smoke.log"
rotate "the first week's log"
[ ! -e "$scratch/s3-smoke.log" ] || fail "the log was not renamed away (copytruncate or create would keep it)"
grep -q ensure_bucket "$scratch/s3-smoke.log.1" || fail "the rotated log s3-smoke.log.1 lacks the lines"
printf 'the next run\n' >>"$scratch/s3-smoke.log" # as the cron line's >> does
rotate "the second week's log"
gzip -t "$scratch/s3-smoke.log.2.gz" || fail "the older log is not compressed as s3-smoke.log.2.gz"
grep -qx 'the next run' "$scratch/s3-smoke.log.1" || fail "the second week's log was not kept"
# Nothing to rotate (no run wrote since): no error, no empty file kept.
rotate "no log at all"
echo "logrotate: contrib/logrotate/s3-smoke reads clean, rotates the cron line's log by rename, compresses the older ones, and minds a missing log"
