#!/usr/bin/env python3
"""Feeds s3-smoke's real output through the Fluent Bit rules in contrib/logging/fluent-bit/.

Usage: check_log_rules.py CONFIG_DIR SAMPLES_DIR

The expressions are read from the collector's own files (parsers-s3-smoke.conf for the multiline
parser and the regex parsers, fluent-bit.conf for the order in which the parser filter tries
them), so this check and the collector cannot drift apart. The samples are what the binary
printed against the fake store (tests/contrib/sample_runs_test.cpp writes them). Fluent Bit
itself is not needed: its two steps are replayed here the way Fluent Bit performs them:

1. multiline: a line that matches the rule of "start_state" opens a record; each following line
   that matches a rule of the current state joins it (joined with line feeds); the first line
   that matches none closes it and is looked at afresh. A line that opens nothing is a record
   of its own.
2. parser filter: the first parser whose expression matches a record gives its fields.

Onigmo's ^ and $ match at line ends and . stops at a line feed, as Python's re does with
re.MULTILINE; named groups are written (?<name>...) there and (?P<name>...) here.
"""

import os
import re
import sys

BUILTIN_MULTILINE = {"cri", "docker", "go", "java", "python", "ruby"}


def read_sections(path):
    """The sections of a Fluent Bit classic config: [(NAME, [(key, value), ...]), ...]."""
    sections = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                sections.append((line[1:-1].upper(), []))
                continue
            if not sections:
                raise SystemExit(f"{path}:{number}: entry outside a section")
            key, _, value = line.partition(" ")
            sections[-1][1].append((key.lower(), value.strip()))
    return sections


def python_regex(onigmo, where):
    for unsupported in ("(?m", "\\A", "\\z", "\\Z", "\\h", "\\K", "\\G", "(?<=", "(?<!"):
        if unsupported in onigmo:
            raise SystemExit(f"{where}: {unsupported!r} is not checked here; keep to the common subset")
    translated = re.sub(r"\(\?<([A-Za-z_][A-Za-z0-9_]*)>", r"(?P<\1>", onigmo)
    try:
        return re.compile(translated, re.MULTILINE)
    except re.error as error:
        raise SystemExit(f"{where}: {error}")


def load_rules(config_dir):
    parsers_path = os.path.join(config_dir, "fluent-bit", "parsers-s3-smoke.conf")
    pipeline_path = os.path.join(config_dir, "fluent-bit", "fluent-bit.conf")
    multiline, parsers = {}, {}
    for name, entries in read_sections(parsers_path):
        fields = dict(entries)
        where = f"{parsers_path} [{name}] {fields.get('name')}"
        if name == "MULTILINE_PARSER":
            if fields.get("type") != "regex":
                raise SystemExit(f"{where}: type must be regex")
            rules = []
            for key, value in entries:
                if key != "rule":
                    continue
                parts = re.fullmatch(r'"([^"]+)"\s+"/(.*)/"\s+"([^"]+)"', value)
                if not parts:
                    raise SystemExit(f"{where}: cannot read the rule {value!r}")
                state, expression, following = parts.groups()
                rules.append((state, python_regex(expression, where), following))
            if not any(state == "start_state" for state, _, _ in rules):
                raise SystemExit(f"{where}: no start_state rule")
            multiline[fields["name"]] = rules
        elif name == "PARSER":
            if fields.get("format") != "regex":
                raise SystemExit(f"{where}: format must be regex")
            types = {}
            for item in fields.get("types", "").split():
                field, _, kind = item.partition(":")
                types[field] = kind
            parsers[fields["name"]] = (python_regex(fields["regex"], where), types)

    # The pipelines must name these rules, and every parser filter must try them alike.
    sections = read_sections(pipeline_path)
    service = dict(next(entries for name, entries in sections if name == "SERVICE"))
    if service.get("parsers_file") != os.path.basename(parsers_path):
        raise SystemExit(f"{pipeline_path}: parsers_file must be {os.path.basename(parsers_path)}")
    orders = []
    for name, entries in sections:
        fields = dict(entries)
        for key, value in entries:
            if key == "multiline.parser":
                for used in (part.strip() for part in value.split(",")):
                    if used not in multiline and used not in BUILTIN_MULTILINE:
                        raise SystemExit(f"{pipeline_path}: unknown multiline parser {used}")
        if name == "FILTER" and fields.get("name") == "parser":
            order = [value for key, value in entries if key == "parser"]
            for used in order:
                if used not in parsers:
                    raise SystemExit(f"{pipeline_path}: unknown parser {used}")
            orders.append(order)
    if not orders or any(order != orders[0] for order in orders):
        raise SystemExit(f"{pipeline_path}: every parser filter must list the same parsers")
    if sorted(orders[0]) != sorted(parsers):
        raise SystemExit(f"{pipeline_path}: the parser filters must use every parser of {parsers_path}")
    if list(multiline) != ["s3_smoke"]:
        raise SystemExit(f"{parsers_path}: expected one multiline parser, s3_smoke")
    return multiline["s3_smoke"], [(name, *parsers[name]) for name in orders[0]]


