#!/usr/bin/env python3
"""The request gate of the real qx4100 binary, from raw sockets, in the sandbox: header lines past
the server's limit or after a line the server stops reading at, Content-Length and
Transfer-Encoding framings that two readers could take differently, paths and methods no route
serves, the system-control API while the service started disabled, and media types in any
letter case. Each row: the exact bytes sent, the status, the service's framing, and
both files and both records byte for byte before and after.

    tests/e2e/test_gate.py [--binary PATH] [--echo] [CASE...]

Exit code 0 when every case passed, 1 otherwise, 77 when it cannot run here.
"""

import json
import socket
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import test_http  # noqa: E402
import test_http_stress as stress  # noqa: E402
import web  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

SYSCTRL = stress.SYSCTRL
# 61 fillers after Host, Content-Type and Content-Length: the 65th line is past the server's 64.
FILLERS = ["X-Filler-%02d: %s" % (i, "f" * 20) for i in range(61)]


def request(method, path, lines=(), body=b""):
    """The exact bytes of a request: its line, the header lines as given, the body."""
    head = "%s %s HTTP/1.1\r\n" % (method, path) + "".join(l + "\r\n" for l in lines) + "\r\n"
    return head.encode("latin-1") + body


def exchange(data, timeout=10.0):
    """Sends the bytes on a connection of its own and reads until the service closes it."""
    received = b""
    with socket.create_connection(("127.0.0.1", h.PORT), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # answered and closed before the whole request was taken
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
    head, sep, body = received.partition(b"\r\n\r\n")
    check(sep, "no complete reply head: %r" % received[:300])
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = [tuple(part.strip() for part in l.split(":", 1)) for l in lines[1:]]
    return web.Reply(status, headers, body)


def check_framing(reply, method):
    """The service's own framing: a length that fits the body, Connection: close, and an HTML
    page for every refusal."""
    check(reply.header("Connection") == "close", "no Connection: close: %r" % reply)
    length = reply.header("Content-Length")
    check(length is not None, "no Content-Length: %r" % reply)
    if method == "HEAD":
        check(reply.body == b"", "a body for HEAD")
    else:
        check(int(length) == len(reply.body), "length %s for %d bytes" % (length, len(reply.body)))
    if reply.status >= 400:
        check((reply.header("Content-Type") or "").startswith("text/html"),
              "type %r" % reply.header("Content-Type"))


def records(enabled):
    """What the service hands out: the settings and, while serving, the document."""
    settings = web.call("GET", "/qx4100/config.json").body
    document = web.call("GET", SYSCTRL + "configuration").body if enabled else None
    return settings, document


def settled():
    """Both files once the service has stopped writing them (the document is written behind
    the reply)."""
    last = stress.files()
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        time.sleep(0.3)
        now = stress.files()
        if now == last:
            return now
        last = now
    return last


def run_row(what, data, status, allow, changes, enabled):
    before_files, before_records = settled(), records(enabled)
    reply = exchange(data)
    method = data.split(b" ", 1)[0].decode()
    h.log("  %-58s %d" % (what, reply.status))
    check(reply.status == status, "%r, expected %d" % (reply, status))
    check_framing(reply, method)
    if allow is not None:
        check(reply.header("Allow") == allow,
              "Allow %r, expected %r" % (reply.header("Allow"), allow))
    if changes is None:
        check(settled() == before_files, "a state file changed")
        check(records(enabled) == before_records, "a record changed")
    else:
        check(changes(records(enabled)), "the change did not land")


def run_rows(rows, enabled):
    """rows: (what, bytes, status, allow, changes). changes: None when nothing may change,
    else a function of the records after that says whether the row's change landed. Every row
    runs; the failures are listed together."""
    failures = []
    for row in rows:
        try:
            run_row(*row, enabled)
        except AssertionError as e:
            failures.append("%s: %s" % (row[0], e))
            h.log("  FAILED %s: %s" % (row[0], e))
        check(h.http_status() == 200, "no answer after: %s" % row[0])
    check(not failures, "%d of %d rows failed:\n%s" % (len(failures), len(rows),
                                                       "\n".join(failures)))


def timeout_is(value):
    return lambda rec: json.loads(rec[0])["timeoutMilliseconds"] == value


def gate_rows(ctx):
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        # Newer states than the tags the attacks carry: a settings PUT and a document PUT.
        record, stale_settings = stress.settings_json()
        check_reply(stress.put_settings(dict(record, timeoutMilliseconds=1111), stale_settings),
                    200, "settings PUT")
        record, _ = stress.settings_json()
        doc = check_reply(stress.document(), 200, "GET configuration")
        stale_document = test_http.entity_tag(doc.body)
        newer = web.with_description(doc.text(), "newer state")
        check_reply(web.call("PUT", SYSCTRL + "configuration", newer,
                             {"Content-Type": "text/xml", "If-Match": stale_document}),
                    200, "document PUT")
        attack_document = web.with_description(newer, "stale attack").encode()

        attack = dict(record, timeoutMilliseconds=2222)
        body = json.dumps(attack).encode()
        n = len(body)
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (n, body)
        json_type = "Content-Type: application/json"

        def put(lines, data=body):
            return request("PUT", "/qx4100/config", ["Host: 127.0.0.1", json_type] + lines, data)

        rows = [
            ("settings PUT, stale If-Match as line 65",
             put(["Content-Length: %d" % n] + FILLERS + ["If-Match: %s" % stale_settings]),
             431, None, None),
            ("document PUT, stale If-Match as line 65",
             request("PUT", SYSCTRL + "configuration",
                     ["Host: 127.0.0.1", "Content-Type: text/xml",
                      "Content-Length: %d" % len(attack_document)] + FILLERS +
                     ["If-Match: %s" % stale_document], attack_document),
             431, None, None),
            ("settings PUT, Accept and Content-Type past line 64",
             request("PUT", "/qx4100/config",
                     ["Host: 127.0.0.1", "Content-Length: %d" % n] + FILLERS +
                     ["X-Last: x", json_type, "Accept: application/json"], body),
             431, None, None),
            ("Content-Length +N", put(["Content-Length: +%d" % n]), 400, None, None),
            ("Content-Length Nabc", put(["Content-Length: %dabc" % n]), 400, None, None),
            ("Content-Length 'N 5'", put(["Content-Length: %d 5" % n]), 400, None, None),
            ("Content-Length N.0", put(["Content-Length: %d.0" % n]), 400, None, None),
            ("Content-Length abc", put(["Content-Length: abc"], b""), 400, None, None),
            ("Content-Length -1", put(["Content-Length: -1"], b""), 400, None, None),
            ("two different Content-Lengths",
             put(["Content-Length: %d" % n, "Content-Length: 5"]), 400, None, None),
            ("Content-Length and Transfer-Encoding",
             put(["Content-Length: %d" % len(chunked), "Transfer-Encoding: chunked"], chunked),
             400, None, None),
            ("document PUT, Content-Length +N",
             request("PUT", SYSCTRL + "configuration",
                     ["Host: 127.0.0.1", "Content-Type: text/xml",
                      "Content-Length: +%d" % len(attack_document)], attack_document),
             400, None, None),
            ("two equal Content-Lengths pass",
             put(["Content-Length: %d" % n, "content-length: %d" % n]), 200, None,
             timeout_is(2222)),
        ]
        # Transfer codings: one "chunked" is all that passes.
        rows += [
            ("chunked, then gzip on a line of its own",
             put(["Transfer-Encoding: chunked", "Transfer-Encoding: gzip"], chunked),
             400, None, None),
            ("chunked twice", put(["Transfer-Encoding: chunked", "Transfer-Encoding: chunked"],
                                  chunked), 400, None, None),
            ("Transfer-Encoding 'gzip, chunked'", put(["Transfer-Encoding: gzip, chunked"],
                                                      chunked), 400, None, None),
            ("Transfer-Encoding gzip", put(["Transfer-Encoding: gzip"], body), 400, None, None),
            ("Transfer-Encoding identity", put(["Transfer-Encoding: identity"], body),
             400, None, None),
        ]
        # Lines civetweb stops reading at, without an error, dropping the lines after them.
        rows.append(("stale If-Match", put(["Content-Length: %d" % n,
                                            "If-Match: %s" % stale_settings]), 412, None, None))
        for line in (" x", "\tx", ":x", "\rx", "\xffx"):
            rows += [
                ("%r, then a stale If-Match" % line,
                 put(["Content-Length: %d" % n, line, "If-Match: %s" % stale_settings]),
                 400, None, None),
                ("%r, then a second Content-Length" % line,
                 put(["Content-Length: %d" % n, line, "Content-Length: 5"]), 400, None, None),
            ]
        rows += [
            ("document PUT, ':x', then a stale If-Match",
             request("PUT", SYSCTRL + "configuration",
                     ["Host: 127.0.0.1", "Content-Type: text/xml",
                      "Content-Length: %d" % len(attack_document), ":x",
                      "If-Match: %s" % stale_document], attack_document),
             400, None, None),
            ("64 lines", put(["Content-Length: %d" % n, "X-Last: x"] + FILLERS[:60]),
             431, None, None),
            ("64 lines, the 4th '\\xffx'",
             put(["Content-Length: %d" % n, "\xffx"] + FILLERS[:60]), 400, None, None),
            ("bare line feeds",
             ("PUT /qx4100/config HTTP/1.1\nHost: 127.0.0.1\n%s\nContent-Length: %d\n\n"
              % (json_type, n)).encode() + body, 400, None, None),
            # With no line kept, the blanks after the request line hide where the block ends.
            ("blanks and a colon as the first line, then Accept",
             request("GET", "/qx4100/config", ["  :x", "Host: 127.0.0.1",
                                               "Accept: application/json"]), 400, None, None),
            ("no header line", request("GET", "/qx4100/config.json"), 400, None, None),
        ]
        # Paths and methods no route serves.
        for method, path, status, allow in (
                ("GET", "/", 404, None), ("GET", "/qx4100", 404, None),
                ("GET", "/favicon.ico", 404, None), ("HEAD", "/favicon.ico", 404, None),
                ("POST", "/", 404, None), ("DELETE", "/qx4100", 404, None),
                ("PROPFIND", "/", 404, None), ("PROPFIND", "/favicon.ico", 404, None),
                ("PROPFIND", "/qx4100/config", 405, "GET, POST, PUT"),
                ("MKCOL", "/qx4100/backup", 405, "GET, PUT"),
                ("PROPFIND", SYSCTRL + "status", 405, "GET"),
                ("GET", "/orvanta/syscontrol/1.0", 404, None),
                ("GET", SYSCTRL + "nothing", 404, None),
                ("FROB", "/qx4100/config", 400, None)):
            rows.append(("%s %s" % (method, path),
                         request(method, path, ["Host: 127.0.0.1"]), status, allow, None))
        rows.append(("unrouted PUT", request("PUT", "/qx4100/elsewhere",
                                             ["Host: 127.0.0.1", json_type,
                                              "Content-Length: %d" % n], body), 404, None, None))
        rows.append(("unrouted PUT at the root", request("PUT", "/", ["Host: 127.0.0.1", json_type,
                                                                      "Content-Length: %d" % n],
                                                         body), 404, None, None))
        # Media types in any letter case.
        for i, content_type in enumerate(("Application/Json", "APPLICATION/JSON",
                                          "APPLICATION/JSON; CHARSET=UTF-8")):
            value = 3001 + i
            data = json.dumps(dict(record, timeoutMilliseconds=value)).encode()
            data = request("PUT", "/qx4100/config",
                           ["Host: 127.0.0.1", "Content-Type: " + content_type,
                            "Content-Length: %d" % len(data)], data)
            rows.append(("settings PUT as " + content_type, data, 200, None, timeout_is(value)))
        run_rows(rows, enabled=True)


def started_disabled(ctx):
    """The system-control API gets its route's own 404 for every method while not serving."""
    with web.Running(ctx, enabled=False):
        document = h.CONFIG.read_bytes()
        rows = []
        for method, resource, body in (
                ("GET", "configuration", b""), ("GET", "status", b""),
                ("GET", "testpatternlist", b""), ("HEAD", "status", b""),
                ("PUT", "configuration", document), ("POST", "reboot", b""),
                ("PUT", "configuration/output/0/dimming", b"<Dimming/>"),
                ("DELETE", "configuration", b""), ("PROPFIND", "status", b""),
                ("GET", "nothing", b"")):
            lines = ["Host: 127.0.0.1"]
            if body or method in ("PUT", "POST"):
                lines += ["Content-Type: text/xml", "Content-Length: %d" % len(body)]
            rows.append(("disabled: %s %s" % (method, resource),
                         request(method, SYSCTRL + resource, lines, body), 404, None, None))
        run_rows(rows, enabled=False)


CASES = [
    ("gate_rows", gate_rows),
    ("started_disabled", started_disabled),
]


if __name__ == "__main__":
    h.main(CASES)
