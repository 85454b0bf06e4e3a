"""HTTP helpers and a running service for the scenario scripts (inside the sandbox).

    with web.Running(ctx, enabled=True) as run:
        reply = web.call("GET", "/qx4100/config.json")
        run.wait_passes(1)

Running seeds the settings and the configuration fixture, installs the web folder, starts the
real binary, and on leaving sends SIGTERM and checks exit code 0 and no sanitizer report.
"""

import http.client
import re
import subprocess
import time
import urllib.parse

import harness as h
from harness import check

SANITIZER_MARKS = ("AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                   "ThreadSanitizer", "runtime error:")
STARTUP_LINE = "startup (version = %s)" % h.VERSION
VERSION_LINE = "zun controller version: v0334.0026"
# Every pass asks the controller for its brightness; a pass is 3 s apart plus its exchanges.
PASS_QUERY = "!?b"
PASS_SECONDS = 3.0


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # (name, value) pairs as sent
        self.body = body

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None

    def text(self):
        return self.body.decode("utf-8", "replace")

    def __repr__(self):
        return "<%d %r %r>" % (self.status, self.headers, self.body[:200])


def call(method, path, body=None, headers=None, port=h.PORT, timeout=5.0):
    """One request on a connection of its own; the whole reply."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if isinstance(body, str):
            body = body.encode("utf-8")
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        data = response.read()
        return Reply(response.status, response.getheaders(), data)
    finally:
        conn.close()


def form(path, fields, port=h.PORT):
    """An HTML form's POST: fields as a dict or a list of pairs."""
    body = urllib.parse.urlencode(fields)
    return call("POST", path, body,
                {"Content-Type": "application/x-www-form-urlencoded"}, port=port)


def settings():
    return h.wire.read_config(h.SETTINGS)


def install_web():
    subprocess.run([str(h.REPO / "scripts" / "install-web"), str(h.WEB_FOLDER)], check=True,
                   stdout=subprocess.DEVNULL)


def resident_kib(pid):
    return int(h.proc_status(pid)["VmRSS"].split()[0])


class Running:
    """The service started on seeded state; see the module's text."""

    def __init__(self, ctx, enabled=True, document=True, wait_controller=True, fresh=True,
                 **fields):
        self.ctx = ctx
        self.sims = ctx.sims
        self.enabled = enabled
        self.wait_controller = wait_controller
        # fresh=False starts on the files the run before left.
        if fresh:
            h.seed(enabled=enabled, serial_port=ctx.sims.serial_port, document=document, **fields)
        install_web()
        self.svc = None

    def __enter__(self):
        self.svc = self.ctx.start()
        check(self.svc.out.wait_for(STARTUP_LINE, 10), "no start-up line")
        # The server listens before the routes are registered.
        check(h.wait_until(lambda: h.http_status() == 200, 15), "/qx4100/config does not answer")
        if self.enabled and self.wait_controller:
            check(self.svc.out.wait_for(VERSION_LINE, 20), "no controller version logged")
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.svc.kill()
            return False
        self.stop()
        return False

    def stop(self, timeout=10):
        """SIGTERM: exit code 0 and no sanitizer report, or the case fails."""
        code = self.svc.stop(timeout)
        text = self.svc.out.text()
        check(code == 0, "exit code %r\n%s" % (code, text[-3000:]))
        marks = [m for m in SANITIZER_MARKS if m in text]
        check(not marks, "sanitizer report (%s)\n%s" % (", ".join(marks), text[-3000:]))

    def passes(self):
        return len([r for r in self.sims.requests() if r == PASS_QUERY])

    def wait_passes(self, count=1, timeout=None):
        """Until `count` more passes have queried the controller."""
        target = self.passes() + count
        limit = timeout if timeout is not None else count * (PASS_SECONDS + 2) + 5
        check(h.wait_until(lambda: self.passes() >= target, limit),
              "fewer than %d passes within %.0f s" % (count, limit))

    def log_mark(self):
        return self.svc.out.mark()

    def wait_log(self, text, timeout=10, start=0):
        return self.svc.out.wait_for(text, timeout, start)


def with_description(text, description):
    """A configuration document with its (possibly empty) Description replaced."""
    changed, count = re.subn(r"<Description>[^<]*</Description>|<Description/>",
                             "<Description>%s</Description>" % description, text, count=1)
    check(count == 1, "the document has no Description")
    return changed


def check_reply(reply, status, what=""):
    check(reply.status == status, "%s: %r, expected %d" % (what, reply, status))
    return reply


def wait_for(predicate, timeout, what):
    check(h.wait_until(predicate, timeout), what)


def elapsed(function, *args, **kwargs):
    started = time.monotonic()
    value = function(*args, **kwargs)
    return value, time.monotonic() - started
