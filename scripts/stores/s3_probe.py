"""Waits until an S3 server on 127.0.0.1 really checks signatures.

    python3 s3_probe.py PORT SECONDS --keys ACCESS SECRET [--pid PID]...
    python3 s3_probe.py PORT SECONDS --credentials FILE [--pid PID]...

Ready means: a ListBuckets (GET /) signed with SigV4 (region us-east-1) with
the given keys answers 200, and the same request signed with a wrong secret
answers 403. FILE holds ACCESS_KEY=... and SECRET_KEY=... lines and may
appear only later. Retries every 0.1 s for at most SECONDS; gives up at once
when a process named by --pid has exited. Exit 0 when ready, else 1 with a
one-line reason on stderr. Standard library only.
"""

import datetime
import hashlib
import hmac
import http.client
import sys
import time


def signed_headers(port, access, secret, region="us-east-1"):
    now = datetime.datetime.now(datetime.timezone.utc)
    amz_date, day = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
    empty = hashlib.sha256(b"").hexdigest()
    headers = {"host": f"127.0.0.1:{port}", "x-amz-content-sha256": empty, "x-amz-date": amz_date}
    names = ";".join(sorted(headers))
    canonical = "\n".join(
        ["GET", "/", "", "".join(f"{k}:{headers[k]}\n" for k in sorted(headers)), names, empty]
    )
    scope = f"{day}/{region}/s3/aws4_request"
    to_sign = "\n".join(
        ["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()]
    )
    key = ("AWS4" + secret).encode()
    for part in (day, region, "s3", "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    headers["authorization"] = (
        f"AWS4-HMAC-SHA256 Credential={access}/{scope}, "
        f"SignedHeaders={names}, Signature={signature}"
    )
    return headers


def list_buckets_status(port, access, secret):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3)
    try:
        conn.request("GET", "/", headers=signed_headers(port, access, secret))
        resp = conn.getresponse()
        resp.read()
        return resp.status
    finally:
        conn.close()


def read_credentials(path):
    values = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            values[name] = value
    return values["ACCESS_KEY"], values["SECRET_KEY"]


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def main(argv):
    usage = "usage: s3_probe.py PORT SECONDS (--keys ACCESS SECRET | --credentials FILE) [--pid PID]..."
    try:
        port, seconds = int(argv[0]), float(argv[1])
        keys = cred_file = None
        pids = []
        rest = argv[2:]
        while rest:
            if rest[0] == "--keys":
                keys, rest = (rest[1], rest[2]), rest[3:]
            elif rest[0] == "--credentials":
                cred_file, rest = rest[1], rest[2:]
            elif rest[0] == "--pid":
                pids, rest = pids + [int(rest[1])], rest[2:]
            else:
                raise ValueError(rest[0])
        if (keys is None) == (cred_file is None):
            raise ValueError("keys")
    except (IndexError, ValueError):
        print(usage, file=sys.stderr)
        return 2

    deadline = time.monotonic() + seconds
    last = "no answer yet"
    while True:
        dead = [p for p in pids if not running(p)]
        if dead:
            print(f"process {dead[0]} exited during start", file=sys.stderr)
            return 1
        try:
            access, secret = keys or read_credentials(cred_file)
            good = list_buckets_status(port, access, secret)
            if good == 200:
                wrong = secret[:-1] + ("A" if secret[-1:] != "A" else "B")
                bad = list_buckets_status(port, access, wrong)
                if bad == 403:
                    return 0
                print(f"a wrong secret got HTTP {bad}, not 403: signatures unchecked", file=sys.stderr)
                return 1
            last = f"signed ListBuckets got HTTP {good}"
        except (OSError, KeyError, http.client.HTTPException) as e:
            last = f"{type(e).__name__}: {e}"
        if time.monotonic() >= deadline:
            print(f"not ready on 127.0.0.1:{port} after {seconds:g} s ({last})", file=sys.stderr)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
