#!/usr/bin/env python3
"""contrib/prometheus/s3-smoke-push with a real Pushgateway on loopback, and the pushed series
read back from it.

Usage: check_pushgateway.py PUSH_WRAPPER BINARY SAMPLES_DIR. The wrapper runs the real binary
for two failed runs against one endpoint (a malformed endpoint, then the same without
credentials: no network needed), and a stand-in that leaves the file of a real successful run
(metrics_runs_test keeps it in SAMPLES_DIR). Checks that each group holds exactly the file's
series, that a push replaces its group, that the run's output and exit status pass through
unchanged, and that an unreachable gateway changes neither. Exits 77 (skipped) when the
Pushgateway or curl is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: no cache there
import services  # noqa: E402
from services import expect, problems  # noqa: E402

GATEWAY = shutil.which("prometheus-pushgateway")


def run(wrapper, binary, scratch, environment):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "S3SMOKE_BINARY": binary,
           "S3SMOKE_METRICS_FILE": os.path.join(scratch, "s3-smoke.prom"), **environment}
    return subprocess.run([wrapper], env=env, capture_output=True, text=True, timeout=60)


def pushed(base):
    """The gateway's s3_smoke_ samples, by the endpoint of their group."""
    _, text = services.fetch(base + "/metrics")
    groups = {}
    for (name, labels), value in services.samples(text).items():
        if name.startswith("s3_smoke_"):
            label_map = dict(labels)
            groups.setdefault(label_map.get("endpoint"), {})[(name, labels)] = value
    return groups


def as_pushed(sample_text):
    """A file's samples as the gateway shows them: with the group's job and an empty instance."""
    return {(name, labels | {("job", "s3-smoke"), ("instance", "")}): value
            for (name, labels), value in services.samples(sample_text).items()}


def main():
    if GATEWAY is None or shutil.which("curl") is None:
        print("skipped: prometheus-pushgateway or curl is missing (Debian's packages)")
        return 77
    wrapper, binary, samples_dir = sys.argv[1:4]
    success = os.path.join(samples_dir, "success.prom")
    if not os.path.exists(success):
        print(f"FAIL: {success} is missing (metrics_runs_test writes it)")
        return 1

    with tempfile.TemporaryDirectory() as scratch:
        log = open(os.path.join(scratch, "gateway.log"), "w")
        command = lambda port: [GATEWAY, f"--web.listen-address=127.0.0.1:{port}",
                                f"--persistence.file={scratch}/gateway.data"]
        metrics_file = os.path.join(scratch, "s3-smoke.prom")
        try:
            with services.service("the Pushgateway", command, "/-/ready", log) as base:
                gateway = {"S3SMOKE_PUSHGATEWAY_URL": base + "/"}
                credentials = {"MINIO_ROOT_USER": "smoke-user",
                               "MINIO_ROOT_PASSWORD": "smoke-secret-never-printed"}

                # A run that fails at start-up: its file is pushed, its status kept.
                bad = {"MINIO_ENDPOINT": "localhost:abc"}
                result = run(wrapper, binary, scratch, {**gateway, **bad, **credentials})
                expect("exit status of a failed run", result.returncode, 1)
                expect("the failed run's line", result.stdout,
                       '[APP_METRIC] ERROR s3.connect failed endpoint=localhost:abc | trace=parse '
                       '"http://localhost:abc": invalid port ":abc" after host\n')
                expect("standard error of a pushed run", result.stderr, "")
                with open(metrics_file, encoding="utf-8") as f:
                    connect_failure = f.read()
                expect("the group after the first push", pushed(base).get("localhost:abc"),
                       as_pushed(connect_failure))

                # The next run of that canary replaces its group: no series of the first stays.
                result = run(wrapper, binary, scratch, {**gateway, **bad})
                expect("exit status of a run without credentials", result.returncode, 1)
                with open(metrics_file, encoding="utf-8") as f:
                    config_failure = f.read()
                expect("the group after the second push", pushed(base).get("localhost:abc"),
                       as_pushed(config_failure))
                failures = services.series(services.samples(config_failure),
                                           "s3_smoke_last_run_failure")
                expect("the failure left", [dict(l)["step"] for l in failures], ["config"])

                # A successful run's file, left by a stand-in for the tool, in a group of its own.
                stand_in = os.path.join(scratch, "stand-in")
                with open(stand_in, "w") as f:
                    f.write(f'#!/bin/sh\ncp "{success}" "$S3SMOKE_METRICS_FILE"\n'
                            'echo "a run\'s lines"\n')
                os.chmod(stand_in, 0o755)
                with open(success, encoding="utf-8") as f:
                    success_text = f.read()
                endpoint = dict(next(iter(services.samples(success_text)))[1])["endpoint"]
                result = run(wrapper, stand_in, scratch, {**gateway, "MINIO_ENDPOINT": endpoint})
                expect("exit status of a successful run", result.returncode, 0)
                expect("the successful run's lines", result.stdout, "a run's lines\n")
                groups = pushed(base)
                expect("the successful run's group", groups.get(endpoint), as_pushed(success_text))
                expect("the other canary's group", groups.get("localhost:abc"),
                       as_pushed(config_failure))

            # The gateway is gone: the run's output and status stay, one line says so.
            result = run(wrapper, binary, scratch, {**gateway, **bad, **credentials})
            expect("exit status without a gateway", result.returncode, 1)
            expect("output without a gateway", result.stdout.startswith(
                "[APP_METRIC] ERROR s3.connect failed endpoint=localhost:abc"), True)
            expect("the last line without a gateway", result.stderr.splitlines()[-1:],
                   [f"s3-smoke-push: the metrics were not pushed to {base}/"])
        finally:
            log.close()
        if problems:
            print(open(os.path.join(scratch, "gateway.log")).read()[-3000:])

    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("Pushgateway: three real runs' files pushed by s3-smoke-push and read back, each push "
          "replacing its group; the runs' output and exit status unchanged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
