#!/usr/bin/env bash
# Runs the cron line of contrib/cron/s3-smoke for real, with its paths moved into a scratch
# directory and its random sleep left out (its form is checked): the environment file
# (contrib/env.example and one with an awkward secret) reaches the tool unchanged, the site is
# the host name unless the file sets one, the tool runs as nobody, its lines land in the log
# file, its metrics file lands whole in the textfile directory, and a second run while the lock
# is held is skipped without a word.
# Usage: check_cron_line.sh CONTRIB_DIR BINARY. Exits 77 (skipped) when not root: the line
# drops to nobody with setpriv, which only root may do.
set -euo pipefail
contrib=$1
binary=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the cron line runs as root and drops to nobody; run this check as root"
  exit 77
fi
for tool in flock setpriv timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (util-linux, coreutils)"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

# The one schedule line: five time fields, the user, the command. No % (cron turns it into a
# line feed).
mapfile -t entries < <(grep -Ev '^[[:space:]]*(#|$|[A-Z_]+=)' "$contrib/cron/s3-smoke")
[ "${#entries[@]}" -eq 1 ] || fail "contrib/cron/s3-smoke must hold exactly one schedule line"
read -r m h dom mon dow user command <<<"${entries[0]}"
[ "$user" = root ] || fail "the line must run as root (to read the 0600 env file), not $user"
case "$command" in *%*) fail "the command holds a %, which cron turns into a line feed" ;; esac
# A random sleep spreads the start of many hosts' runs, within the five minutes; then the lock.
# shellcheck disable=SC2016 # the line's own text, expanded by cron's shell
sleep_part='sleep "$(shuf -i 0-240 -n 1)"; '
case "$command" in "${sleep_part}flock -n /run/lock/s3-smoke.lock "*) ;; *) fail "the command must start with $sleep_part then flock -n" ;; esac
case "$command" in *"S3SMOKE_SITE=\$(uname -n) && . /etc/s3-smoke/env"*) ;; *) fail "the command must set S3SMOKE_SITE to the host name before it reads the env file" ;; esac
echo "schedule: $m $h $dom $mon $dow"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
mkdir -m 0755 "$scratch/bin" "$scratch/textfile"
install -d -o nobody -g nogroup -m 0755 "$scratch/state"
cp "$binary" "$scratch/bin/s3-smoke"
# Prints what the tool would get: who it runs as, the three variables and the TLS ones.
cat >"$scratch/bin/show" <<'SHOW'
#!/bin/sh
printf 'user=%s\n' "$(id -un)"
printf 'MINIO_ENDPOINT=[%s]\nMINIO_ROOT_USER=[%s]\nMINIO_ROOT_PASSWORD=[%s]\n' \
  "$MINIO_ENDPOINT" "$MINIO_ROOT_USER" "$MINIO_ROOT_PASSWORD"
printf 'S3SMOKE_TLS=[%s]\nAWS_CA_BUNDLE=[%s]\nS3SMOKE_SITE=[%s]\n' "${S3SMOKE_TLS-}" "${AWS_CA_BUNDLE-}" "${S3SMOKE_SITE-}"
SHOW
chmod 0755 "$scratch/bin/show"

