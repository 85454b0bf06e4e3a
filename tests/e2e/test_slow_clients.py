#!/usr/bin/env python3
"""Slow and stalled clients against the real qx4100 binary, in the sandbox with the simulators:
clients that connect and send nothing, trickle a body or stop half-way hold a request thread for
a few seconds at most, an early answer ends its connection at once, a request whose body ends
before its announced length is never acted on, and a client that waits for "100 Continue" is
told to go on at once, or answered without it.

    tests/e2e/test_slow_clients.py [--binary PATH] [--echo] [CASE...]

Exits 0 when every case passed, 1 otherwise, 77 when it cannot run here (not root, no namespaces).
"""

import json
import socket
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

SYSCTRL = "/orvanta/syscontrol/1.0/"
FORM_TYPE = "application/x-www-form-urlencoded"
# A normal request sent while the attack goes on is answered within this; once the attackers
# stop, within ANSWER_AFTER.
ANSWER_DURING = 10.0
ANSWER_AFTER = 1.0
# The server ends every attacking connection of a kind well before this.
ATTACK = 8.0


def head(method, path, length, content_type):
    return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (method, path, content_type, length)).encode()


class Attacker(threading.Thread):
    """One connection of one kind: sends `first`, then a byte every `gap` seconds (never, for
    None), and keeps what the server answered and when it ended the connection. With
    `reconnect`, a dropped connection is made again until the attack stops."""

    def __init__(self, kind, stop, first=b"", gap=None, reconnect=False):
        super().__init__(daemon=True)
        self.kind = kind
        self.stop = stop
        self.first = first
        self.gap = gap
        self.reconnect = reconnect
        self.replies = []  # (seconds after connecting, bytes received) per dropped connection

    def run(self):
        while not self.stop.is_set():
            self.replies.append(self.one())
            if not self.reconnect:
                return

    def one(self):
        started = time.monotonic()
        data = b""
        try:
            with socket.create_connection(("127.0.0.1", h.PORT), timeout=5) as s:
                s.sendall(self.first)
                s.settimeout(0.05)
                next_byte = started + (self.gap or 0)
                while not self.stop.is_set():
                    try:
                        chunk = s.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    except socket.timeout:
                        pass
                    if self.gap is not None and time.monotonic() >= next_byte:
                        s.send(b"x")
                        next_byte += self.gap
                else:
                    return (None, data)
        except OSError:
            pass
        return (time.monotonic() - started, data)

    def status(self):
        """The status of the first reply, or None."""
        for _, data in self.replies:
            if data.startswith(b"HTTP/1.1 "):
                return int(data.split()[1])
        return None


def attackers(stop):
    """Each kind as a reviewer measured it against the service, three connections at a time."""
    return [
        [Attacker("idle", stop) for _ in range(3)],
        [Attacker("idle, reconnecting", stop, reconnect=True) for _ in range(3)],
        # A settings PUT whose body comes a byte every 10 s.
        [Attacker("byte every 10 s", stop,
                  head("PUT", "/qx4100/config", 100, "application/json") + b"{", gap=10.0)
         for _ in range(3)],
        # A configuration document cut off half-way, then nothing.
        [Attacker("part, then quiet", stop,
                  head("PUT", SYSCTRL + "configuration", 1000, "text/xml") + b"<" * 300)
         for _ in range(3)],
        # Refused by its length, then the body trickled anyway.
        [Attacker("413, then trickled", stop,
                  head("PUT", "/qx4100/backup", 100000000, "application/json"), gap=0.5)
         for _ in range(3)],
        [Attacker("reboot, trickled", stop, head("POST", "/qx4100/reboot", 100, FORM_TYPE),
                  gap=0.5) for _ in range(3)],
    ]


def files():
    return tuple(p.read_bytes() if p.exists() else None for p in (h.SETTINGS, h.CONFIG))


def controller_reboots(ctx, start):
    return ctx.sims.requests()[start:].count("!zb")


def timed_get():
    reply, seconds = web.elapsed(web.call, "GET", "/qx4100/config.json", timeout=30.0)
    check_reply(reply, 200, "GET during the attack")
    return seconds


