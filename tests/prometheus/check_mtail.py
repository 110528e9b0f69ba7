#!/usr/bin/env python3
"""contrib/prometheus/s3_smoke.mtail in a real mtail, fed the binary's real output.

Usage: check_mtail.py PROGRAM LOG_SAMPLES_DIR METRICS_SAMPLES_DIR. The samples are what the
binary printed against the fake store (sample_runs_test and metrics_runs_test write them).
mtail runs as a daemon on a free loopback port and follows two log files at once, two canaries'.
The runs are appended to each one after another, as a log holds them, the second log's run
written in the middle of the first's (so their lines interleave), and after each round (once
mtail has read all of the lines) each log's series, told apart by their logfile label, must be
those of its own last run. Exits 77 (skipped) when mtail is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: no cache there
import services  # noqa: E402

MTAIL = shutil.which("mtail")
FAILURES = [("config", "config"), ("connect", "endpoint"), ("ensure_bucket", "unknown"),
            ("put", "unknown"), ("get", "unknown"), ("get", "read_back_mismatch"),
            ("update", "unknown"), ("update", "read_back_mismatch"), ("list", "unknown"),
            ("delete", "unknown"),
            ("delete", "still_exists")]
METRIC = re.compile(r"^\[SERVICE_METRIC\] s3\.([a-z0-9_]+)\.latency_ms=(\d+) ms$")

# The runs in the order they are appended, each with the failure it must show (None: success).
# Consecutive runs differ, so each run's series tell that mtail has moved on. The runs with
# S3SMOKE_CHECKS have steps named as their checks between list and delete; a failure at a check
# stays a series of its own, at 0 once another run has ended. Other bytes or another checksum read
# back are read_back_mismatch wherever the tool's text says so: at get, at update (the consistency
# check reads the overwrite back), and at a check.
RUNS = [
    ("log", "whole-run", None),
    ("log", "put-rejected", ("put", "unknown")),  # a trace of several lines
    ("metrics", "checks-passed", None),  # every check
    ("log", "framing-verbatim", ("get", "read_back_mismatch")),
    ("metrics", "check-not-implemented", ("multipart", "unknown")),  # the store's text only
    ("metrics", "update-read-back-mismatch", ("update", "read_back_mismatch")),
    ("metrics", "look-alike-trace", ("put", "unknown")),  # a trace that mimics the tool's lines
    ("metrics", "checksum-mismatch", ("checksums", "read_back_mismatch")),
    ("metrics", "check-look-alike-checksum-text", ("checksums", "unknown")),  # the store's text
    ("log", "config-missing", ("config", "config")),
    ("metrics", "check-read-back-mismatch", ("presigned", "read_back_mismatch")),
    ("metrics", "trailer-checksum-mismatch", ("trailer", "read_back_mismatch")),
    ("log", "endpoint-malformed", ("connect", "endpoint")),
    ("log", "connection-refused", ("ensure_bucket", "unknown")),
    ("metrics", "slow-ensure-bucket", None),
    ("log", "signature-mismatch", ("ensure_bucket", "unknown")),
]


def completed_steps(lines):
    """The steps a run completed: its metric lines before its failure line (a trace follows)."""
    steps = {}
    for line in lines:
        if line.startswith("[APP_METRIC] ERROR "):
            break
        match = METRIC.match(line)
        if match:
            steps[match[1]] = int(match[2]) / 1000
    return steps


TIMES = ("s3_smoke_last_run_timestamp_seconds", "s3_smoke_last_success_timestamp_seconds")


def untimed(found):
    """The series but the two times, which are checked against the clock instead."""
    return {key: value for key, value in found.items() if key[0] not in TIMES}


def ours(found, log_file):
    """The program's series of one log, without mtail's prog and the logfile labels."""
    return {(name, frozenset(l for l in labels if l[0] not in ("prog", "logfile"))): value
            for (name, labels), value in found.items()
            if name.startswith("s3_smoke_") and ("logfile", log_file) in labels}


class Canary:
    """One log and what its runs so far must have left in mtail's series."""

    def __init__(self, path):
        self.path = path
        open(path, "w").close()  # mtail loses the first write to a file it has not seen
        self.lines_written = 0
        self.durations = {}
        self.succeeded_once = False
        self.check_failures = set()  # (step, reason) of the checks its runs failed at
        self.run = None

    def append(self, text):
        with open(self.path, "a", encoding="utf-8") as log:
            log.write(text)
        self.lines_written += text.count("\n")

    def ran(self, name, text, failure, started):
        self.run = (name, failure, started)
        self.durations.update(completed_steps(text.splitlines()))
        self.succeeded_once = self.succeeded_once or failure is None
        if failure is not None and failure not in FAILURES:
            self.check_failures.add(failure)

    def want(self):
        """The untimed series the last run must have left."""
        _, failure, _ = self.run
        want = {("s3_smoke_last_run_success", frozenset()): 0.0 if failure else 1.0}
        for step, reason in FAILURES + sorted(self.check_failures):
            key = ("s3_smoke_last_run_failure", frozenset({("step", step), ("reason", reason)}))
            want[key] = 1.0 if (step, reason) == failure else 0.0
        for step, seconds in self.durations.items():
            want[("s3_smoke_step_duration_seconds", frozenset({("step", step)}))] = seconds
        return want

    def problems(self, found):
        name, failure, started = self.run
        where = f"{os.path.basename(self.path)} after {name}"
        problems = []
        times = {series: found.pop((series, frozenset()), None) for series in TIMES}
        want = self.want()
        if found != want:
            gone = {k: v for k, v in want.items() if found.get(k) != v}
            extra = {k: v for k, v in found.items() if k not in want}
            problems.append(f"{where}: differs from the run at {gone}; "
                            f"series not expected: {extra}")
        ran = times["s3_smoke_last_run_timestamp_seconds"]
        if ran is None or not started - 1 <= ran <= time.time() + 1:
            problems.append(f"{where}: last run at {ran}, want about {started}")
        success = times["s3_smoke_last_success_timestamp_seconds"]
        if (success is None) == self.succeeded_once:
            problems.append(f"{where}: last success {success}")
        if failure is None and success != ran:
            problems.append(f"{where}: the success's time is not the run's")
        return problems


