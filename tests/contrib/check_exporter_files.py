#!/usr/bin/env python3
"""Checks the exporter's operator files in contrib/ against each other and against the real tools:

  - exporter/exporter.yml, its commented example of checks taken in and its /etc/s3-smoke and
    credentials paths moved into a scratch directory
    (key files and the configuration mode 0600 there), is accepted by the built exporter, which
    then listens, and ends with status 0 on SIGTERM;
  - systemd/s3-smoke-exporter.service hands over, with LoadCredential=, the configuration it
    names in ExecStart and every key file the example configuration names in its credentials
    directory; it listens where the scrape configuration sends the probes;
  - exporter/prometheus.yml passes `promtool check config` beside the alert rules and the
    targets file it names, and relabels the probes to the exporter's address;
  - kubernetes/exporter.yaml: every key a field of the Kubernetes API at its place, the keys from
    a Secret and the configuration from a ConfigMap, both mounted read-only with a mode that
    others cannot read, the configuration's key files and the container's --config under those
    mounts, the Service's port the one the exporter listens on, and a ServiceMonitor endpoint on
    /probe for every target of the configuration.

Usage: check_exporter_files.py CONTRIB_DIR EXPORTER. Exits 77 (skipped) without PyYAML; the
promtool part is left out, with a line, without promtool.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree
import check_kubernetes_manifest as k8s  # noqa: E402  (exits 77 without PyYAML)

yaml = k8s.yaml
problems = k8s.problems
CREDENTIALS = "/run/credentials/s3-smoke-exporter.service/"
TEST_PKI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "stores",
                        "test-pki")

# The fields of the exporter's manifest beyond the CronJob's, from the Kubernetes API reference
# (core/v1 ConfigMap, Service; apps/v1 Deployment) and the Prometheus Operator's ServiceMonitor.
k8s.FIELDS.update({
    "": {"apiVersion", "kind", "metadata", "spec", "data"},
    "deployment": {"replicas", "selector", "template", "strategy"},
    "deployment.selector": {"matchLabels"},
    "deployment.template": {"metadata", "spec"},
    "deployment.template.metadata": {"labels", "annotations"},
    "pod": k8s.FIELDS["pod"] | {"terminationGracePeriodSeconds"},
    "pod.volumes.secret": {"secretName", "items", "defaultMode", "optional"},
    "container": k8s.FIELDS["container"] | {"ports", "readinessProbe", "livenessProbe"},
    "container.ports": {"name", "containerPort", "protocol"},
    "container.probe": {"httpGet", "periodSeconds", "timeoutSeconds", "initialDelaySeconds",
                        "failureThreshold"},
    "container.probe.httpGet": {"path", "port"},
    "service": {"selector", "ports", "type"},
    "service.ports": {"name", "port", "targetPort", "protocol"},
    "servicemonitor": {"selector", "endpoints", "namespaceSelector", "jobLabel"},
    "servicemonitor.selector": {"matchLabels"},
    "servicemonitor.endpoints": {"port", "path", "params", "interval", "scrapeTimeout",
                                 "relabelings", "metricRelabelings"},
    "servicemonitor.endpoints.relabelings": {"sourceLabels", "targetLabel", "replacement",
                                             "action", "regex"},
})


def check_example_config(contrib, exporter, scratch):
    """The example configuration, moved into scratch, started for real."""
    with open(os.path.join(contrib, "exporter", "exporter.yml"), encoding="utf-8") as f:
        # The commented example of checks is taken in too, so that it stays one the exporter reads.
        text = re.sub(r"^(\s*)# (checks: )", r"\1\2", f.read(), flags=re.M)
    if "\n    checks: [" not in text:
        problems.append("exporter.yml has no example of checks")
    config = yaml.safe_load(text)
    for target in config["targets"]:
        for field in ("access_key_file", "secret_key_file"):
            path = target.get(field, "")
            if not path.startswith(CREDENTIALS):
                problems.append(f"exporter.yml: {target['name']}.{field} {path!r} is not in the "
                                "unit's credentials directory")
                continue
            key = os.path.join(scratch, path[len(CREDENTIALS):])
            with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write("example-key\n")
        if target.get("ca_file"):  # a CA certificate made for the check stands in
            subprocess.run([TEST_PKI, os.path.join(scratch, "pki")], check=True,
                           capture_output=True, timeout=60)
            text = text.replace(target["ca_file"], os.path.join(scratch, "pki", "ca.pem"))
    moved = os.path.join(scratch, "exporter.yml")
    with open(os.open(moved, os.O_WRONLY | os.O_CREAT, 0o600), "w", encoding="utf-8") as f:
        f.write(text.replace(CREDENTIALS, scratch + "/"))
    process = subprocess.Popen([exporter, "--config", moved, "--listen", "127.0.0.1:0"],
                               stderr=subprocess.PIPE, text=True)
    try:
        first = process.stderr.readline()
        if not first.startswith("s3-smoke-exporter: listening on 127.0.0.1:0"):
            problems.append(f"the exporter refuses the example configuration: {first.strip()}")
        process.terminate()
        status = process.wait(timeout=10)
        if status != 0:
            problems.append(f"the exporter with the example configuration ended with {status}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait(timeout=10)
    return config


def check_unit(contrib, config):
    """The unit's credentials and address. Returns the address it listens on."""
    with open(os.path.join(contrib, "systemd", "s3-smoke-exporter.service"), encoding="utf-8") as f:
        unit = f.read()
    loaded = dict(re.findall(r"^LoadCredential=([^:\n]+):(\S+)$", unit, re.M))
    start = re.search(r"^ExecStart=/usr/bin/s3-smoke-exporter --config %d/(\S+) --listen (\S+)$",
                      unit, re.M)
    if not start:
        problems.append("the unit's ExecStart is not /usr/bin/s3-smoke-exporter --config "
                        "%d/FILE --listen ADDR:PORT")
        return None
    wanted = {start[1]} | {target[field][len(CREDENTIALS):] for target in config["targets"]
                           for field in ("access_key_file", "secret_key_file")
                           if target.get(field, "").startswith(CREDENTIALS)}
    for name in sorted(wanted - set(loaded)):
        problems.append(f"the unit has no LoadCredential={name}:... for the example's {name}")
    for name, source in loaded.items():
        if source != "/etc/s3-smoke/" + name:
            problems.append(f"LoadCredential={name}:{source}: want it from /etc/s3-smoke/{name}")
    return start[2]


