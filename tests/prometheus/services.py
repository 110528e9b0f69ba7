"""What the checks with the real Prometheus tools share: starting a tool on a free loopback port
and stopping it again, bounded waits, and reading the text format back.

Every wait has a limit; every process started here is stopped here (terminate, then kill)."""

import contextlib
import os
import re
import subprocess
import time
import urllib.error
import urllib.request

LIMIT = 20  # seconds for any one wait
problems = []  # what a check found wrong, reported together at its end


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


FREE_PORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                         "stores", "free-port")


def free_port():
    """A loopback port outside the ephemeral range, reserved for a while (scripts/stores)."""
    return int(subprocess.run([FREE_PORT], capture_output=True, text=True, check=True,
                              timeout=LIMIT).stdout)


def report_problems(problems, log_paths, tail=3000):
    """When a check found problems, prints the end of each tool's log, then each problem; returns
    whether there were any (the check then exits 1)."""
    if not problems:
        return False
    for path in log_paths:
        with open(path, encoding="utf-8", errors="replace") as log:
            print(f"--- the end of {os.path.basename(path)}:\n" + log.read()[-tail:])
    for problem in problems:
        print("FAIL:", problem)
    return True


def fetch(url, data=None, method=None, timeout=5, headers=None):
    request = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return answer.status, answer.read().decode("utf-8")


def wait_until(what, probe, limit=LIMIT):
    """Calls probe until it returns something other than None, for at most limit seconds."""
    deadline = time.monotonic() + limit
    while True:
        try:
            got = probe()
            if got is not None:
                return got
        except OSError:
            pass
        if time.monotonic() > deadline:
            raise SystemExit(f"FAIL: gave up after {limit} s waiting for {what}")
        time.sleep(0.1)


@contextlib.contextmanager
def service(name, command_for_port, ready_path, log, ready_status=200):
    """Starts command_for_port(port) on a free port until GET ready_path answers ready_status
    (200; 401 for a tool that wants a password); yields the base URL. A port taken between
    choosing and binding makes the tool exit: try another."""
    for _ in range(3):
        port = free_port()
        process = subprocess.Popen(command_for_port(port), stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{port}"
        try:
            def ready():
                if process.poll() is not None:
                    return False
                try:
                    status, _ = fetch(base + ready_path, timeout=1)
                except urllib.error.HTTPError as answer:
                    status = answer.code
                return True if status == ready_status else None
            if wait_until(f"{name} on port {port}", ready):
                yield base
                return
        finally:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)
    raise SystemExit(f"FAIL: {name} did not start (see its log)")


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)(?: \d+)?$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def unescape(value):
    return re.sub(r'\\(.)', lambda m: {"n": "\n"}.get(m[1], m[1]), value)


def samples(text):
    """The samples of a text-format exposition: {(name, frozenset of (label, value)): value}."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = SAMPLE.match(line)
        if not match:
            raise SystemExit(f"FAIL: cannot read the sample line {line!r}")
        name, labels, value = match.groups()
        pairs = frozenset((k, unescape(v)) for k, v in LABEL.findall(labels or ""))
        found[(name, pairs)] = float(value)
    return found


def series(found, name, **labels):
    """The samples of name whose labels include the given ones: {frozenset: value}."""
    wanted = set(labels.items())
    return {pairs: value for (n, pairs), value in found.items()
            if n == name and wanted <= set(pairs)}
