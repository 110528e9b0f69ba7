#!/usr/bin/env python3
"""The exporter's resident memory stays flat over 10,000 probes.

Usage: check_memory_flat.py EXPORTER FAKE_STORE. Starts the benchmarks' in-memory store (which
answers at once and keeps no requests) and the exporter with 8 targets on it, on free loopback
ports, then probes the 8 targets from 8 clients at once, each over one kept-alive connection,
until PROBES probes have run; every probe must succeed. The exporter's own
process_resident_memory_bytes is read after WARM_UP probes (allocator pools, thread stacks and
libcurl's caches are in place by then) and at the end: it may grow by at most GROWTH_LIMIT bytes,
where a leak of 1 KiB a probe would add 9 MiB.
"""

import http.client
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # the shared modules are imported from the source tree
import exporter_fixture  # noqa: E402
import services  # noqa: E402  (on the path through exporter_fixture)

TARGETS = 8
PROBES = 10_000
WARM_UP = 1_000
GROWTH_LIMIT = 2 * 1024 * 1024


class Probes:
    """PROBES probes shared out to one client per target; the memory read once WARM_UP are done."""

    def __init__(self, address):
        self.address = address
        self.lock = threading.Lock()
        self.started = 0
        self.done = 0
        self.failures = []
        self.warm = threading.Event()
        self.resumed = threading.Event()

    def take(self):
        with self.lock:
            if self.started >= PROBES or len(self.failures) > 5:
                return False
            self.started += 1
            return True

    def client(self, target):
        host, port = self.address.split(":")
        connection = http.client.HTTPConnection(host, int(port), timeout=10)
        while self.take():
            connection.request("GET", f"/probe?target={target}")
            answer = connection.getresponse()
            body = answer.read().decode()
            with self.lock:
                self.done += 1
                if answer.status != 200 or "\nprobe_success 1\n" not in body:
                    self.failures.append(f"{target}: {answer.status} {body[:200]!r}")
                if self.done == WARM_UP:
                    self.warm.set()
            if self.done >= WARM_UP and not self.resumed.is_set():
                self.resumed.wait(timeout=30)  # while the memory is read
        connection.close()


def resident_bytes(base):
    _, text = services.fetch(base + "/metrics")
    return int(services.samples(text)[("process_resident_memory_bytes", frozenset())])


def main():
    exporter, fake_store = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as scratch, \
            exporter_fixture.fake_store(fake_store) as endpoint, \
            exporter_fixture.exporter(exporter, {f"t{i}": endpoint for i in range(TARGETS)},
                                      scratch) as base:
        probes = Probes(base[len("http://"):])
        clients = [threading.Thread(target=probes.client, args=(f"t{i}",), daemon=True)
                   for i in range(TARGETS)]
        for client in clients:
            client.start()
        if not probes.warm.wait(timeout=120):
            raise SystemExit(f"FAIL: only {probes.done} probes in 120 s")
        warm = resident_bytes(base)
        probes.resumed.set()
        for client in clients:
            client.join(timeout=300)
        end = resident_bytes(base)

    for failure in probes.failures:
        print("FAIL: a probe:", failure)
    growth = end - warm
    print(f"resident memory after {WARM_UP} probes {warm / 2**20:.1f} MiB, after {probes.done} "
          f"{end / 2**20:.1f} MiB: {growth / 1024:+.0f} KiB")
    if probes.done != PROBES:
        print(f"FAIL: {probes.done} probes ran, want {PROBES}")
    if growth > GROWTH_LIMIT:
        print(f"FAIL: it grew by more than {GROWTH_LIMIT // 1024} KiB")
    return 1 if probes.failures or probes.done != PROBES or growth > GROWTH_LIMIT else 0


if __name__ == "__main__":
    sys.exit(main())
