#!/usr/bin/env python3
"""The exporter's page (GET /) as a person sees it, in headless Chromium.

Usage: check_status_page.py EXPORTER FAKE_STORE [SCREENSHOT]. Starts the benchmarks' in-memory
store and the exporter on free loopback ports with three targets: "alpha" and "beta" on the
store and "gone" on a port where nothing listens. It probes alpha and gone once each (beta is
never probed), then has Chromium load the page twice, each time with a fresh profile: once for
its DOM (--dump-dom), which must list the three targets, each with its endpoint and its last
result (success, failed at ensure_bucket: connection, not probed yet), and once for a screenshot,
which must not be blank: mostly the page's background, but with dark text on a good share of
rows and with the green of a success and the red of a failure. The screenshot is kept at
SCREENSHOT when given. Exits 77 (skipped) where Chromium is missing or cannot start.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # the shared modules are imported from the source tree
import exporter_fixture  # noqa: E402
import services  # noqa: E402  (on the path through exporter_fixture)

CHROMIUM_LIMIT = 60  # seconds for one Chromium run
WIDTH, HEIGHT = 1100, 360


def chromium_command(chromium, profile, *arguments):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return command + list(arguments)


def run_chromium(chromium, scratch, name, *arguments):
    """Chromium with a profile of its own; its standard output, or None when it cannot run."""
    profile = os.path.join(scratch, "profile-" + name)
    os.mkdir(profile)
    with open(os.path.join(scratch, f"chromium-{name}.log"), "w") as log:
        done = subprocess.run(chromium_command(chromium, profile, *arguments), stdout=subprocess.PIPE,
                              stderr=log, stdin=subprocess.DEVNULL, timeout=CHROMIUM_LIMIT,
                              text=True)
    return done.stdout if done.returncode == 0 else None


def png_pixels(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"FAIL: {path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, color = header[:4]
    if depth != 8 or color not in (2, 6):
        raise SystemExit(f"FAIL: {path}: a PNG of depth {depth} and colour type {color}")
    channels = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc
                                      else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def screenshot_problems(path):
    width, height, rows = png_pixels(path)
    found = []
    if (width, height) != (WIDTH, HEIGHT):
        found.append(f"the screenshot is {width}x{height}, want {WIDTH}x{HEIGHT}")
    pixels = [pixel for row in rows for pixel in row]
    background = max(set(pixels[::97]), key=pixels[::97].count)
    dark_rows = sum(1 for row in rows if any(sum(p) < 200 for p in row))
    green = sum(1 for r, g, b in pixels if g > r + 60 and g > b + 60)
    red = sum(1 for r, g, b in pixels if r > g + 60 and r > b + 60)
    other = sum(1 for p in pixels if p != background) / len(pixels)
    if not 0.01 < other < 0.5:
        found.append(f"{other:.1%} of the screenshot differs from its background {background}")
    if dark_rows < height // 10:
        found.append(f"dark text on only {dark_rows} of {height} rows")
    if green < 20 or red < 20:
        found.append(f"{green} green and {red} red pixels: the results' colours are missing")
    return found


def dom_problems(dom, endpoint, gone_endpoint):
    rows = {}
    for row in re.findall(r"<tr>(.*?)</tr>", dom, re.S):
        cells = [re.sub(r"<[^>]+>", "", cell) for cell in re.findall(r"<td[^>]*>.*?</td>", row)]
        if cells:  # the head's row has none
            rows[cells[0]] = cells[1:3]
    want = {"alpha": [endpoint, "success"], "beta": [endpoint, "not probed yet"],
            "gone": [gone_endpoint, "failed at ensure_bucket: connection"]}
    return [] if rows == want else [f"the page's rows {rows}, want {want}"]


def main():
    exporter, fake_store = sys.argv[1:3]
    keep = sys.argv[3] if len(sys.argv) > 3 else None
    chromium = shutil.which("chromium")
    if chromium is None:
        print("skipped: chromium is not on PATH (Debian's package chromium)")
        return 77
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        with exporter_fixture.fake_store(fake_store) as endpoint:
            gone = f"127.0.0.1:{services.free_port()}"
            targets = {"alpha": endpoint, "beta": endpoint, "gone": gone}
            with exporter_fixture.exporter(exporter, targets, scratch) as base:
                for target in ("alpha", "gone"):
                    services.fetch(f"{base}/probe?target={target}", timeout=15)
                dom = run_chromium(chromium, scratch, "dom", "--dump-dom", base + "/")
                shot = os.path.join(scratch, "page.png")
                shown = run_chromium(chromium, scratch, "screenshot", f"--screenshot={shot}",
                                     f"--window-size={WIDTH},{HEIGHT}", "--hide-scrollbars",
                                     base + "/")
        if dom is None or shown is None or not os.path.exists(shot):
            with open(os.path.join(scratch, "chromium-dom.log")) as log:
                print("skipped: Chromium cannot run here:", log.read().strip()[-500:])
            return 77
        problems += dom_problems(dom, endpoint, gone)
        problems += screenshot_problems(shot)
        if keep:
            shutil.copy(shot, keep)
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        return 1
    print("headless Chromium: the page lists the three targets with their endpoints and last "
          "results, and its screenshot shows text and both results' colours")
    return 0


if __name__ == "__main__":
    sys.exit(main())