def main():
    if MTAIL is None:
        print("skipped: mtail is missing (Debian's package mtail)")
        return 77
    program, log_samples, metrics_samples = sys.argv[1:4]
    dirs = {"log": log_samples, "metrics": metrics_samples}
    runs = []
    for kind, name, failure in RUNS:
        path = os.path.join(dirs[kind], name + ".out")
        if not os.path.exists(path):
            print(f"FAIL: {path} is missing (the sample runs write it)")
            return 1
        with open(path, encoding="utf-8") as f:
            runs.append((name, f.read(), failure))

    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        programs = os.path.join(scratch, "progs")
        os.mkdir(programs)
        shutil.copy(program, programs)
        # Even a compile-only mtail opens its listener: on a free loopback port, not :3903 on
        # every address, where two checks at once would collide.
        compiled = subprocess.run([MTAIL, "-progs", programs, "-compile_only",
                                   "-address", "127.0.0.1", "-port", "0"],
                                  capture_output=True, text=True, timeout=60)
        if compiled.returncode != 0 or "compile failed" in compiled.stderr:
            print(f"FAIL: {program} does not compile:\n{compiled.stderr}")
            return 1
        canaries = [Canary(os.path.join(scratch, f"s3-smoke-{site}.log")) for site in "ab"]
        mtail_log = open(os.path.join(scratch, "mtail.log"), "w")
        logs = ",".join(canary.path for canary in canaries)
        command = lambda port: [MTAIL, "-progs", programs, "-logs", logs,
                                "-address", "127.0.0.1", "-port", str(port)]
        try:
            with services.service("mtail", command, "/metrics", mtail_log) as base:
                first, second = canaries
                for index, (name, text, failure) in enumerate(runs):
                    # The second log's run is another one, shifted by half the list.
                    other = runs[(index + len(runs) // 2) % len(runs)]
                    started = time.time()
                    lines = text.splitlines(keepends=True)
                    first.append("".join(lines[:len(lines) // 2]))
                    second.append(other[1])
                    first.append("".join(lines[len(lines) // 2:]))
                    first.ran(name, text, failure, started)
                    second.ran(other[0], other[1], other[2], started)

                    def read_all():
                        found = services.samples(services.fetch(base + "/metrics")[1])
                        counts = [found.get(("mtail_log_lines_total",
                                             frozenset({("logfile", canary.path)})))
                                  for canary in canaries]
                        wanted = [canary.lines_written for canary in canaries]
                        return found if counts == wanted else None
                    found = services.wait_until(f"mtail to read {name}", read_all)

                    # mtail counts a line as read before its program has run on it, so the
                    # series may lag the count for a moment.
                    settle = time.monotonic() + 5
                    while (any(untimed(ours(found, c.path)) != c.want() for c in canaries)
                           and time.monotonic() < settle):
                        time.sleep(0.05)
                        found = services.samples(services.fetch(base + "/metrics")[1])
                    for canary in canaries:
                        problems += canary.problems(ours(found, canary.path))
                # The first log's last run to complete ensure_bucket is the slow one.
                if first.durations.get("ensure_bucket", 0) < 0.03:
                    problems.append(f"the slow run's ensure_bucket: {first.durations}")
        finally:
            mtail_log.close()
        if services.report_problems(problems, [mtail_log.name]):
            return 1
    print(f"mtail: two logs of {len(runs)} real runs in a row each, their lines interleaved, "
          "the scraped series of each log's run as it ended, told apart by logfile")
    return 0


if __name__ == "__main__":
    sys.exit(main())