def group(lines, rules):
    records, current, state = [], None, None
    for line in lines:
        if current is not None:
            rule = next((r for r in rules if r[0] == state and r[1].search(line)), None)
            if rule:
                current.append(line)
                state = rule[2]
                continue
            records.append("\n".join(current))
            current = None
        rule = next((r for r in rules if r[0] == "start_state" and r[1].search(line)), None)
        if rule:
            current, state = [line], rule[2]
        else:
            records.append(line)
    if current is not None:
        records.append("\n".join(current))
    return records


def parse(record, parsers):
    for name, regex, types in parsers:
        match = regex.search(record)
        if match:
            fields = {k: v for k, v in match.groupdict().items() if v is not None}
            for field, kind in types.items():
                if kind == "integer" and field in fields:
                    fields[field] = int(fields[field])
            return name, fields
    return None, {"log": record}


def lines_of(text):
    if not text.endswith("\n"):
        raise SystemExit("a sample does not end with a line feed")
    return text[:-1].split("\n")


# What each sample must give: (parser, fields) per record. A value that is a compiled pattern
# must match the whole field; "N" stands for any latency.
KEY = r"demo/\d+\.txt"
PORT = r"127\.0\.0\.1:\d+"


def metric(step):
    return ("s3_smoke_metric",
            {"tag": "SERVICE_METRIC", "metric": f"s3.{step}.latency_ms", "step": step, "latency_ms": "N"})


def line(pattern):
    return (None, {"log": re.compile(pattern)})


def failure(step, trace):
    return ("s3_smoke_step_failure",
            {"tag": "APP_METRIC", "level": "ERROR", "step": step, "bucket": "crud-test", "trace": trace})


def whole_run(listed):
    return [
        metric("ensure_bucket"),
        metric("put"),
        line(rf"created crud-test/{KEY} \(256 bytes of random text\)"),
        metric("get"),
        line(r"read back and verified content"),
        metric("update"),
        line(r"updated \(overwrote\) object"),
        *[line(rf"  {KEY}  {size} bytes  2026-12-20T05:00:00Z") for size in listed],
        metric("list"),
        metric("delete"),
        line("deleted and verified gone \u2014 CRUD cycle complete"),
    ]


