#!/usr/bin/env python3
"""The alert rules in a real Prometheus, fed by a real node_exporter and a real Pushgateway.

Usage: check_alerts_live.py ALERT_RULES. Starts the three on free loopback ports; Prometheus
scrapes both every second and evaluates a copy of the rules every second, their times cut
(for: to 3 s, 30 minutes to 6 s, an hour to 12 s, a day to 2 minutes). Five canaries at once,
their files as the tool writes them (endpoint and site labels):
  - a: fails every second, each run at another step and for another reason than the one before;
  - b: succeeds every second, until its file is removed while the others run;
  - c: succeeded once, then stopped, its file left in place;
  - d: pushed once to the Pushgateway, a failure, and never again;
  - e: succeeds every second throughout.
Within a bounded wait, /api/v1/alerts must show exactly S3SmokeFailing for a (with the latest
run's step and reason in its summary), S3SmokeNoRecentSuccess for a once it has failed longer
than that limit, and S3SmokeNotRunning for b, c and d, each with the canary's labels and the
severity only; and nothing else once c's last success is older than the no-success limit.
Exits 77 (skipped) when a tool is missing or no loopback port can be bound.
"""

import json
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: no cache there
import services  # noqa: E402

TOOLS = {name: shutil.which(name) for name in
         ("prometheus", "prometheus-node-exporter", "prometheus-pushgateway")}
ENDPOINT = "store.example:9000"
WAIT = 45  # seconds for the alerts to settle; they take about 15

# The rules' times, cut: each must be found, or the copy would keep a time of the real rules.
CUTS = [(r"for: 5m", "for: 3s"), (r"for: 10m", "for: 3s"), (r"\b1800\b", "6"),
        (r"\b3600\b", "12"), (r"\[1h\]", "[12s]"), (r"\[1d\]", "[2m]")]
NO_SUCCESS_LIMIT = 12
FAILURES = [("put", "timeout"), ("ensure_bucket", "connection")]


def cut_rules(text, cuts=CUTS):
    for pattern, short in cuts:
        text, found = re.subn(pattern, short, text)
        if not found:
            raise SystemExit(f"FAIL: the rules hold no {pattern!r} to shorten")
    return text


def run_file(site, ended, success, last_success, failure=None):
    """A run's metrics file as the tool writes it (the series the rules read)."""
    labels = f'endpoint="{ENDPOINT}",site="{site}"'
    lines = [f"s3_smoke_last_run_success{{{labels}}} {1 if success else 0}",
             f"s3_smoke_last_run_timestamp_seconds{{{labels}}} {ended:.3f}"]
    if last_success is not None:
        lines.append(f"s3_smoke_last_success_timestamp_seconds{{{labels}}} {last_success:.3f}")
    if failure:
        lines.append(f's3_smoke_last_run_failure{{{labels},step="{failure[0]}",'
                     f'reason="{failure[1]}"}} 1')
    return "\n".join(lines) + "\n"


def put(directory, name, text):
    """Replaces directory/name atomically, as the tool does."""
    temporary = os.path.join(directory, "." + name + ".new")
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(temporary, os.path.join(directory, name))


class Canaries(threading.Thread):
    """Writes the files of a and e, and of b until told to stop, every second."""

    def __init__(self, textfiles):
        super().__init__(daemon=True)
        self.textfiles = textfiles
        self.stop = threading.Event()
        self.b_running = True
        self.runs = 0

    def run(self):
        while not self.stop.is_set():
            now = time.time()
            failure = FAILURES[self.runs % len(FAILURES)]
            self.runs += 1
            put(self.textfiles, "a.prom", run_file("a", now, False, None, failure))
            put(self.textfiles, "e.prom", run_file("e", now, True, now))
            if self.b_running:
                put(self.textfiles, "b.prom", run_file("b", now, True, now))
            self.stop.wait(1)


def firing(base):
    """The firing alerts: {(alertname, frozenset of the other labels): summary}."""
    _, text = services.fetch(base + "/api/v1/alerts")
    alerts = {}
    for alert in json.loads(text)["data"]["alerts"]:
        if alert["state"] == "firing":
            labels = dict(alert["labels"])
            name = labels.pop("alertname")
            alerts[(name, frozenset(labels.items()))] = alert["annotations"].get("summary")
    return alerts


def canary(site, severity, **target):
    return frozenset({"severity": severity, "endpoint": ENDPOINT, "site": site, **target}.items())


def loopback_bindable():
    try:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
        return True
    except OSError:
        return False


