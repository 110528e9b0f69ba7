#!/usr/bin/env python3
"""Checks contrib/kubernetes/cronjob.yaml: it parses as YAML, every key is a field that the
Kubernetes API has at that place (batch/v1 CronJob down to the container), and it says what the
README promises: credentials from a Secret, no two runs at once, no retries, resources that fit.

Usage: check_kubernetes_manifest.py MANIFEST. Exits 77 (skipped) when no Python here has PyYAML
(Debian's package python3-yaml).
"""

import os
import re
import sys

try:
    import yaml
except ImportError:
    # The interpreter on PATH may be another than Debian's, which python3-yaml serves.
    if sys.executable != "/usr/bin/python3" and os.access("/usr/bin/python3", os.X_OK) \
            and not os.environ.get("S3SMOKE_NO_REEXEC"):
        os.environ["S3SMOKE_NO_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("skipped: PyYAML is missing (Debian's package python3-yaml)")
    sys.exit(77)

# The fields this manifest may use, per place, from the Kubernetes API reference (batch/v1
# CronJobSpec, JobSpec; core/v1 PodSpec, Container, EnvVar, ...). A misspelt key is not one.
FIELDS = {
    "": {"apiVersion", "kind", "metadata", "spec"},
    "metadata": {"name", "namespace", "labels", "annotations"},
    "spec": {"schedule", "timeZone", "concurrencyPolicy", "startingDeadlineSeconds", "suspend",
             "successfulJobsHistoryLimit", "failedJobsHistoryLimit", "jobTemplate"},
    "spec.jobTemplate": {"metadata", "spec"},
    "spec.jobTemplate.spec": {"backoffLimit", "activeDeadlineSeconds", "ttlSecondsAfterFinished",
                              "completions", "parallelism", "template"},
    "spec.jobTemplate.spec.template": {"metadata", "spec"},
    "spec.jobTemplate.spec.template.metadata": {"labels", "annotations"},
    "pod": {"restartPolicy", "automountServiceAccountToken", "enableServiceLinks",
            "securityContext", "containers", "serviceAccountName", "nodeSelector", "tolerations",
            "volumes"},
    "pod.volumes": {"name", "emptyDir", "secret", "configMap"},
    "pod.volumes.emptyDir": {"medium", "sizeLimit"},
    "pod.volumes.configMap": {"name", "items", "defaultMode", "optional"},
    "pod.volumes.configMap.items": {"key", "path", "mode"},
    "pod.securityContext": {"runAsNonRoot", "runAsUser", "runAsGroup", "fsGroup", "seccompProfile"},
    "pod.securityContext.seccompProfile": {"type", "localhostProfile"},
    "container": {"name", "image", "imagePullPolicy", "command", "args", "env", "resources",
                  "securityContext", "volumeMounts"},
    "container.volumeMounts": {"name", "mountPath", "readOnly", "subPath"},
    "container.env": {"name", "value", "valueFrom"},
    "container.env.valueFrom": {"secretKeyRef", "configMapKeyRef", "fieldRef"},
    "container.env.valueFrom.fieldRef": {"fieldPath", "apiVersion"},
    "container.env.valueFrom.secretKeyRef": {"name", "key", "optional"},
    "container.resources": {"requests", "limits"},
    "container.resources.requests": {"cpu", "memory"},
    "container.resources.limits": {"cpu", "memory"},
    "container.securityContext": {"allowPrivilegeEscalation", "readOnlyRootFilesystem",
                                  "capabilities", "runAsNonRoot", "privileged"},
    "container.securityContext.capabilities": {"drop", "add"},
}

problems = []


def check_keys(place, mapping):
    if not isinstance(mapping, dict):
        problems.append(f"{place or 'the document'}: not a mapping")
        return
    for key in mapping:
        if key not in FIELDS[place]:
            problems.append(f"{place or 'top level'}: unknown field {key!r}")


def expect(what, actual, wanted):
    if actual != wanted:
        problems.append(f"{what} is {actual!r}, want {wanted!r}")


def mebibytes(quantity):
    match = re.fullmatch(r"(\d+)(Mi|Gi)", str(quantity))
    if not match:
        problems.append(f"memory quantity {quantity!r}: write it in Mi or Gi")
        return 0
    return int(match[1]) * (1024 if match[2] == "Gi" else 1)


def millicores(quantity):
    match = re.fullmatch(r"(\d+)(m?)", str(quantity))
    if not match:
        problems.append(f"cpu quantity {quantity!r}: write it in cores or m")
        return 0
    return int(match[1]) * (1 if match[2] else 1000)


# A CA file named by AWS_CA_BUNDLE must come from a volume mounted read-only into the container,
# and the volume must hold that file.
def check_trust_anchor(pod, container, env):
    volumes = {}
    for volume in pod.get("volumes", []):
        check_keys("pod.volumes", volume)
        if "configMap" in volume:
            check_keys("pod.volumes.configMap", volume["configMap"])
            for item in volume["configMap"].get("items", []):
                check_keys("pod.volumes.configMap.items", item)
        volumes[volume["name"]] = volume
    mounts = container.get("volumeMounts", [])
    for mount in mounts:
        check_keys("container.volumeMounts", mount)
        if mount.get("name") not in volumes:
            problems.append(f"volumeMounts: {mount.get('name')!r} is no volume of the pod")
    expect("S3SMOKE_TLS", env.get("S3SMOKE_TLS", {}).get("value"), "1")
    bundle = str(env.get("AWS_CA_BUNDLE", {}).get("value", ""))
    if not bundle:
        problems.append("AWS_CA_BUNDLE: want the path of the mounted CA file")
        return
    for mount in mounts:
        prefix = mount.get("mountPath", "").rstrip("/") + "/"
        if not bundle.startswith(prefix):
            continue
        if mount.get("readOnly") is not True:
            problems.append(f"volumeMounts {mount['name']!r}: want readOnly: true")
        source = volumes.get(mount.get("name"), {}).get("configMap") or \
            volumes.get(mount.get("name"), {}).get("secret") or {}
        paths = [item.get("path") for item in source.get("items", [])]
        if paths and bundle[len(prefix):] not in paths:
            problems.append(f"AWS_CA_BUNDLE {bundle!r}: the volume holds {paths}, not that file")
        return
    problems.append(f"AWS_CA_BUNDLE {bundle!r} is under no volume mounted into the container")


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as f:
        documents = [d for d in yaml.safe_load_all(f) if d is not None]
    if len(documents) != 1:
        print(f"FAIL: {path}: {len(documents)} documents, want the CronJob alone")
        return 1
    cron = documents[0]
    check_keys("", cron)
    expect("apiVersion", cron.get("apiVersion"), "batch/v1")
    expect("kind", cron.get("kind"), "CronJob")
    check_keys("metadata", cron["metadata"])
    spec = cron["spec"]
    check_keys("spec", spec)
    expect("spec.concurrencyPolicy", spec.get("concurrencyPolicy"), "Forbid")
    fields = spec["schedule"].split()
    if len(fields) != 5:
        problems.append(f"spec.schedule {spec['schedule']!r}: want five cron fields")
    # The cluster's own minute offset, not the */5 boundary every other canary uses.
    elif not re.fullmatch(r"[0-4]-59/5", fields[0]):
        problems.append(f"spec.schedule {spec['schedule']!r}: want a minute offset, N-59/5")

    check_keys("spec.jobTemplate", spec["jobTemplate"])
    job = spec["jobTemplate"]["spec"]
    check_keys("spec.jobTemplate.spec", job)
    expect("backoffLimit", job.get("backoffLimit"), 0)
    # Long enough for a run whose every attempt stalls (about ten minutes), bounded all the same.
    if not 600 < job.get("activeDeadlineSeconds", 0) <= 1800:
        problems.append("activeDeadlineSeconds: want more than 600 and at most 1800")
    template = job["template"]
    check_keys("spec.jobTemplate.spec.template", template)
    check_keys("spec.jobTemplate.spec.template.metadata", template.get("metadata", {}))
    pod = template["spec"]
    check_keys("pod", pod)
    expect("restartPolicy", pod.get("restartPolicy"), "Never")
    check_keys("pod.securityContext", pod.get("securityContext", {}))
    check_keys("pod.securityContext.seccompProfile",
               pod.get("securityContext", {}).get("seccompProfile", {}))
    expect("runAsNonRoot", pod.get("securityContext", {}).get("runAsNonRoot"), True)

    containers = pod["containers"]
    if len(containers) != 1:
        problems.append(f"{len(containers)} containers, want one")
    container = containers[0]
    check_keys("container", container)
    # The tool itself, or the wrapper that pushes its metrics file after the run.
    expect("command", container.get("command"), ["/usr/local/bin/s3-smoke-push"])
    if "args" in container:
        problems.append("the tool reads no arguments: no args")

    env = {}
    for variable in container["env"]:
        check_keys("container.env", variable)
        if "valueFrom" in variable:
            check_keys("container.env.valueFrom", variable["valueFrom"])
            if "secretKeyRef" in variable["valueFrom"]:
                check_keys("container.env.valueFrom.secretKeyRef", variable["valueFrom"]["secretKeyRef"])
            if "fieldRef" in variable["valueFrom"]:
                check_keys("container.env.valueFrom.fieldRef", variable["valueFrom"]["fieldRef"])
        env[variable["name"]] = variable
    for name in ("MINIO_ROOT_USER", "MINIO_ROOT_PASSWORD"):
        ref = env.get(name, {}).get("valueFrom", {}).get("secretKeyRef")
        if not ref or not ref.get("name") or ref.get("key") != name:
            problems.append(f"{name}: want valueFrom.secretKeyRef with key {name}")
        if "value" in env.get(name, {}):
            problems.append(f"{name}: no literal value in the manifest")
    if "MINIO_ENDPOINT" in env and "://" in str(env["MINIO_ENDPOINT"].get("value", "")):
        problems.append("MINIO_ENDPOINT: host or host:port, no scheme")
    check_trust_anchor(pod, container, env)

    # The site: a label of the pod's own, through the downward API, that holds a valid site.
    reference = env.get("S3SMOKE_SITE", {}).get("valueFrom", {}).get("fieldRef", {})
    field = reference.get("fieldPath", "")
    label = re.fullmatch(r"metadata\.labels\['([^']+)'\]", field)
    site = template.get("metadata", {}).get("labels", {}).get(label[1]) if label else None
    if not re.fullmatch(r"[A-Za-z0-9._-]{1,64}", str(site or "")):
        problems.append(f"S3SMOKE_SITE: want a fieldRef to a pod label that holds a site, got "
                        f"{field!r} = {site!r}")

    # The metrics file: pushed to a gateway, written to a volume (the root file system is
    # read-only) that is small and in memory.
    url = env.get("S3SMOKE_PUSHGATEWAY_URL", {}).get("value", "")
    if not re.fullmatch(r"https?://[^/\s]+/?", url):
        problems.append(f"S3SMOKE_PUSHGATEWAY_URL {url!r}: want the gateway's http://host:port")
    volumes = {}
    for volume in pod.get("volumes", []):
        check_keys("pod.volumes", volume)
        check_keys("pod.volumes.emptyDir", volume.get("emptyDir", {}))
        volumes[volume["name"]] = volume
    mounts = {}
    for mount in container.get("volumeMounts", []):
        check_keys("container.volumeMounts", mount)
        mounts[mount["mountPath"].rstrip("/")] = mount["name"]
    metrics_file = env.get("S3SMOKE_METRICS_FILE", {}).get("value", "")
    volume = volumes.get(mounts.get(os.path.dirname(metrics_file)), {})
    if "emptyDir" not in volume:
        problems.append(f"S3SMOKE_METRICS_FILE {metrics_file!r}: want a file in a mounted emptyDir")
    elif mebibytes(volume["emptyDir"].get("sizeLimit", "0Mi")) not in range(1, 9):
        problems.append("the metrics volume: want a sizeLimit of a few Mi")

    resources = container["resources"]
    check_keys("container.resources", resources)
    check_keys("container.resources.requests", resources["requests"])
    check_keys("container.resources.limits", resources["limits"])
    # A run peaks at about 13 MiB resident: the limit leaves room, without being generous.
    requested, limit = mebibytes(resources["requests"]["memory"]), mebibytes(resources["limits"]["memory"])
    if not 16 <= requested <= limit <= 128:
        problems.append(f"memory request {requested} Mi and limit {limit} Mi: want 16 <= request <= limit <= 128")
    cpu_request, cpu_limit = millicores(resources["requests"]["cpu"]), millicores(resources["limits"]["cpu"])
    # Under 10 ms of CPU per run: a small request, and a limit that never throttles a latency.
    if not 0 < cpu_request <= 100 or cpu_limit < 200:
        problems.append(f"cpu request {cpu_request}m and limit {cpu_limit}m: want 0 < request <= 100m, limit >= 200m")

    security = container.get("securityContext", {})
    check_keys("container.securityContext", security)
    check_keys("container.securityContext.capabilities", security.get("capabilities", {}))
    expect("allowPrivilegeEscalation", security.get("allowPrivilegeEscalation"), False)
    expect("readOnlyRootFilesystem", security.get("readOnlyRootFilesystem"), True)
    expect("capabilities.drop", security.get("capabilities", {}).get("drop"), ["ALL"])

    for problem in problems:
        print(f"FAIL: {path}: {problem}")
    if problems:
        return 1
    print(f"{path}: a batch/v1 CronJob, schedule {spec['schedule']!r}, site {site!r}, Forbid, "
          f"backoffLimit 0, "
          f"Never, Secret for both credentials, TLS with a mounted CA file, "
          f"memory {requested}-{limit} Mi")
    return 0


if __name__ == "__main__":
    sys.exit(main())