EXPECTED = {
    # The run's own object (140 bytes after the update) and one left behind by an earlier run.
    "whole-run": whole_run(["(140|256)", "(140|256)"]),
    "region-named": whole_run(["140"]),
    "put-rejected": [
        metric("ensure_bucket"),
        failure("put", "Request rejected by the gateway\nreason: aws-chunked uploads are not allowed\n"
                       "request id: 7f3a"),
    ],
    "framing-verbatim": [
        metric("ensure_bucket"),
        metric("put"),
        line(rf"created crud-test/{KEY} \(256 bytes of random text\)"),
        failure("get", "read-back mismatch: want 256 bytes, got 430"),
    ],
    "connection-refused": [
        failure("ensure_bucket", re.compile(
            rf'Get "http://{PORT}/crud-test/\?location=": dial tcp {PORT}: connect: connection refused')),
    ],
    "signature-mismatch": [
        failure("ensure_bucket", "The request signature we calculated does not match the signature "
                                 "you provided. Check your key and signing method."),
    ],
    "clock-skew": [
        failure("ensure_bucket",
                "The difference between the request time and the server's time is too large."),
    ],
    "region-unnamed": [
        failure("ensure_bucket",
                "The authorization header is malformed; the region is wrong; expecting 'eu-central-1'."),
    ],
    "proxy-refused": [
        failure("ensure_bucket", re.compile(
            rf'Get "http://store\.invalid:9000/crud-test/\?location=": connecting to the '
            rf"proxy: dial tcp {PORT}: connect: connection refused")),
    ],
    "proxy-auth": [
        failure("ensure_bucket", "407 Proxy Authentication Required"),
    ],
    "proxy-cgi": [
        failure("ensure_bucket", re.compile(
            rf'Get "http://{PORT}/crud-test/\?location=": refusing the HTTP_PROXY value in a CGI '
            r"environment, where a web request can set it with a Proxy header")),
    ],
    "config-missing": [
        ("s3_smoke_config_missing",
         {"tag": "APP_METRIC", "level": "ERROR", "step": "config",
          "trace": "MINIO_ROOT_USER / MINIO_ROOT_PASSWORD not set (source logging/.env)"}),
    ],
    "endpoint-malformed": [
        ("s3_smoke_connect_failure",
         {"tag": "APP_METRIC", "level": "ERROR", "step": "connect", "endpoint": "localhost:abc",
          "trace": 'parse "http://localhost:abc": invalid port ":abc" after host'}),
    ],
}


def differences(name, got, want):
    problems = []
    if len(got) != len(want):
        problems.append(f"{name}: {len(got)} records, want {len(want)}")
    for index, ((parser, fields), (want_parser, want_fields)) in enumerate(zip(got, want)):
        where = f"{name} record {index + 1}"
        if parser != want_parser:
            problems.append(f"{where}: parsed by {parser}, want {want_parser}: {fields!r}")
            continue
        if set(fields) != set(want_fields):
            problems.append(f"{where}: fields {sorted(fields)}, want {sorted(want_fields)}")
            continue
        for field, value in want_fields.items():
            actual = fields[field]
            if value == "N":
                ok = isinstance(actual, int) and actual >= 0
            elif isinstance(value, re.Pattern):
                ok = isinstance(actual, str) and value.fullmatch(actual) is not None
            else:
                ok = actual == value
            if not ok:
                problems.append(f"{where}: {field}={actual!r}, want {value!r}")
    return problems


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.split("\n\n")[1])
    config_dir, samples_dir = sys.argv[1:]
    rules, parsers = load_rules(config_dir)

    found = {f[:-4] for f in os.listdir(samples_dir) if f.endswith(".out")}
    missing = sorted(set(EXPECTED) - found)
    if missing:
        raise SystemExit(f"samples missing (sample_runs_test writes them): {missing}")
    # A file of a run that has no expectation here, perhaps left from an older build, is noted.
    for name in sorted(found - set(EXPECTED)):
        print(f"note: {name}.out has no expectation here and is not checked")
    present = sorted(EXPECTED)

    samples = {}
    for name in present:
        with open(os.path.join(samples_dir, name + ".out"), encoding="utf-8") as f:
            samples[name] = lines_of(f.read())

    problems, records = [], 0
    for name in present:
        got = [parse(record, parsers) for record in group(samples[name], rules)]
        records += len(got)
        problems += differences(name, got, EXPECTED[name])

    # As a log file or the journal holds them: one run after another. No record may reach into
    # the next run, in particular not a trace into the first line of the run after it.
    for order in (present, list(reversed(present))):
        stream = [line for name in order for line in samples[name]]
        got = [parse(record, parsers) for record in group(stream, rules)]
        want = [record for name in order for record in EXPECTED[name]]
        problems += differences("all runs in a row", got, want)

    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(f"check_log_rules: {len(present)} samples, {records} records, "
          f"{len(parsers)} parsers and the multiline rules as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
