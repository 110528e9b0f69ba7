#!/usr/bin/env python3
"""The metrics files of real runs through a real node_exporter's textfile collector.

Usage: check_node_exporter.py SAMPLES_DIR [BINARY FAKE_STORE]. Starts prometheus-node-exporter
on a free loopback port with a scratch textfile directory. First the files that
metrics_runs_test kept in SAMPLES_DIR: a successful run's, then a failed run's in its place (put
there as the tool does: written beside, renamed over), beside a second canary's file, scraped
and checked each time. Then, with BINARY and FAKE_STORE (bench/fake-store), the binary itself
writes into the directory: a successful run against the fake store, and once the store has
stopped, a failed one that carries the success's time over. Exits 77 (skipped) when the
exporter is missing.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: no cache there
import services  # noqa: E402
from services import expect, problems  # noqa: E402

EXPORTER = shutil.which("prometheus-node-exporter")
STEPS = ["delete", "ensure_bucket", "get", "list", "put", "update"]  # a whole run's, sorted


def put(textfiles, name, sample_file):
    """Replaces textfiles/name with the sample, atomically, as the tool does."""
    temporary = os.path.join(textfiles, name + ".tmp-check")
    shutil.copyfile(sample_file, temporary)
    os.rename(temporary, os.path.join(textfiles, name))


def only_our_series(found):
    return {key: value for key, value in found.items() if key[0].startswith("s3_smoke_")}


def scrape(base):
    _, text = services.fetch(base + "/metrics")
    return services.samples(text)


def read_samples(path):
    with open(path, encoding="utf-8") as f:
        return services.samples(f.read())


def endpoint_of(path):
    return next(dict(labels)["endpoint"] for (_, labels) in read_samples(path))


def expect_exported(found, files):
    """The s3_smoke_ series exported are exactly those of the files, values unchanged."""
    want = {}
    for path in files:
        want.update(read_samples(path))
    expect("the s3_smoke_ series exported from " + ", ".join(map(os.path.basename, files)),
           only_our_series(found), want)
    expect("node_textfile_scrape_error", found.get(("node_textfile_scrape_error", frozenset())),
           0.0)


def start_fake_store(fake_store):
    """The fake store on a port of its own; it stops when its standard input closes."""
    store = subprocess.Popen([fake_store, "--stdin-lifeline"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    ready, _, _ = select.select([store.stdout], [], [], services.LIMIT)
    port = store.stdout.readline().strip() if ready else ""
    if not port.isdigit():
        store.kill()
        store.wait(timeout=10)
        raise SystemExit("FAIL: the fake store did not say its port")
    return store, f"127.0.0.1:{port}"


def run_binary(binary, endpoint, metrics_file):
    env = {"MINIO_ENDPOINT": endpoint, "MINIO_ROOT_USER": "smoke-user",
           "MINIO_ROOT_PASSWORD": "smoke-secret-never-printed",
           "S3SMOKE_METRICS_FILE": metrics_file}
    return subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)


def value(found, name, endpoint):
    values = list(services.series(found, name, endpoint=endpoint).values())
    return values[0] if len(values) == 1 else values


def steps(found, endpoint):
    """The steps that have a duration, sorted."""
    return sorted(dict(labels)["step"] for labels in
                  services.series(found, "s3_smoke_step_duration_seconds", endpoint=endpoint))


def live_runs(base, textfiles, binary, fake_store):
    """The binary writes straight into the textfile directory: a success, then a failure."""
    metrics_file = os.path.join(textfiles, "s3-smoke-live.prom")
    store, endpoint = start_fake_store(fake_store)
    try:
        result = run_binary(binary, endpoint, metrics_file)
    finally:
        store.stdin.close()  # the store stops; the next run finds nothing on its port
        store.wait(timeout=10)
    expect("the successful run's status and standard error", (result.returncode, result.stderr),
           (0, ""))
    found = scrape(base)
    expect_exported(found, [metrics_file])
    ended = value(found, "s3_smoke_last_run_timestamp_seconds", endpoint)
    expect("the live success", value(found, "s3_smoke_last_run_success", endpoint), 1.0)
    expect("the live success's time",
           value(found, "s3_smoke_last_success_timestamp_seconds", endpoint), ended)
    expect("the live run's steps", steps(found, endpoint), STEPS)

    result = run_binary(binary, endpoint, metrics_file)
    expect("the failed run's status", result.returncode, 1)
    expect("the failed run's line", result.stdout.startswith(
        "[APP_METRIC] ERROR s3.ensure_bucket failed bucket=crud-test | trace="), True)
    found = scrape(base)
    expect_exported(found, [metrics_file])
    expect("the live failure", value(found, "s3_smoke_last_run_success", endpoint), 0.0)
    expect("the live failure's series",
           services.series(found, "s3_smoke_last_run_failure", endpoint=endpoint),
           {frozenset({("endpoint", endpoint), ("step", "ensure_bucket"),
                       ("reason", "connection")}): 1.0})
    expect("the success's time, carried over",
           value(found, "s3_smoke_last_success_timestamp_seconds", endpoint), ended)
    os.remove(metrics_file)


def main():
    if EXPORTER is None:
        print("skipped: prometheus-node-exporter is missing (Debian's package of that name)")
        return 77
    samples_dir = sys.argv[1]
    success = os.path.join(samples_dir, "success.prom")
    failure = os.path.join(samples_dir, "read-back-mismatch.prom")
    other = os.path.join(samples_dir, "config-missing.prom")
    for path in (success, failure, other):
        if not os.path.exists(path):
            print(f"FAIL: {path} is missing (metrics_runs_test writes it)")
            return 1

    with tempfile.TemporaryDirectory() as scratch:
        textfiles = os.path.join(scratch, "node-exporter")
        os.mkdir(textfiles)
        log = open(os.path.join(scratch, "exporter.log"), "w")
        command = lambda port: [EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                                f"--collector.textfile.directory={textfiles}",
                                "--collector.disable-defaults", "--collector.textfile"]
        try:
            with services.service("node_exporter", command, "/metrics", log) as base:
                # A successful run beside another canary's file (another endpoint); then a
                # failed run replaces it: the series of the success are gone, the steps it did
                # not reach among them.
                put(textfiles, "s3-smoke-other.prom", other)
                for run, sample, succeeded, failed_at, steps_run in (
                        ("the success", success, 1.0, None, STEPS),
                        ("the failure", failure, 0.0, ("get", "read_back_mismatch"),
                         ["ensure_bucket", "put"])):
                    put(textfiles, "s3-smoke.prom", sample)
                    found = scrape(base)
                    expect_exported(found, [sample, other])
                    endpoint = endpoint_of(sample)
                    expect(f"s3_smoke_last_run_success after {run}",
                           value(found, "s3_smoke_last_run_success", endpoint), succeeded)
                    failure_series = {} if failed_at is None else {frozenset(
                        {("endpoint", endpoint), ("step", failed_at[0]),
                         ("reason", failed_at[1])}): 1.0}
                    expect(f"the failure series after {run}",
                           services.series(found, "s3_smoke_last_run_failure", endpoint=endpoint),
                           failure_series)
                    expect(f"steps after {run}", steps(found, endpoint), steps_run)
                os.remove(os.path.join(textfiles, "s3-smoke.prom"))
                os.remove(os.path.join(textfiles, "s3-smoke-other.prom"))
                if len(sys.argv) == 4:
                    live_runs(base, textfiles, sys.argv[2], sys.argv[3])
                mtimes = services.series(found, "node_textfile_mtime_seconds")
                expect("files seen by the collector", len(mtimes), 2)
        finally:
            log.close()
        if services.report_problems(problems, [log.name]):
            return 1
    print("node_exporter: the files of a successful and a failed run exported as written, "
          "beside another canary's file, without a scrape error" +
          ("; the binary's own runs too, the success's time carried over"
           if len(sys.argv) == 4 else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
