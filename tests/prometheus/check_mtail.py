#!/usr/bin/env python3
"""contrib/prometheus/s3_smoke.mtail in a real mtail, fed the binary's real output.

Usage: check_mtail.py PROGRAM LOG_SAMPLES_DIR METRICS_SAMPLES_DIR. The samples are what the
binary printed against the fake store (sample_runs_test and metrics_runs_test write them).
mtail runs as a daemon on a free loopback port and follows a log file; the runs are appended to
it one after another, as a log holds them, and after each run (once mtail has read all of its
lines) the scraped series must be those of that run. Exits 77 (skipped) when mtail is missing.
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
            ("update", "unknown"), ("list", "unknown"), ("delete", "unknown"),
            ("delete", "still_exists")]
METRIC = re.compile(r"^\[SERVICE_METRIC\] s3\.([a-z_]+)\.latency_ms=(\d+) ms$")

# The runs in the order they are appended, each with the failure it must show (None: success).
# Consecutive runs differ, so each run's series tell that mtail has moved on.
RUNS = [
    ("log", "whole-run", None),
    ("log", "put-rejected", ("put", "unknown")),  # a trace of several lines
    ("log", "framing-verbatim", ("get", "read_back_mismatch")),
    ("metrics", "look-alike-trace", ("put", "unknown")),  # a trace that mimics the tool's lines
    ("log", "config-missing", ("config", "config")),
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


def ours(found):
    """The program's series without mtail's prog label: {(name, labels): value}."""
    return {(name, frozenset(l for l in labels if l[0] != "prog")): value
            for (name, labels), value in found.items() if name.startswith("s3_smoke_")}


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
        log_file = os.path.join(scratch, "s3-smoke.log")
        open(log_file, "w").close()  # mtail loses the first write to a file it has not seen
        mtail_log = open(os.path.join(scratch, "mtail.log"), "w")
        command = lambda port: [MTAIL, "-progs", programs, "-logs", log_file,
                                "-address", "127.0.0.1", "-port", str(port)]
        try:
            with services.service("mtail", command, "/metrics", mtail_log) as base:
                lines_written = 0
                durations = {}
                succeeded_once = False
                for name, text, failure in runs:
                    started = time.time()
                    with open(log_file, "a", encoding="utf-8") as log:
                        log.write(text)
                    lines = text.splitlines()
                    lines_written += len(lines)

                    def read_all():
                        found = services.samples(services.fetch(base + "/metrics")[1])
                        got = found.get(("mtail_log_lines_total",
                                         frozenset({("logfile", log_file)})))
                        return found if got == lines_written else None
                    found = ours(services.wait_until(f"mtail to read {name}", read_all))

                    durations.update(completed_steps(lines))
                    succeeded_once = succeeded_once or failure is None
                    want = {("s3_smoke_last_run_success", frozenset()): 0.0 if failure else 1.0}
                    for step, reason in FAILURES:
                        key = ("s3_smoke_last_run_failure",
                               frozenset({("step", step), ("reason", reason)}))
                        want[key] = 1.0 if (step, reason) == failure else 0.0
                    for step, seconds in durations.items():
                        want[("s3_smoke_step_duration_seconds",
                              frozenset({("step", step)}))] = seconds
                    # mtail counts a line as read before its program has run on it, so the
                    # series may lag the count for a moment.
                    settle = time.monotonic() + 5
                    while untimed(found) != want and time.monotonic() < settle:
                        time.sleep(0.05)
                        found = ours(services.samples(services.fetch(base + "/metrics")[1]))
                    times = {}
                    for series in TIMES:
                        times[series] = found.pop((series, frozenset()), None)
                    if found != want:
                        gone = {k: v for k, v in want.items() if found.get(k) != v}
                        extra = {k: v for k, v in found.items() if k not in want}
                        problems.append(f"after {name}: differs from the run at {gone}; "
                                        f"series not expected: {extra}")
                    ran = times["s3_smoke_last_run_timestamp_seconds"]
                    if ran is None or not started - 1 <= ran <= time.time() + 1:
                        problems.append(f"after {name}: last run at {ran}, want about {started}")
                    if (times["s3_smoke_last_success_timestamp_seconds"] is None) == succeeded_once:
                        problems.append(f"after {name}: last success "
                                        f"{times['s3_smoke_last_success_timestamp_seconds']}")
                    if failure is None and times["s3_smoke_last_success_timestamp_seconds"] != ran:
                        problems.append(f"after {name}: the success's time is not the run's")
                if durations.get("ensure_bucket", 0) < 0.03:
                    problems.append(f"the slow run's ensure_bucket: {durations}")
        finally:
            mtail_log.close()
        if problems:
            print(open(os.path.join(scratch, "mtail.log")).read()[-3000:])

    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print(f"mtail: {len(runs)} real runs in a row, the scraped series of each as it ended")
    return 0


if __name__ == "__main__":
    sys.exit(main())