def main():
    missing = [name for name, path in TOOLS.items() if path is None]
    if missing:
        print(f"skipped: {', '.join(missing)} missing (Debian's packages of those names)")
        return 77
    if not loopback_bindable():
        print("skipped: no port on 127.0.0.1 can be bound here, so Prometheus cannot listen")
        return 77
    with open(sys.argv[1], encoding="utf-8") as f:
        rules = cut_rules(f.read())

    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        textfiles = os.path.join(scratch, "textfiles")
        os.mkdir(textfiles)
        with open(os.path.join(scratch, "rules.yml"), "w", encoding="utf-8") as f:
            f.write(rules)
        logs = {name: open(os.path.join(scratch, name + ".log"), "w") for name in TOOLS}
        exporter = lambda port: [TOOLS["prometheus-node-exporter"],
                                 f"--web.listen-address=127.0.0.1:{port}",
                                 f"--collector.textfile.directory={textfiles}",
                                 "--collector.disable-defaults", "--collector.textfile"]
        # Debian's gateway keeps its groups in /var/lib/prometheus by default: not this one's.
        gateway = lambda port: [TOOLS["prometheus-pushgateway"],
                                f"--web.listen-address=127.0.0.1:{port}",
                                f"--persistence.file={scratch}/gateway.data"]
        writer = Canaries(textfiles)
        try:
            with services.service("node_exporter", exporter, "/metrics",
                                  logs["prometheus-node-exporter"]) as node, \
                    services.service("the Pushgateway", gateway, "/-/ready",
                                     logs["prometheus-pushgateway"]) as push:
                node_target, push_target = node[len("http://"):], push[len("http://"):]
                config = os.path.join(scratch, "prometheus.yml")
                with open(config, "w", encoding="utf-8") as f:
                    f.write(f"""global: {{scrape_interval: 1s, evaluation_interval: 1s}}
rule_files: [rules.yml]
scrape_configs:
  - job_name: node
    static_configs: [{{targets: ["{node_target}"]}}]
  - job_name: pushgateway
    honor_labels: true
    static_configs: [{{targets: ["{push_target}"]}}]
""")
                prometheus = lambda port: [TOOLS["prometheus"], f"--config.file={config}",
                                           f"--storage.tsdb.path={scratch}/data",
                                           f"--web.listen-address=127.0.0.1:{port}"]
                started = time.time()
                put(textfiles, "c.prom", run_file("c", started, True, started))
                group = f"{push}/metrics/job/s3-smoke/endpoint/{ENDPOINT}/site/d"
                services.fetch(group, method="PUT", data=run_file(
                    "d", started, False, None, ("get", "read_back_mismatch")).encode())
                writer.start()
                with services.service("Prometheus", prometheus, "/-/ready",
                                      logs["prometheus"]) as base:
                    # b runs at first, then its file goes while the others run on.
                    services.wait_until("Prometheus to scrape b", lambda: True if services.fetch(
                        base + '/api/v1/query?query=s3_smoke_last_run_timestamp_seconds'
                        '{site="b"}')[1].count('"site":"b"') else None)
                    writer.b_running = False
                    time.sleep(0.1)  # a write in progress ends before the file goes
                    os.remove(os.path.join(textfiles, "b.prom"))

                    node_labels = {"job": "node", "instance": node_target}
                    want = {("S3SmokeFailing", canary("a", "warning", **node_labels)),
                            ("S3SmokeNotRunning", canary("b", "warning", **node_labels)),
                            ("S3SmokeNotRunning", canary("c", "warning", **node_labels)),
                            # a has failed for longer than the no-success limit.
                            ("S3SmokeNoRecentSuccess", canary("a", "critical", **node_labels)),
                            # The gateway's empty instance stays empty (honor_labels).
                            ("S3SmokeNotRunning", canary("d", "warning", job="s3-smoke"))}
                    seen = {}

                    def settled():
                        seen.clear()
                        seen.update(firing(base))
                        old_enough = time.time() - started > NO_SUCCESS_LIMIT + 2
                        return True if set(seen) == want and old_enough else None
                    try:
                        services.wait_until("the expected alerts, and only those", settled,
                                            limit=WAIT)
                    except SystemExit as gave_up:
                        gave_up = str(gave_up).removeprefix("FAIL: ")
                        problems.append(f"{gave_up}: firing {sorted(seen)}, want {sorted(want)}")
                    took = time.time() - started
                    summary = seen.get(("S3SmokeFailing", canary("a", "warning", **node_labels)))
                    latest = [f"S3 smoke test fails at {step} ({reason}) on {ENDPOINT}"
                              for step, reason in FAILURES]
                    if summary not in latest:
                        problems.append(f"S3SmokeFailing's summary {summary!r}, want one of "
                                        f"{latest}")
                    if writer.runs < 8:
                        problems.append(f"only {writer.runs} runs of a were written")
        finally:
            writer.stop.set()
            for log in logs.values():
                log.close()
        if services.report_problems(problems, [log.name for log in logs.values()]):
            return 1
    print(f"Prometheus: after {took:.0f} s exactly S3SmokeFailing and S3SmokeNoRecentSuccess for "
          "the canary failing at changing steps and S3SmokeNotRunning for the removed, the "
          "stopped and the stale pushed canary, each with its own labels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