def slow_clients(ctx):
    """Three attacking connections of each kind in turn, as many as there are request threads: a
    GET sent a second later is answered within 10 s, and within 1 s once they stop; every
    attacker was answered or dropped by the server, none got a reboot, and the settings and the
    document are unchanged."""
    expected = {"byte every 10 s": 408, "part, then quiet": 408, "413, then trickled": 413,
                "reboot, trickled": 408}
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        before = files()
        start = len(ctx.sims.requests())
        stop = threading.Event()
        for crowd in attackers(stop):
            kind = crowd[0].kind
            stop.clear()
            try:
                for attacker in crowd:
                    attacker.start()
                time.sleep(1.0)
                during = timed_get()
                # Long enough for every connection to have been dropped once by the server.
                time.sleep(max(0.0, ATTACK - during))
            finally:
                stop.set()
                for attacker in crowd:
                    attacker.join(10)
            after = timed_get()
            h.log("%-20s GET answered after %.2f s during the attack, %.2f s after" % (
                kind, during, after))
            for attacker in crowd:
                ended = [seconds for seconds, _ in attacker.replies if seconds is not None]
                h.log("%-20s status %r, dropped after %s s" % (
                    kind, attacker.status(), ", ".join("%.1f" % s for s in ended[:3])))
                check(ended, "%s: the server never ended the connection" % kind)
                if kind in expected:
                    check(attacker.status() == expected[kind], "%s: %r" % (kind, attacker.replies))
            check(during <= ANSWER_DURING, "%s: GET during the attack took %.2f s" % (kind, during))
            check(after <= ANSWER_AFTER, "%s: GET after the attack took %.2f s" % (kind, after))
        run.wait_passes(1)
        check(controller_reboots(ctx, start) == 0,
              "the controller got %d reboots" % controller_reboots(ctx, start))
        check(files() == before, "the attack changed a state file")


def short_bodies(ctx):
    """A reboot request whose body ends before its announced length (the page's form and the
    API) is refused with 400 and never reaches the controller; sent whole, it does."""
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        start = len(ctx.sims.requests())
        for path in ("/qx4100/reboot", SYSCTRL + "reboot"):
            with socket.create_connection(("127.0.0.1", h.PORT), timeout=5) as s:
                s.sendall(head("POST", path, 100, FORM_TYPE) + b"a=b")
                s.shutdown(socket.SHUT_WR)
                data = b""
                while True:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            check(data.startswith(b"HTTP/1.1 400 "), "%s: %r" % (path, data[:200]))
        run.wait_passes(2)
        check(controller_reboots(ctx, start) == 0,
              "a short-bodied reboot reached the controller %d times" %
              controller_reboots(ctx, start))
        check_reply(web.form("/qx4100/reboot", {}), 200, "whole reboot POST")
        web.wait_for(lambda: controller_reboots(ctx, start) == 1, 3 * web.PASS_SECONDS + 5,
                     "the whole reboot request did not reach the controller")


CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"
# The interim answer, or the final one to a request refused by its head, comes well within this;
# and the connection of a refused request ends within it too, though its client stays silent.
PROMPT = 0.5


def receive(s, until, limit):
    """Bytes from s until until(data) holds, the server ends the connection or limit seconds
    pass: (data, whether the server ended the connection)."""
    data = b""
    deadline = time.monotonic() + limit
    while not until(data):
        s.settimeout(max(0.001, deadline - time.monotonic()))
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return data, False
        except ConnectionResetError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def chunked(body):
    half = len(body) // 2
    return b"".join(b"%x\r\n%s\r\n" % (len(part), part)
                    for part in (body[:half], body[half:])) + b"0\r\n\r\n"


