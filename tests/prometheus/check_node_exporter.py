#!/usr/bin/env python3
"""The metrics files of real runs through a real node_exporter's textfile collector.

Usage: check_node_exporter.py SAMPLES_DIR (metrics_runs_test keeps the files there). Starts
prometheus-node-exporter on a free loopback port with a scratch textfile directory, puts the
file of a successful run there as the tool would (written beside, renamed over), scrapes, then
does the same with the file of a failed run, and checks the series and values each time; a
second canary's file beside it must not collide. Exits 77 (skipped) when the exporter is missing.
"""

import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: no cache there
import services  # noqa: E402

EXPORTER = shutil.which("prometheus-node-exporter")
problems = []


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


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
                # A successful run, and another canary's file (another endpoint) beside it.
                put(textfiles, "s3-smoke.prom", success)
                put(textfiles, "s3-smoke-other.prom", other)
                found = scrape(base)
                expect_exported(found, [success, other])
                endpoint = endpoint_of(success)
                expect("s3_smoke_last_run_success after the success",
                       list(services.series(found, "s3_smoke_last_run_success",
                                            endpoint=endpoint).values()), [1.0])
                expect("steps after the success",
                       len(services.series(found, "s3_smoke_step_duration_seconds",
                                           endpoint=endpoint)), 6)

                # A failed run replaces it: the series of the success are gone, the steps it
                # did not reach among them.
                put(textfiles, "s3-smoke.prom", failure)
                found = scrape(base)
                expect_exported(found, [failure, other])
                endpoint = endpoint_of(failure)
                expect("s3_smoke_last_run_success after the failure",
                       list(services.series(found, "s3_smoke_last_run_success",
                                            endpoint=endpoint).values()), [0.0])
                expect("the failure series",
                       services.series(found, "s3_smoke_last_run_failure", endpoint=endpoint),
                       {frozenset({("endpoint", endpoint), ("step", "get"),
                                   ("reason", "read_back_mismatch")}): 1.0})
                expect("steps after the failure",
                       sorted(dict(labels)["step"] for labels in services.series(
                           found, "s3_smoke_step_duration_seconds", endpoint=endpoint)),
                       ["ensure_bucket", "put"])
                mtimes = services.series(found, "node_textfile_mtime_seconds")
                expect("files seen by the collector", len(mtimes), 2)
        finally:
            log.close()
        if problems:
            print(open(os.path.join(scratch, "exporter.log")).read()[-3000:])

    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("node_exporter: the files of a successful and a failed run exported as written, "
          "beside another canary's file, without a scrape error")
    return 0


if __name__ == "__main__":
    sys.exit(main())
