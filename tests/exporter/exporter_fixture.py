"""What the exporter's process checks share: the benchmarks' in-memory store (it answers at once
and keeps no requests) and the exporter with targets on it, each on a loopback port, both
stopped again at the end."""

import contextlib
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the shared module is imported from the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "prometheus"))
import services  # noqa: E402


@contextlib.contextmanager
def fake_store(binary):
    """Yields the endpoint of bench/fake-store, its bucket crud-test there already."""
    store = subprocess.Popen([binary, "--bucket", "crud-test", "--stdin-lifeline"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        yield f"127.0.0.1:{int(store.stdout.readline())}"
    finally:
        store.stdin.close()  # its lifeline: it ends
        store.wait(timeout=10)


@contextlib.contextmanager
def exporter(binary, targets, scratch):
    """Yields the base URL of the exporter serving targets ({name: endpoint}), their keys from
    the environment; its log goes to scratch/exporter.log."""
    config = os.path.join(scratch, "exporter.yml")
    with open(config, "w", encoding="utf-8") as f:
        f.write("targets:\n" + "".join(
            f"  - name: {name}\n    endpoint: {endpoint}\n"
            "    access_key_env: KEY\n    secret_key_env: SECRET\n"
            for name, endpoint in targets.items()))
    os.environ.update(KEY="AKIDEXAMPLE", SECRET="unused-by-the-fake-store")
    command = lambda port: [binary, "--config", config, "--listen", f"127.0.0.1:{port}"]
    with open(os.path.join(scratch, "exporter.log"), "w") as log, \
            services.service("s3-smoke-exporter", command, "/metrics", log) as base:
        yield base
