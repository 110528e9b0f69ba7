#!/usr/bin/env python3
"""s3-smoke-exporter scraped by a real Prometheus, with its probe-based alert rules.

Usage: check_exporter_live.py EXPORTER ALERT_RULES CEPH_DIR MOTO_TLS_DIR. The store directories
are the end-to-end fixtures' (endpoint, credentials, and for TLS ca.pem). The exporter gets four
targets: Ceph RGW over HTTP, moto over TLS trusting only the run's private CA, "dead" (a loopback
port where nothing listens) and "stalled" (a loopback server that takes connections and never
answers). Prometheus, on a free loopback port, probes the first three every 2 s (scrape timeout
2 s) and the stalled one every 4 s with a scrape timeout of 3 s, all through the standard
multi-target relabelling from files of targets, scrapes the exporter's own /metrics, and
evaluates a copy of the rules every second with their times cut (for: to 3 s, an hour to 12 s).

Within a bounded wait, all at once: every series of the probes carries its target's name as
`target` and the exporter's address as `instance`; the latest probe_success is 1, 1, 0 and 0,
with s3_smoke_failure naming ensure_bucket and the reason (connection, deadline); the two stores
have a duration for each of the six steps and for each check of their configuration that is a
step of its own (Ceph RGW: consistency and presigned, moto: checksums, checks they pass); every
target has been probed at least MIN_PROBES times, and the stalled one's scrapes all succeeded,
each within its 3 s; the exporter counts the probes; and /api/v1/alerts shows exactly
S3SmokeProbeFailing and S3SmokeProbeNoRecentSuccess for the dead and the stalled target, nothing
for the stores. That takes some 20 s.
Exits 77 (skipped) when Prometheus or a store is missing, or no loopback port can be bound.
"""

import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # the shared modules are imported from the source tree
import check_alerts_live  # noqa: E402
import services  # noqa: E402

PROMETHEUS = shutil.which("prometheus")
WAIT = 60  # seconds for everything to hold at once; it takes about 20
MIN_PROBES = 5  # scrapes of each target before the figures count
STEPS = {"ensure_bucket", "put", "get", "update", "list", "delete"}
# A check that each store passes (the README's store table), each a step of the store's probes.
CHECKS = {"ceph": ["consistency", "presigned"], "moto-tls": ["checksums"]}
CUTS = [(r"for: 5m", "for: 3s"), (r"for: 10m", "for: 3s"), (r"\[1h\]", "[12s]"),
        (r"offset 1h", "offset 12s")]
STALLED_TIMEOUT = 3  # seconds, the stalled job's scrape timeout


class StalledStore(threading.Thread):
    """Takes connections on a loopback port, reads what comes, and never answers."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.settimeout(0.2)
        self.held = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.held.append(connection)

    def close(self):
        self.stop.set()
        self.join(timeout=5)
        for connection in self.held:
            connection.close()
        self.listener.close()


def read_store(directory):
    """(endpoint, access key, secret key, CA file or None) of a fixture's store."""
    with open(os.path.join(directory, "endpoint"), encoding="utf-8") as f:
        endpoint = f.read().strip()
    keys = {}
    with open(os.path.join(directory, "credentials"), encoding="utf-8") as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            keys[name] = value
    ca = os.path.join(directory, "ca.pem")
    return endpoint, keys["ACCESS_KEY"], keys["SECRET_KEY"], ca if os.path.exists(ca) else None


def private_file(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w",
              encoding="utf-8") as f:
        f.write(text)


def exporter_config(scratch, stores, dead_port, stalled_port):
    """The exporter's configuration: the stores and the two others, their keys in files."""
    lines = ["targets:"]
    nowhere = {"dead": (f"127.0.0.1:{dead_port}", "AKIDEXAMPLE", "unused", None),
               "stalled": (f"127.0.0.1:{stalled_port}", "AKIDEXAMPLE", "unused", None)}
    for name, (endpoint, access, secret, ca) in {**stores, **nowhere}.items():
        private_file(os.path.join(scratch, name + ".access"), access + "\n")
        private_file(os.path.join(scratch, name + ".secret"), secret + "\n")
        lines += [f"  - name: {name}", f"    endpoint: {endpoint}",
                  f"    access_key_file: {scratch}/{name}.access",
                  f"    secret_key_file: {scratch}/{name}.secret"]
        if ca:
            lines += ["    tls: true", f"    ca_file: {ca}"]
        if name in CHECKS:
            lines += [f"    checks: [{', '.join(CHECKS[name])}]"]
    path = os.path.join(scratch, "exporter.yml")
    private_file(path, "\n".join(lines) + "\n")
    return path


