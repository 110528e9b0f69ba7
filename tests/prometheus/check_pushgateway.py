#!/usr/bin/env python3
"""contrib/prometheus/s3-smoke-push with a real Pushgateway on loopback, and the pushed series
read back from it.

Usage: check_pushgateway.py PUSH_WRAPPER BINARY SAMPLES_DIR. The wrapper runs the real binary
for two failed runs against one endpoint (a malformed endpoint, then the same without
credentials: no network needed), and a stand-in that leaves the file of a real successful run
(metrics_runs_test keeps it in SAMPLES_DIR). Checks that each group holds exactly the file's
series, that a push replaces its group, that an endpoint written with a trailing / is the same
group, that two sites of one endpoint keep a group each, that the run's output and exit status
pass through unchanged, and that an unreachable gateway changes neither and adds one line on
standard error. A second gateway asks for a password: the wrapper's curl (run through a shim
that records its arguments) must deliver the one in the URL without it on its command line.
Last, with /tmp read-only (a mount namespace, as root), the wrapper without
S3SMOKE_METRICS_FILE still runs and pushes. Exits 77 (skipped) when the Pushgateway or curl is
missing.
"""

import base64
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: no cache there
import services  # noqa: E402
from services import expect, problems  # noqa: E402

GATEWAY = shutil.which("prometheus-pushgateway")
CURL = shutil.which("curl")
# The second gateway's user and password; the hash is bcrypt's, as its web config wants it.
GATEWAY_USER, GATEWAY_PASSWORD = "pusher", "gw-secret-never-shown"
GATEWAY_HASH = "$2b$04$C8Jj3QAB65HY2U9cVsQHCOdoPnBgvPKA4qj0YljKsvfNG4rGXpbLS"


def run(wrapper, binary, scratch, environment, metrics_file=True, prefix=()):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "S3SMOKE_BINARY": binary,
           **environment}
    if metrics_file:
        env["S3SMOKE_METRICS_FILE"] = os.path.join(scratch, "s3-smoke.prom")
    return subprocess.run([*prefix, wrapper], env=env, capture_output=True, text=True,
                          timeout=60)


def gateway_command(scratch, name, *flags):
    # Debian's gateway keeps its groups in /var/lib/prometheus by default: not these.
    return lambda port: [GATEWAY, f"--web.listen-address=127.0.0.1:{port}",
                         f"--persistence.file={scratch}/{name}.data", *flags]


def pushed(base):
    """The gateway's s3_smoke_ samples, by the endpoint and site of their group."""
    _, text = services.fetch(base + "/metrics")
    groups = {}
    for (name, labels), value in services.samples(text).items():
        if name.startswith("s3_smoke_"):
            label_map = dict(labels)
            group = (label_map.get("endpoint"), label_map.get("site"))
            groups.setdefault(group, {})[(name, labels)] = value
    return groups


def as_pushed(sample_text, **group):
    """A file's samples as the gateway shows them: with the group's job, an empty instance and
    the group's other labels in place of the file's."""
    labels_of_group = {"job": "s3-smoke", "instance": "", **group}
    return {(name, frozenset({**dict(labels), **labels_of_group}.items())): value
            for (name, labels), value in services.samples(sample_text).items()}


def curl_shim(scratch):
    """A curl that records its arguments, then runs the real one: a directory for PATH."""
    shim_dir = os.path.join(scratch, "shim")
    os.mkdir(shim_dir)
    with open(os.path.join(shim_dir, "curl"), "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >>"{scratch}/curl-arguments"\n'
                f'exec {shlex.quote(CURL)} "$@"\n')
    os.chmod(os.path.join(shim_dir, "curl"), 0o755)
    return shim_dir


def password_kept(wrapper, binary, scratch, bad):
    """A gateway that wants a password: the URL's reaches it, and no command line holds it."""
    web_config = os.path.join(scratch, "web.yml")
    with open(web_config, "w") as f:
        f.write(f"basic_auth_users:\n  {GATEWAY_USER}: '{GATEWAY_HASH}'\n")
    log = open(os.path.join(scratch, "gateway-auth.log"), "w")
    command = gateway_command(scratch, "auth", f"--web.config.file={web_config}")
    shim = curl_shim(scratch)
    path = shim + ":" + os.environ.get("PATH", "/usr/bin:/bin")
    try:
        with services.service("the Pushgateway with a password", command, "/-/ready", log,
                               ready_status=401) as base:
            host = base[len("http://"):]
            for password, pushed_ok in ((GATEWAY_PASSWORD, True), ("wrong-password", False)):
                url = f"http://{GATEWAY_USER}:{password}@{host}"
                result = run(wrapper, binary, scratch,
                             {**bad, "PATH": path, "S3SMOKE_PUSHGATEWAY_URL": url})
                want = "" if pushed_ok else (f"s3-smoke-push: the metrics were not pushed to "
                                             f"http://***@{host} (HTTP status 401)\n")
                expect(f"standard error with the password {password}", result.stderr, want)
            login = base64.b64encode(f"{GATEWAY_USER}:{GATEWAY_PASSWORD}".encode()).decode()
            _, text = services.fetch(base + "/metrics", headers={"Authorization": "Basic " + login})
            expect("the group pushed with the password", 'endpoint="localhost:abc"' in text, True)
    finally:
        log.close()
    with open(os.path.join(scratch, "curl-arguments")) as f:
        arguments = f.read()
    expect("curl's runs", len(arguments.splitlines()), 2)
    for secret in (GATEWAY_PASSWORD, "wrong-password"):
        expect(f"{secret} on curl's command line", secret in arguments, False)