# The command with its paths moved; PATH as the cron file sets it.
run_line() { # ENV_FILE PROGRAM
  local moved=${command//\/run\/lock\/s3-smoke.lock/$scratch/lock}
  moved=${moved//\/etc\/s3-smoke\/env/$1}
  moved=${moved//\/usr\/bin\/s3-smoke/$2}
  moved=${moved//\/var\/log\/s3-smoke.log/$scratch/log}
  moved=${moved//\/var\/lib\/s3-smoke\//$scratch/state/}
  moved=${moved//\/var\/lib\/prometheus\/node-exporter\//$scratch/textfile/}
  [ "$moved" != "$command" ] || fail "no path of the line was found to move"
  moved=${moved/"$sleep_part"/} # no waiting in a test
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -c "$moved"
}

# The example file as shipped.
install -m 0600 "$contrib/env.example" "$scratch/env"
run_line "$scratch/env" "$scratch/bin/show"
diff -u - "$scratch/log" <<WANT || fail "contrib/env.example did not reach the tool as written"
user=nobody
MINIO_ENDPOINT=[store.example.internal]
MINIO_ROOT_USER=[smoke-user]
MINIO_ROOT_PASSWORD=[change-me]
S3SMOKE_TLS=[1]
AWS_CA_BUNDLE=[/etc/s3-smoke/ca.pem]
S3SMOKE_SITE=[$(uname -n)]
WANT

# A secret with the characters a shell would otherwise act on.
: >"$scratch/log"
cat >"$scratch/env2" <<'ENV'
MINIO_ENDPOINT='localhost:abc'
MINIO_ROOT_USER='smoke user'
MINIO_ROOT_PASSWORD='p$HOME a#b "c" \n `id` ;x'
S3SMOKE_SITE='site-from-env'
ENV
chmod 0600 "$scratch/env2"
run_line "$scratch/env2" "$scratch/bin/show"
diff -u - "$scratch/log" <<'WANT' || fail "a single-quoted secret was changed on its way"
user=nobody
MINIO_ENDPOINT=[localhost:abc]
MINIO_ROOT_USER=[smoke user]
MINIO_ROOT_PASSWORD=[p$HOME a#b "c" \n `id` ;x]
S3SMOKE_TLS=[]
AWS_CA_BUNDLE=[]
S3SMOKE_SITE=[site-from-env]
WANT

# The tool itself: the endpoint is malformed, so it fails at once without the network.
: >"$scratch/log"
status=0
run_line "$scratch/env2" "$scratch/bin/s3-smoke" || status=$?
[ "$status" -eq 1 ] || fail "the tool's exit status did not come through: $status"
printf '%s\n' '[APP_METRIC] ERROR s3.connect failed endpoint=localhost:abc | trace=parse "http://localhost:abc": invalid port ":abc" after host' |
  diff -u - "$scratch/log" || fail "the tool's line did not land in the log file"
# Its metrics file, written as nobody, copied whole into the textfile directory for the collector.
[ "$(ls -A "$scratch/textfile")" = s3-smoke.prom ] || fail "the textfile directory holds: $(ls -A "$scratch/textfile")"
[ "$(stat -c %a "$scratch/textfile/s3-smoke.prom")" = 644 ] || fail "the metrics file in the textfile directory is not mode 0644"
[ "$(stat -c %U "$scratch/state/s3-smoke.prom")" = nobody ] || fail "the metrics file was not written by the tool as nobody"
# (A site label, where the tool sets one, may stand anywhere among the labels.)
grep '^s3_smoke_last_run_failure{.*} 1$' "$scratch/textfile/s3-smoke.prom" | grep -F 'endpoint="localhost:abc"' |
  grep -F 'step="connect"' | grep -qF 'reason="endpoint"' ||
  fail "the metrics file does not hold the run's failure: $(cat "$scratch/textfile/s3-smoke.prom")"

# While another run holds the lock, a run is skipped at once and writes nothing.
: >"$scratch/log"
exec 9>"$scratch/lock"
flock 9
status=0
started=$SECONDS
run_line "$scratch/env2" "$scratch/bin/s3-smoke" || status=$?
flock -u 9
exec 9>&-
[ "$status" -eq 1 ] || fail "a run while the lock is held ended with $status, want 1 (flock -n)"
[ ! -s "$scratch/log" ] || fail "a run while the lock is held wrote: $(cat "$scratch/log")"
[ $((SECONDS - started)) -lt 5 ] || fail "a run while the lock is held waited for it"
echo "cron line: a random sleep, then the lock; env file read literally, site the host name unless set there, runs as nobody, output appended, metrics file copied whole, overlapping run skipped"