def expect_continue(ctx):
    """A request asking "Expect: 100-continue" gets "100 Continue" at once when its body is to be
    read, and is then stored; refused by its head, it gets the final answer without a 100, and its
    connection ends at once whether the client stays silent or sends the body anyway. HTTP/1.0 and
    other expectations are answered as without the field."""
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        record = json.loads(web.call("GET", "/qx4100/config.json").body)
        text = web.call("GET", SYSCTRL + "configuration").text()

        def settings_put(retries):
            return json.dumps(dict(record, retries=retries)).encode()

        def document_put(description):
            return chunked(web.with_description(text, description).encode())

        def stored_retries(retries):
            return lambda: h.wire.read_config(h.SETTINGS)["retries"] == retries

        def stored_description(description):
            return lambda: ("<Description>%s</Description>" % description) in web.call(
                "GET", SYSCTRL + "configuration").text()

        # name, request line, header lines, body, whether a 100 comes, what was stored
        taken = [
            ("settings PUT", "PUT /qx4100/config HTTP/1.1",
             ["Content-Type: application/json", "Expect: 100-continue"], settings_put(5), True,
             stored_retries(5)),
            ("chunked configuration PUT, the field in other letter case",
             "PUT %sconfiguration HTTP/1.1" % SYSCTRL,
             ["Content-Type: text/xml", "Transfer-Encoding: chunked", "EXPECT: 100-Continue"],
             document_put("expect-chunked"), True, stored_description("expect-chunked")),
            ("HTTP/1.0", "PUT /qx4100/config HTTP/1.0",
             ["Content-Type: application/json", "Expect: 100-continue"], settings_put(3), False,
             stored_retries(3)),
            ("another expectation", "PUT /qx4100/config HTTP/1.1",
             ["Content-Type: application/json", "Expect: 200-ok"], settings_put(1), False,
             stored_retries(1)),
        ]
        for name, line, fields, body, interim, stored in taken:
            if "Transfer-Encoding: chunked" not in fields:
                fields = fields + ["Content-Length: %d" % len(body)]
            head = "\r\n".join([line, "Host: 127.0.0.1"] + fields) + "\r\n\r\n"
            with socket.create_connection(("127.0.0.1", h.PORT), timeout=5) as s:
                started = time.monotonic()
                s.sendall(head.encode())
                first, _ = receive(s, lambda d: b"\r\n\r\n" in d, PROMPT)
                seconds = time.monotonic() - started
                if interim:
                    check(first == CONTINUE, "%s: %r after %.2f s" % (name, first, seconds))
                else:
                    check(first == b"", "%s: %r" % (name, first))
                s.sendall(body)
                rest, ended = receive(s, lambda d: False, 10)
            check(ended and rest.startswith(b"HTTP/1.1 200 "), "%s: %r" % (name, rest[:200]))
            check(CONTINUE not in rest, "%s: a second 100 in %r" % (name, rest[:200]))
            web.wait_for(stored, 5, "%s: not stored" % name)
            h.log("%-60s %s after %.3f s, 200" % (name, "100" if interim else "nothing", seconds))

        before = files()
        form = "Content-Type: application/x-www-form-urlencoded"
        # name, request head, body sent at once with it, status
        refused = [
            ("body above the cap", "PUT /qx4100/backup HTTP/1.1\r\nContent-Type: text/plain\r\n"
             "Content-Length: 100000000", b"", 413),
            ("no route", "PUT /qx4100/none HTTP/1.1\r\n%s\r\nContent-Length: 5000" % form, b"",
             404),
            ("method not served", "PUT /qx4100/reboot HTTP/1.1\r\n%s\r\nContent-Length: 100"
             % form, b"", 405),
            ("refused by the gate", "PUT /qx4100/config HTTP/1.1\r\n%s\r\nContent-Length: +100"
             % form, b"", 400),
            ("no route, body sent anyway", "PUT /qx4100/none HTTP/1.1\r\n%s\r\n"
             "Content-Length: 5000" % form, b"x" * 5000, 404),
        ]
        for name, head, body, status in refused:
            with socket.create_connection(("127.0.0.1", h.PORT), timeout=5) as s:
                started = time.monotonic()
                s.sendall(("%s\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n\r\n" % head)
                          .encode() + body)
                data, ended = receive(s, lambda d: False, 5)
                seconds = time.monotonic() - started
            h.log("%-60s %r, ended after %.3f s" % (name, data[:12], seconds))
            check(data.startswith(b"HTTP/1.1 %d " % status), "%s: %r" % (name, data[:200]))
            check(CONTINUE not in data, "%s: a 100 before the refusal" % name)
            check(ended and seconds <= PROMPT, "%s: the connection ended after %.2f s" % (
                name, seconds))
        check(files() == before, "a refused request changed a state file")


CASES = [
    ("slow_clients", slow_clients),
    ("short_bodies", short_bodies),
    ("expect_continue", expect_continue),
]

if __name__ == "__main__":
    h.main(CASES)
