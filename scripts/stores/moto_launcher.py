"""Runs moto's S3 server for scripts/stores/moto, with SigV4 checking on.

    python3 moto_launcher.py serve DIR PORT   (blocks; started in the background)

It:
  * creates, inside the server process and before the port is bound, an IAM
    user with an allow-all inline policy and one access key whose secret is
    drawn from the `secrets` module (letters and digits only), and writes
    DIR/credentials (mode 0600) with exactly two lines, ACCESS_KEY=... and
    SECRET_KEY=...;
  * switches moto's request checking on from the first request
    (INITIAL_NO_AUTH_ACTION_COUNT = 0), so there is never an unchecked window;
  * binds 127.0.0.1:PORT only;
  * logs each request as one line with the Host header it came with and the
    region of its signature, e.g.
      "GET /demo/1.txt HTTP/1.1" 200 - host=crud-test.s3.us-west-2.amazonaws.com region=us-west-2
    so a test can tell how it was addressed and signed (behind a TLS front too).

Raw-URI fix: moto 5.2 re-checks the signature against werkzeug's re-built URL
(request.url), not against what was on the wire. Werkzeug decodes and
re-quotes the query, so a correctly signed request with e.g. "prefix=demo%2F"
is refused with SignatureDoesNotMatch. Here the path and query that moto's
check sees are taken from the raw request target instead (werkzeug's
environ["RAW_URI"]): the path is used byte for byte (S3 signs the path as
sent, without re-encoding), and the query is put into SigV4 canonical form
(each name and value percent-decoded, then encoded with only A-Z a-z 0-9 - _
. ~ left as they are, a bare "name" becoming "name=", sorted), which is what
a correct client signs whether it sent "%2F" or "/". "+" in a query is a
literal plus, not a space. Also, an S3 request without an Authorization
header gets 403 AccessDenied instead of moto's 500 (a KeyError); presigned
URLs (signature in the query) are therefore refused too, as they are by moto
with checking on. MOTO_RAW_URI_FIX=0 leaves moto unpatched.
"""

import json
import os
import secrets
import string
import sys
from urllib.parse import quote, unquote_to_bytes, urlsplit

USER = "e2e"
ALLOW_ALL = {
    "Version": "2012-10-17",
    "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}],
}


def canonical_target(raw):
    """path?query of a raw request target, the query in SigV4 canonical form."""
    if not raw.startswith("/"):  # absolute form: http://host/path?query
        parts = urlsplit(raw)
        raw = (parts.path or "/") + ("?" + parts.query if parts.query else "")
    path, _, query = raw.partition("?")
    if not query:
        return path
    pairs = []
    for item in query.split("&"):
        if not item:
            continue
        name, _, value = item.partition("=")
        pairs.append((enc(name), enc(value)))
    pairs.sort()
    return path + "?" + "&".join(f"{n}={v}" for n, v in pairs)


def enc(part):
    return quote(unquote_to_bytes(part), safe="-_.~")


def install_raw_uri_fix():
    import flask
    from moto.iam.access_control import IAMRequestBase, S3IAMRequest
    from moto.s3.exceptions import S3AccessDeniedError

    original_init = IAMRequestBase.__init__

    def init(self, *args, **kwargs):
        headers = kwargs.get("headers", args[5] if len(args) > 5 else {})
        if isinstance(self, S3IAMRequest) and "Authorization" not in headers:
            raise S3AccessDeniedError()  # moto itself fails with a KeyError: 500
        original_init(self, *args, **kwargs)
        if flask.has_request_context():
            raw = flask.request.environ.get("RAW_URI")
            if raw:
                # werkzeug passes the target's bytes as a latin-1 str
                raw = raw.encode("latin-1").decode("ascii", "replace")
                self._path = canonical_target(raw)

    IAMRequestBase.__init__ = init


def install_request_log():
    import re
    from werkzeug.serving import WSGIRequestHandler

    def log_request(self, code="-", size="-"):
        scope = re.search(r"Credential=[^/,]*/[^/,]*/([^/,]*)/", self.headers.get("Authorization", ""))
        self.log("info", '"%s" %s %s host=%s region=%s', self.requestline, code, size,
                 self.headers.get("Host", "-"), scope.group(1) if scope else "-")

    WSGIRequestHandler.log_request = log_request


def create_credentials(path):
    from moto.core.models import DEFAULT_ACCOUNT_ID
    from moto.iam.models import iam_backends

    iam = iam_backends[DEFAULT_ACCOUNT_ID]["aws"]
    iam.create_user(region_name="us-east-1", user_name=USER)
    iam.put_user_policy(USER, "allow-all", json.dumps(ALLOW_ALL))
    key = iam.create_access_key(USER)
    alphabet = string.ascii_letters + string.digits
    key.secret_access_key = "".join(secrets.choice(alphabet) for _ in range(40))
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(f"ACCESS_KEY={key.access_key_id}\nSECRET_KEY={key.secret_access_key}\n")
    os.replace(tmp, path)


def serve(directory, port):
    try:
        os.setsid()  # own session: a Ctrl-C in the caller's terminal leaves it alone
    except OSError:
        pass
    os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "0"
    from moto import settings
    from moto.server import main

    settings.INITIAL_NO_AUTH_ACTION_COUNT = 0
    if os.environ.get("MOTO_RAW_URI_FIX", "1") != "0":
        install_raw_uri_fix()
    install_request_log()
    create_credentials(os.path.join(directory, "credentials"))
    main(["-H", "127.0.0.1", "-p", str(port)])


if __name__ == "__main__":
    cmd = sys.argv[1] if len(sys.argv) > 1 else ""
    if cmd == "serve" and len(sys.argv) == 4:
        serve(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("usage: moto_launcher.py serve DIR PORT")