def read_only_tmp(wrapper, binary, base, bad):
    """Without S3SMOKE_METRICS_FILE and with /tmp read-only, as in a pod: the file goes to
    /dev/shm and is pushed; with /dev/shm read-only too, the run goes on, one line says why."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"],
                                           capture_output=True).returncode != 0:
        return "left out: a mount namespace for a read-only /tmp needs root (unshare -m)"
    mounts = "mount --bind -o ro /tmp /tmp"
    for extra, pushes in (("", True), (" && mount --bind -o ro /dev/shm /dev/shm", False)):
        prefix = ["unshare", "-m", "sh", "-c", f'{mounts}{extra} && exec "$0"']
        before = pushed(base).get(("localhost:abc", "ro"))
        result = run(wrapper, binary, "", {**bad, "S3SMOKE_PUSHGATEWAY_URL": base,
                                           "S3SMOKE_SITE": "ro"},
                     metrics_file=False, prefix=prefix)
        expect("exit status with a read-only /tmp", result.returncode, 1)
        expect("the run's line with a read-only /tmp", result.stdout.startswith(
            "[APP_METRIC] ERROR config missing | trace="), True)
        group = pushed(base).get(("localhost:abc", "ro"))
        if pushes:
            expect("standard error with /dev/shm writable", result.stderr, "")
            expect("the group pushed from /dev/shm", group is not None and group != before,
                   True)
        else:
            expect("standard error with nothing writable", result.stderr,
                   "s3-smoke-push: no directory for the metrics file can be written ($TMPDIR, "
                   "/tmp, /dev/shm): the run is not pushed\n")
            expect("the group with nothing writable", group, before)
    return "with /tmp read-only, pushed from /dev/shm"


def main():
    if GATEWAY is None or CURL is None:
        print("skipped: prometheus-pushgateway or curl is missing (Debian's packages)")
        return 77
    wrapper, binary, samples_dir = sys.argv[1:4]
    success = os.path.join(samples_dir, "success.prom")
    if not os.path.exists(success):
        print(f"FAIL: {success} is missing (metrics_runs_test writes it)")
        return 1

    with tempfile.TemporaryDirectory() as scratch:
        log = open(os.path.join(scratch, "gateway.log"), "w")
        command = gateway_command(scratch, "gateway")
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
                expect("the group after the first push", pushed(base).get(("localhost:abc", None)),
                       as_pushed(connect_failure))

                # The next run of that canary replaces its group: no series of the first stays.
                result = run(wrapper, binary, scratch, {**gateway, **bad})
                expect("exit status of a run without credentials", result.returncode, 1)
                with open(metrics_file, encoding="utf-8") as f:
                    config_failure = f.read()
                expect("the group after the second push", pushed(base).get(("localhost:abc", None)),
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
                expect("the successful run's group", groups.get((endpoint, None)),
                       as_pushed(success_text))
                expect("the other canary's group", groups.get(("localhost:abc", None)),
                       as_pushed(config_failure))

                # The endpoint with a trailing /: the same group, its label written one way.
                # Two sites of one endpoint: a group each, labelled with the site.
                for site in (None, "site-a", "site-b"):
                    environment = {**gateway, "MINIO_ENDPOINT": endpoint + "/"}
                    if site:
                        environment["S3SMOKE_SITE"] = site
                    result = run(wrapper, stand_in, scratch, environment)
                    expect(f"standard error of the run at {site}", result.stderr, "")
                groups = pushed(base)
                expect("the groups", sorted(map(str, groups)), sorted(map(str, [
                    ("localhost:abc", None), (endpoint, None), (endpoint, "site-a"),
                    (endpoint, "site-b")])))
                for site in ("site-a", "site-b"):
                    expect(f"the group of {site}", groups.get((endpoint, site)),
                           as_pushed(success_text, site=site))
                read_only = read_only_tmp(wrapper, binary, base, bad)

            # The gateway is gone: the run's output and status stay, one line says so.
            result = run(wrapper, binary, scratch, {**gateway, **bad, **credentials})
            expect("exit status without a gateway", result.returncode, 1)
            expect("output without a gateway", result.stdout.startswith(
                "[APP_METRIC] ERROR s3.connect failed endpoint=localhost:abc"), True)
            expect("standard error without a gateway", result.stderr,
                   f"s3-smoke-push: the metrics were not pushed to {base}/ (curl exit status 7)\n")
            password_kept(wrapper, binary, scratch, bad)
        finally:
            log.close()
        if services.report_problems(problems, [log.name]):
            return 1
    print("Pushgateway: real runs' files pushed by s3-smoke-push and read back, each push "
          "replacing its group (job, endpoint without a trailing /, site); the runs' output and "
          "exit status unchanged; a failed push one line; the URL's password delivered through "
          f"curl's standard input, on no command line; {read_only}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