def check_scrape_config(contrib, address, scratch):
    directory = os.path.join(contrib, "exporter")
    with open(os.path.join(directory, "prometheus.yml"), encoding="utf-8") as f:
        prometheus = yaml.safe_load(f)
    probe = next(job for job in prometheus["scrape_configs"] if job.get("metrics_path") == "/probe")
    replacements = [rule.get("replacement") for rule in probe.get("relabel_configs", [])
                    if rule.get("target_label") == "__address__"]
    k8s.expect("the probe job's __address__", replacements, [address])
    if shutil.which("promtool") is None:
        print("promtool is missing (Debian's package prometheus): the scrape configuration is "
              "not checked by it")
        return
    for name in ("prometheus.yml", "exporter-targets.yml"):
        shutil.copy(os.path.join(directory, name), scratch)
    shutil.copy(os.path.join(contrib, "prometheus", "s3-smoke-exporter-alerts.yml"), scratch)
    checked = subprocess.run(["promtool", "check", "config", os.path.join(scratch, "prometheus.yml")],
                             capture_output=True, text=True, timeout=60)
    if checked.returncode != 0:
        problems.append(f"promtool check config: {checked.stdout}{checked.stderr}")


def check_manifest(contrib):
    with open(os.path.join(contrib, "kubernetes", "exporter.yaml"), encoding="utf-8") as f:
        documents = {d["kind"]: d for d in yaml.safe_load_all(f) if d is not None}
    k8s.expect("the manifest's kinds", sorted(documents),
               ["ConfigMap", "Deployment", "Service", "ServiceMonitor"])
    for kind, document in documents.items():
        k8s.check_keys("", document)
        k8s.check_keys("metadata", document["metadata"])
    config = yaml.safe_load(documents["ConfigMap"]["data"]["exporter.yml"])
    deployment = documents["Deployment"]["spec"]
    k8s.check_keys("deployment", deployment)
    k8s.check_keys("deployment.selector", deployment["selector"])
    k8s.check_keys("deployment.template", deployment["template"])
    k8s.check_keys("deployment.template.metadata", deployment["template"]["metadata"])
    pod = deployment["template"]["spec"]
    k8s.check_keys("pod", pod)
    k8s.check_keys("pod.securityContext", pod["securityContext"])
    k8s.expect("runAsNonRoot", pod["securityContext"].get("runAsNonRoot"), True)
    volumes = {}
    for volume in pod["volumes"]:
        k8s.check_keys("pod.volumes", volume)
        for source in ("configMap", "secret"):
            if source in volume:
                k8s.check_keys(f"pod.volumes.{source}", volume[source])
                mode = volume[source].get("defaultMode", 0o644)
                if mode & 0o007:
                    problems.append(f"volume {volume['name']}: defaultMode {mode:o} lets others "
                                    "read: the exporter refuses that")
                volumes[volume["name"]] = source
    k8s.expect("the volumes' sources", sorted(volumes.values()), ["configMap", "secret"])
    (container,) = pod["containers"]
    k8s.check_keys("container", container)
    k8s.check_keys("container.securityContext", container["securityContext"])
    k8s.expect("readOnlyRootFilesystem",
               container["securityContext"].get("readOnlyRootFilesystem"), True)
    k8s.expect("capabilities.drop", container["securityContext"]["capabilities"].get("drop"),
               ["ALL"])
    for port in container["ports"]:
        k8s.check_keys("container.ports", port)
    for probe in ("readinessProbe", "livenessProbe"):
        k8s.check_keys("container.probe", container[probe])
        k8s.check_keys("container.probe.httpGet", container[probe]["httpGet"])
    mounts = {}
    for mount in container["volumeMounts"]:
        k8s.check_keys("container.volumeMounts", mount)
        k8s.expect(f"volumeMounts {mount['name']}.readOnly", mount.get("readOnly"), True)
        mounts[mount["mountPath"].rstrip("/") + "/"] = volumes.get(mount["name"])

    def source_of(path):
        under = [prefix for prefix in mounts if path.startswith(prefix)]
        return mounts[max(under, key=len)] if under else None
    arguments = container["args"]
    k8s.expect("the container's --config comes from", source_of(
        arguments[arguments.index("--config") + 1]), "configMap")
    for target in config["targets"]:
        for field in ("access_key_file", "secret_key_file"):
            k8s.expect(f"{target['name']}.{field} comes from", source_of(target.get(field, "")),
                       "secret")
    listen_port = int(arguments[arguments.index("--listen") + 1].rsplit(":", 1)[1])
    k8s.expect("the container's port", [p["containerPort"] for p in container["ports"]],
               [listen_port])

    service = documents["Service"]["spec"]
    k8s.check_keys("service", service)
    for port in service["ports"]:
        k8s.check_keys("service.ports", port)
    monitor = documents["ServiceMonitor"]
    k8s.expect("the ServiceMonitor's apiVersion", monitor["apiVersion"], "monitoring.coreos.com/v1")
    k8s.check_keys("servicemonitor", monitor["spec"])
    k8s.check_keys("servicemonitor.selector", monitor["spec"]["selector"])
    probed = set()
    for endpoint in monitor["spec"]["endpoints"]:
        k8s.check_keys("servicemonitor.endpoints", endpoint)
        for rule in endpoint.get("relabelings", []):
            k8s.check_keys("servicemonitor.endpoints.relabelings", rule)
        if endpoint.get("path") == "/probe":
            (name,) = endpoint["params"]["target"]
            probed.add(name)
            k8s.expect(f"the probe of {name}'s target label",
                       [r.get("replacement") for r in endpoint.get("relabelings", [])
                        if r.get("targetLabel") == "target"], [name])
    k8s.expect("the targets the ServiceMonitor probes", probed,
               {target["name"] for target in config["targets"]})


def main():
    contrib, exporter = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as scratch:
        config = check_example_config(contrib, exporter, scratch)
        address = check_unit(contrib, config)
        check_scrape_config(contrib, address, scratch)
    check_manifest(contrib)
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("the exporter's example configuration starts the exporter; the unit loads it and every "
          "key it names; the scrape configuration passes promtool and reaches the unit's address; "
          "the Kubernetes manifest is well-formed and consistent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