def prometheus_config(scratch, exporter_address):
    """Two probe jobs with the multi-target relabelling, and the exporter's own metrics."""
    relabelling = f"""    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: target
      - target_label: __address__
        replacement: {exporter_address}
"""
    with open(os.path.join(scratch, "stores.yml"), "w", encoding="utf-8") as f:
        f.write("- targets: [ceph, moto-tls, dead]\n")
    with open(os.path.join(scratch, "stalled.yml"), "w", encoding="utf-8") as f:
        f.write("- targets: [stalled]\n")
    path = os.path.join(scratch, "prometheus.yml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"""global: {{scrape_interval: 2s, scrape_timeout: 2s, evaluation_interval: 1s}}
rule_files: [rules.yml]
scrape_configs:
  - job_name: s3-smoke
    metrics_path: /probe
    file_sd_configs: [{{files: [stores.yml]}}]
{relabelling}  - job_name: s3-smoke-stalled
    metrics_path: /probe
    scrape_interval: 4s
    scrape_timeout: {STALLED_TIMEOUT}s
    file_sd_configs: [{{files: [stalled.yml]}}]
{relabelling}  - job_name: s3-smoke-exporter
    static_configs: [{{targets: ["{exporter_address}"]}}]
""")
    return path


def query(base, expression):
    """{frozenset of labels: value} of an instant query."""
    _, text = services.fetch(base + "/api/v1/query?query=" + urllib.parse.quote(expression))
    return {frozenset(r["metric"].items()): float(r["value"][1])
            for r in json.loads(text)["data"]["result"]}


def by_target(results):
    return {dict(labels).get("target"): value for labels, value in results.items()}


def all_series(base):
    _, text = services.fetch(base + "/api/v1/series?match[]=" +
                             urllib.parse.quote('{job=~"s3-smoke.*"}'))
    return json.loads(text)["data"]


def problems_now(base, exporter_address, want_alerts):
    """What does not hold yet, as texts; empty once everything does."""
    found = []
    probes = {"ceph": "s3-smoke", "moto-tls": "s3-smoke", "dead": "s3-smoke",
              "stalled": "s3-smoke-stalled"}
    for labels in all_series(base):
        job, name = labels.get("job"), labels["__name__"]
        if labels.get("instance") != exporter_address:
            found.append(f"{name} of {job} has instance {labels.get('instance')!r}")
        if job != "s3-smoke-exporter" and probes.get(labels.get("target")) != job:
            found.append(f"{name} of {job} has target {labels.get('target')!r}")
        if job == "s3-smoke-exporter" and "target" in labels and name.startswith("probe_"):
            found.append(f"the exporter's own {name} has a target label")

    counts = by_target(query(base, 'count_over_time(probe_success[5m])'))
    few = {t: counts.get(t, 0) for t in probes if counts.get(t, 0) < MIN_PROBES}
    if few:
        found.append(f"probed fewer than {MIN_PROBES} times: {few}")
    success = by_target(query(base, "probe_success"))
    want_success = {"ceph": 1, "moto-tls": 1, "dead": 0, "stalled": 0}
    if success != want_success:
        found.append(f"probe_success {success}, want {want_success}")
    failures = {dict(labels)["target"]: (dict(labels)["step"], dict(labels)["reason"])
                for labels in query(base, "s3_smoke_failure == 1")}
    want_failures = {"dead": ("ensure_bucket", "connection"),
                     "stalled": ("ensure_bucket", "deadline")}
    if failures != want_failures:
        found.append(f"s3_smoke_failure {failures}, want {want_failures}")
    for store in ("ceph", "moto-tls"):
        steps = {dict(labels)["step"] for labels in
                 query(base, f's3_smoke_step_duration_seconds{{target="{store}"}}')}
        want_steps = STEPS | (set(CHECKS[store]) - {"consistency"})
        if steps != want_steps:
            found.append(f"{store}'s steps {sorted(steps)}, want {sorted(want_steps)}")

    # The stalled probe's scrapes: all answered (up), none took as long as the scrape timeout.
    stalled = '{job="s3-smoke-stalled",target="stalled"}'
    up = query(base, f"min_over_time(up{stalled}[5m])")
    slowest = query(base, f"max_over_time(scrape_duration_seconds{stalled}[5m])")
    if list(up.values()) != [1.0]:
        found.append(f"the stalled target's scrapes failed: up {up}")
    if not slowest or max(slowest.values()) >= STALLED_TIMEOUT:
        found.append(f"the stalled target's slowest scrape took {slowest} s")

    counted = by_target(query(base, 's3_smoke_exporter_probes_total{result="success"}'))
    if counted.get("ceph", 0) < MIN_PROBES or counted.get("moto-tls", 0) < MIN_PROBES:
        found.append(f"the exporter counts {counted} successful probes")

    alerts = check_alerts_live.firing(base)
    if set(alerts) != want_alerts:
        found.append(f"firing {sorted(alerts)}, want {sorted(want_alerts)}")
    summary = alerts.get(("S3SmokeProbeFailing", probe_alert("dead", "s3-smoke", "warning",
                                                             exporter_address)))
    if summary is not None and summary != "S3 probe of dead fails at ensure_bucket (connection)":
        found.append(f"S3SmokeProbeFailing's summary for dead: {summary!r}")
    return found


def probe_alert(target, job, severity, instance):
    return frozenset({"severity": severity, "job": job, "instance": instance,
                      "target": target}.items())


def main():
    exporter, rules_file, ceph_dir, moto_dir = sys.argv[1:5]
    if PROMETHEUS is None:
        print("skipped: prometheus is missing (Debian's package prometheus)")
        return 77
    for directory in (ceph_dir, moto_dir):
        unavailable = os.path.join(directory, "unavailable")
        if os.path.exists(unavailable):
            with open(unavailable, encoding="utf-8") as f:
                print(f"skipped: {f.read().strip()}")
            return 77
    if not check_alerts_live.loopback_bindable():
        print("skipped: no port on 127.0.0.1 can be bound here, so Prometheus cannot listen")
        return 77
    with open(rules_file, encoding="utf-8") as f:
        rules = check_alerts_live.cut_rules(f.read(), CUTS)

    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "rules.yml"), "w", encoding="utf-8") as f:
            f.write(rules)
        stores = {"ceph": read_store(ceph_dir), "moto-tls": read_store(moto_dir)}
        stalled = StalledStore(services.free_port())
        stalled.start()
        config = exporter_config(scratch, stores, services.free_port(),
                                 stalled.listener.getsockname()[1])
        logs = {name: open(os.path.join(scratch, name + ".log"), "w")
                for name in ("exporter", "prometheus")}
        command = lambda port: [exporter, "--config", config, "--listen", f"127.0.0.1:{port}"]
        try:
            with services.service("s3-smoke-exporter", command, "/metrics",
                                  logs["exporter"]) as exporter_base:
                address = exporter_base[len("http://"):]
                prometheus_yml = prometheus_config(scratch, address)
                prometheus = lambda port: [PROMETHEUS, f"--config.file={prometheus_yml}",
                                           f"--storage.tsdb.path={scratch}/data",
                                           f"--web.listen-address=127.0.0.1:{port}"]
                with services.service("Prometheus", prometheus, "/-/ready",
                                      logs["prometheus"]) as base:
                    started = time.time()
                    want_alerts = {(alert, probe_alert(target, job, severity, address))
                                   for target, job in (("dead", "s3-smoke"),
                                                       ("stalled", "s3-smoke-stalled"))
                                   for alert, severity in (("S3SmokeProbeFailing", "warning"),
                                                           ("S3SmokeProbeNoRecentSuccess",
                                                            "critical"))}
                    last = []

                    def settled():
                        last[:] = problems_now(base, address, want_alerts)
                        return True if not last else None
                    try:
                        services.wait_until("the probes' series and alerts", settled, limit=WAIT)
                    except SystemExit as gave_up:
                        problems.append(str(gave_up).removeprefix("FAIL: "))
                        problems.extend(last)
                    took = time.time() - started
        finally:
            stalled.close()
            for log in logs.values():
                log.close()
        if services.report_problems(problems, [log.name for log in logs.values()]):
            return 1
    print(f"Prometheus: after {took:.0f} s every probe series labelled with its target and the "
          "exporter's address, probe_success 1 for Ceph RGW and TLS moto and 0 for the dead and "
          f"the stalled target (within {STALLED_TIMEOUT} s), and exactly their alerts firing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
