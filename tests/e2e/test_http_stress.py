#!/usr/bin/env python3
"""The real qx4100 binary over HTTP at its edges and under load, with the three simulators, in
the sandbox: backup and restore, disabling and enabling under load, empty and chunked PUTs,
methods and names, controller trouble, shutdown under load, and a short wrk soak.

    tests/e2e/test_http_stress.py [--binary PATH] [--echo] [CASE...]

Exit code 0 when every case passed, 1 otherwise, 77 when it cannot run here.
"""

import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
import wire  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

SYSCTRL = "/orvanta/syscontrol/1.0/"
BACKUP = {1: ("config", wire.CONFIG), 2: ("xml", "string")}
PROTOBUF = {"Content-Type": "application/x-protobuf"}
JSON = {"Content-Type": "application/json"}
NS = "{http://www.orvanta.com/2011/videoprocessor}"


def files():
    """Both state files as bytes (None for one that is absent)."""
    return tuple(p.read_bytes() if p.exists() else None for p in (h.SETTINGS, h.CONFIG))


def check_unchanged(before, what):
    check(files() == before, "%s changed a state file" % what)


def settings_json():
    reply = check_reply(web.call("GET", "/qx4100/config.json"), 200, "GET config.json")
    return json.loads(reply.body), reply.header("ETag")


def put_settings(record, tag=None):
    headers = dict(JSON)
    if tag:
        headers["If-Match"] = tag
    return web.call("PUT", "/qx4100/config", json.dumps(record), headers)


def document():
    return web.call("GET", SYSCTRL + "configuration")


def requests_since(sims, mark):
    return [l[4:] for l in sims.controller.events.lines[mark:] if l.startswith("REQ ")]


class Raw:
    """One request on a socket of its own, the reply read to its end as bytes: what a client
    saw of it, complete or not."""

    def __init__(self, method, path, body=b"", headers=None, timeout=5.0):
        self.error = None
        self.data = b""
        self.started = time.monotonic()
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1"]
        for name, value in (headers or {}).items():
            lines.append("%s: %s" % (name, value))
        if body or method in ("PUT", "POST"):
            lines.append("Content-Length: %d" % len(body))
        request = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        try:
            with socket.create_connection(("127.0.0.1", h.PORT), timeout=timeout) as s:
                s.sendall(request)
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    self.data += chunk
        except OSError as e:
            self.error = e
        self.elapsed = time.monotonic() - self.started
        self.status = None
        self.complete = False
        head, sep, body = self.data.partition(b"\r\n\r\n")
        if sep:
            status_line = head.split(b"\r\n", 1)[0].split()
            self.status = int(status_line[1]) if len(status_line) > 1 else None
            length = re.search(rb"(?im)^content-length:\s*(\d+)\s*$", head)
            self.complete = bool(length) and int(length.group(1)) == len(body)
        self.body = body

    def __repr__(self):
        return "<%r %.3f s %r %r>" % (self.status, self.elapsed, self.error, self.data[:120])


class Clients:
    """Threads that each loop one request function until stopped, keeping every outcome. The
    pause between requests keeps the clients' own load from skewing the times they measure."""

    def __init__(self, count, request, pause=0.005):
        self.pause = pause
        self.outcomes = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._loop, args=(request, i), daemon=True)
                        for i in range(count)]
        for thread in self.threads:
            thread.start()

    def _loop(self, request, index):
        while not self.stopping.is_set():
            outcome = request(index)
            with self.lock:
                self.outcomes.append(outcome)
            self.stopping.wait(self.pause)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(30)
        return self.outcomes

    def count(self):
        with self.lock:
            return len(self.outcomes)


# --- backup and restore ----------------------------------------------------------------------

def backup_restore(ctx):
    with web.Running(ctx, enabled=False) as run:
        # Let the service write the document once in its own form, so both files are its own.
        check_reply(web.form("/qx4100/test", {"pattern": "none"}), 200, "test page")
        saved = check_reply(web.call("GET", "/qx4100/backup.bin"), 200, "GET backup.bin")
        check(saved.header("Content-Type") == "application/x-protobuf", "backup type %r" % saved)
        backup = wire.decode(saved.body, BACKUP)
        web.wait_for(lambda: h.CONFIG.read_text() == backup["xml"], 5,
                     "config.xml never held the backed-up document")
        at_backup = files()
        settings_at_backup = web.settings()
        check(wire.config(backup["config"]) == settings_at_backup,
              "the backup's settings differ from the file")

        # Change both: settings through a PUT, the document through the test page.
        record, tag = settings_json()
        record["timeoutMilliseconds"] = 1234
        record["maxBrightness"] = 77
        check_reply(put_settings(record, tag), 200, "settings PUT")
        check_reply(web.form("/qx4100/test", {"pattern": "all_on"}), 200, "test page")
        web.wait_for(lambda: files()[1] != at_backup[1], 5, "config.xml never changed")
        check(web.settings()["timeout_milliseconds"] == 1234, "the settings PUT did not land")

        reply = web.call("PUT", "/qx4100/backup", saved.body, PROTOBUF)
        check_reply(reply, 200, "restore")
        check(web.settings() == settings_at_backup, "settings after the restore: %r" %
              web.settings())
        again = wire.decode(check_reply(web.call("GET", "/qx4100/backup.bin"), 200, "GET").body,
                            BACKUP)
        check(again["xml"] == backup["xml"], "the document differs from the backup's")
        check(again["config"]["uuid"] == settings_at_backup["uuid"], "the uuid changed")
        web.wait_for(lambda: files() == at_backup, 5, "the files are not as at backup time")
        check(run.wait_log("loading config from backup", 1), "no 'loading config from backup'")

        # The JSON and text forms restore the same way.
        for name, content_type in ((".json", "application/json"), (".txt", "text/plain")):
            form = check_reply(web.call("GET", "/qx4100/backup" + name), 200, "GET backup" + name)
            record, tag = settings_json()
            check_reply(put_settings(dict(record, retries=5), tag), 200, "settings PUT")
            check_reply(web.form("/qx4100/test", {"pattern": "cycle"}), 200, "test page")
            check_reply(web.call("PUT", "/qx4100/backup", form.body,
                                 {"Content-Type": content_type}), 200, "restore from " + name)
            check(web.settings() == settings_at_backup, "settings after restoring " + name)
            web.wait_for(lambda: files() == at_backup, 5, "the files after restoring " + name)

        # A backup without its document, or with either half refused, changes nothing at all.
        changed = dict(backup["config"], timeout_milliseconds=4321)
        other_output = backup["xml"].replace('xsi:type="ImageControllerType"',
                                             'xsi:type="Quessar6Type"', 1)
        check(other_output != backup["xml"], "the document has no image-controller output")
        refused = [
            ("settings beyond their limits",
             wire.encode({"config": dict(changed, retries=6), "xml": backup["xml"]}, BACKUP),
             PROTOBUF),
            ("output 0 of another kind",
             wire.encode({"config": changed, "xml": other_output}, BACKUP), PROTOBUF),
            ("wire form", wire.encode({"config": changed, "xml": ""}, BACKUP), PROTOBUF),
            ("JSON, xml empty", json.dumps({"config": {"timeoutMilliseconds": 4321,
                                                       "uuid": changed["uuid"]}, "xml": ""}),
             JSON),
            ("JSON, no xml", json.dumps({"config": {"timeoutMilliseconds": 4321}}), JSON),
        ]
        for what, body, headers in refused:
            check_reply(web.call("PUT", "/qx4100/backup", body, headers), 400, what)
            check_unchanged(at_backup, what)
        check(web.settings() == settings_at_backup, "a refused backup changed the settings")


# --- empty and chunked PUTs ------------------------------------------------------------------

def chunked_put(path, body, headers, pieces=7):
    """A PUT whose body goes out in chunks of about len/pieces bytes."""
    size = max(1, len(body) // pieces)
    out = bytearray()
    for i in range(0, len(body), size):
        out += b"%x\r\n" % len(body[i:i + size]) + body[i:i + size] + b"\r\n"
    out += b"0\r\n\r\n"
    head = ["PUT %s HTTP/1.1" % path, "Host: 127.0.0.1", "Transfer-Encoding: chunked"]
    head += ["%s: %s" % item for item in headers.items()]
    data = b""
    with socket.create_connection(("127.0.0.1", h.PORT), timeout=5) as s:
        s.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + bytes(out))
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else None


def empty_and_chunked_puts(ctx):
    with web.Running(ctx, enabled=True, wait_controller=False):
        web.wait_for(lambda: h.http_status(SYSCTRL + "configuration") == 200, 10,
                     "the system-control route does not answer")
        before = files()
        uuid = web.settings()["uuid"]
        check(uuid, "no uuid at start")
        for content_type in ("application/x-protobuf", "application/json",
                             "application/json; charset=utf-8", "text/plain", None):
            headers = {"Content-Type": content_type} if content_type else {}
            for what, extra in (("no length", {}), ("length 0", {"Content-Length": "0"})):
                reply = web.call("PUT", "/qx4100/config", b"", dict(headers, **extra))
                check_reply(reply, 400, "empty %s PUT (%s)" % (content_type, what))
            check_unchanged(before, "an empty %s PUT" % content_type)
        check(chunked_put("/qx4100/config", b"", JSON) == 400, "empty chunked PUT")
        # The other PUT routes: an empty body is no backup, document or dimming either.
        for path, content_type in (("/qx4100/backup", "application/x-protobuf"),
                                   ("/qx4100/backup", "application/json"),
                                   (SYSCTRL + "configuration", "text/xml"),
                                   (SYSCTRL + "configuration/output/0/dimming", "text/xml")):
            reply = web.call("PUT", path, b"", {"Content-Type": content_type})
            check_reply(reply, 400, "empty %s PUT of %s" % (content_type, path))
        check_unchanged(before, "empty PUTs")

        # JSON without uuid: the rest is stored, the uuid kept.
        record, _ = settings_json()
        del record["uuid"]
        record["retries"] = 4
        check_reply(put_settings(record), 200, "JSON PUT without uuid")
        stored = web.settings()
        check(stored["uuid"] == uuid and stored["retries"] == 4,
              "after a PUT without uuid: %r" % stored)

        # Chunked: applied whole.
        record["retries"] = 1
        record["timeoutMilliseconds"] = 2500
        status = chunked_put("/qx4100/config", json.dumps(record).encode(), JSON)
        check(status == 200, "chunked JSON PUT answered %r" % status)
        stored = web.settings()
        check((stored["retries"], stored["timeout_milliseconds"], stored["uuid"]) ==
              (1, 2500, uuid), "after a chunked PUT: %r" % stored)

        # Chunked past the body cap: refused quickly, nothing stored.
        before = files()
        big = json.dumps(dict(record, serialPort="x" * (4 * 1024 * 1024 + 16))).encode()
        started = time.monotonic()
        status = chunked_put("/qx4100/config", big, JSON, pieces=64)
        elapsed = time.monotonic() - started
        check(status == 413, "chunked PUT over the cap answered %r" % status)
        check(elapsed < 1.0, "chunked PUT over the cap took %.2f s" % elapsed)
        check_unchanged(before, "a chunked PUT over the cap")
        check(h.http_status() == 200, "no answer after the chunked PUTs")


# --- methods and names -----------------------------------------------------------------------

# Each route, the methods it serves (its Allow line) and one path to it.
ROUTES = [
    ("/qx4100/config", "GET, POST, PUT"),
    ("/qx4100/backup", "GET, PUT"),
    ("/qx4100/assets/stylesheet.css", "GET"),
    ("/qx4100/licensing", "GET"),
    ("/qx4100/reboot", "GET, POST"),
    ("/qx4100/test", "GET, POST"),
    (SYSCTRL + "configuration", "GET, PUT"),
    (SYSCTRL + "status", "GET"),
    (SYSCTRL + "testpatternlist", "GET"),
    (SYSCTRL + "reboot", "POST"),
    (SYSCTRL + "configuration/output/0/dimming", "PUT"),
]
METHODS = ("GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH")


def methods_and_names(ctx):
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        before = files()
        mark = ctx.sims.controller.events.mark()
        asked = 0
        for path, allow in ROUTES:
            served = [m.strip() for m in allow.split(",")]
            for method in METHODS:
                if method in served:
                    continue
                asked += 1
                # A body a refusing route must not act on: a valid form and a valid record.
                body = "pattern=all_on" if method in ("POST", "PUT", "PATCH") else None
                headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
                reply = web.call(method, path, body, headers)
                check_reply(reply, 405, "%s %s" % (method, path))
                check(reply.header("Allow") == allow,
                      "%s %s: Allow %r, expected %r" % (method, path, reply.header("Allow"), allow))
                if method != "HEAD":
                    check(reply.header("Content-Length") == str(len(reply.body)),
                          "%s %s: length %r" % (method, path, reply))
        check(asked >= 40, "only %d refused requests" % asked)
        # A pass after them: a refused reboot or test pattern would show at the controller now.
        run.wait_passes(1)
        sent = requests_since(ctx.sims, mark)
        check(not [r for r in sent if r.startswith(("!zb", "!tp"))],
              "a refused method reached the controller: %r" % sent)
        check_unchanged(before, "refused methods")

        # Names: the folder itself and names holding CR LF or a path.
        log_mark = run.log_mark()
        for name in ("/qx4100/assets/", "/qx4100/assets/x%0D%0AInjected%20line.css",
                     "/qx4100/assets/%0D%0Astylesheet.css", "/qx4100/assets/..%2Fqx4100.conf",
                     "/qx4100/assets/%2E%2E%2F%2E%2E%2Fetc%2Fqx4100.conf"):
            reply = web.call("GET", name)
            check_reply(reply, 404, "GET " + name)
            check(b"Injected" not in reply.body, "the name came back in the page: %r" % reply)
        check(h.http_status("/qx4100/assets/stylesheet.css") == 200, "the stylesheet is gone")
        # The log is read with universal newlines: a raw CR would start a line of its own here.
        time.sleep(0.2)
        lines = run.svc.out.lines[log_mark:]
        check(not [l for l in lines if l.startswith(("Injected", "stylesheet.css"))],
              "a raw CR LF reached the log: %r" % lines)
        check([l for l in lines if "\\r\\nInjected line.css" in l],
              "the name was not logged escaped: %r" % lines)


# --- disabling and enabling under load -------------------------------------------------------

def timed_get(path):
    def request(_):
        return Raw("GET", path, timeout=5)
    return request


def check_outcomes(outcomes, allowed, limit, what):
    check(outcomes, "%s: no requests" % what)
    bad = [o for o in outcomes if o.error or o.status not in allowed or not o.complete]
    check(not bad, "%s: %d bad of %d, e.g. %r" % (what, len(bad), len(outcomes), bad[:3]))
    slow = max(o.elapsed for o in outcomes)
    check(slow <= limit, "%s: a request took %.3f s" % (what, slow))
    return slow


def enable_fields(ctx, **changes):
    fields = {"enabled": "on", "serialPort": ctx.sims.serial_port, "baud": "115200",
              "timeout": "3000", "retries": "2", "min": "15", "max": "90", "color": "Red"}
    fields.update(changes)
    return fields


def disable_enable_under_load(ctx):
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        clients = Clients(3, timed_get(SYSCTRL + "testpatternlist"))
        try:
            check(h.wait_until(lambda: clients.count() >= 30, 10), "the clients do not run")
            log_mark = run.log_mark()
            controller_mark = ctx.sims.controller.events.mark()
            reply = web.form("/qx4100/config", {"serialPort": ctx.sims.serial_port})
            check(reply.status == 200 and b"Saved Successfully" in reply.body,
                  "disabling: %r" % reply)
            check(web.settings()["enabled"] is False, "the settings are still enabled")
            check(run.wait_log("settings changed, reloading", 10, log_mark),
                  "the change was never taken")
            # Automatic brightness goes out as the link closes, and then nothing.
            web.wait_for(lambda: "!sb000" in requests_since(ctx.sims, controller_mark), 10,
                         "no automatic brightness at disabling")
            web.wait_for(lambda: h.http_status(SYSCTRL + "testpatternlist") == 404, 5,
                         "the system-control route still answers")
            time.sleep(web.PASS_SECONDS + 1.5)
            sent = requests_since(ctx.sims, controller_mark)
            check(sent[-1] == "!sb000", "controller traffic after disabling: %r" % sent)

            controller_mark = ctx.sims.controller.events.mark()
            log_mark = run.log_mark()
            reply = web.form("/qx4100/config", enable_fields(ctx))
            check(reply.status == 200 and b"Saved Successfully" in reply.body,
                  "enabling: %r" % reply)
            check(run.wait_log(web.VERSION_LINE, 20, log_mark), "no version after enabling")
            web.wait_for(lambda: web.PASS_QUERY in requests_since(ctx.sims, controller_mark), 15,
                         "no pass after enabling")
            web.wait_for(lambda: h.http_status(SYSCTRL + "testpatternlist") == 200, 5,
                         "the system-control route does not answer after enabling")
            time.sleep(0.5)
        finally:
            outcomes = clients.stop()
        sent = requests_since(ctx.sims, controller_mark)
        first_pass = sent.index(web.PASS_QUERY)
        # The link restarted (version asked) and the document applied before the pass's query.
        check([r for r in sent[:first_pass] if r.startswith("!sb") and r != "!sb000"] and
              [r for r in sent[:first_pass] if r.startswith("!tp")],
              "the configuration was not applied in the enabling pass: %r" % sent)
        slow = check_outcomes(outcomes, (200, 404), 1.0, "testpatternlist clients")
        statuses = {o.status for o in outcomes}
        check(statuses == {200, 404}, "the clients saw only %r" % statuses)
        h.log("%d requests, slowest %.3f s" % (len(outcomes), slow))


# --- controller trouble ----------------------------------------------------------------------

def controller_state(sims):
    mark = sims.controller.events.mark()
    sims.controller.control("state")
    line = sims.controller.events.wait_for(lambda l: l.startswith("STATE "), 5, mark)
    check(line, "no state from the controller simulator")
    return json.loads(line[6:])


def controller_trouble(ctx):
    timeout_ms, retries = 300, 1
    with web.Running(ctx, enabled=True, timeout_milliseconds=timeout_ms,
                     retries=retries) as run:
        run.wait_passes(1)
        controller = ctx.sims.controller
        clients = Clients(3, timed_get("/qx4100/config.json"))
        try:
            # Silent: a pattern set meanwhile is tried and gets no answer.
            controller.control("silent 1000")
            mark = controller.events.mark()
            check_reply(web.form("/qx4100/test", {"pattern": "all_on"}), 200, "test page")
            check(controller.events.wait_for("REQ !tp1", 15, mark),
                  "the pattern was not tried while silent")
            # Noise around every answer.
            controller.control("garbage 1000")
            controller.control("silent 0")
            mark = controller.events.mark()
            web.wait_for(lambda: requests_since(ctx.sims, mark).count(web.PASS_QUERY) >= 2, 20,
                         "no passes while sending garbage")
            # Answers later than a whole exchange with its retries; a pattern set meanwhile.
            controller.control("late %d 1000" % ((timeout_ms * (retries + 1)) + 400))
            controller.control("garbage 0")
            mark = controller.events.mark()
            check_reply(web.form("/qx4100/test", {"pattern": "moving_columns"}), 200,
                        "test page")
            check(controller.events.wait_for("REQ !tp2", 15, mark),
                  "the pattern was not tried while late")
            web.wait_for(lambda: requests_since(ctx.sims, mark).count(web.PASS_QUERY) >= 1, 20,
                         "no pass while late")
            # Answers again: within the next passes the controller holds what was pending.
            controller.control("late 0 0")
            run.wait_passes(2)
        finally:
            outcomes = clients.stop()
        state = controller_state(ctx.sims)
        check(state["pattern"] == 2, "the controller shows pattern %r" % state["pattern"])
        status = web.call("GET", SYSCTRL + "status")
        check_reply(status, 200, "status after the trouble")
        errors = re.findall(rb"<ErrorStatus>(\w+)</ErrorStatus>", status.body)
        check(errors and set(errors) == {b"false"},
              "error status after the trouble: %r" % errors)
        # Every request within 100 ms; on a loaded machine a few take longer only because the
        # scheduler let them wait. A request waiting behind the controller link waits for an
        # exchange (300 ms and a retry), and so do all others meanwhile: more than 1 % of
        # requests would be late, and by more than a time-out.
        slow = check_outcomes(outcomes, (200,), timeout_ms / 1000.0 - 0.05, "config.json clients")
        late = [o for o in outcomes if o.elapsed > 0.1]
        check(len(late) <= len(outcomes) // 100,
              "%d of %d requests took over 100 ms" % (len(late), len(outcomes)))
        h.log("%d requests, %d over 100 ms, slowest %.3f s" % (len(outcomes), len(late), slow))


# --- shutdown under load ---------------------------------------------------------------------

class Writer:
    """A client that PUTs numbered states in a loop and keeps what each got back."""

    def __init__(self, send):
        self.send = send
        self.seen = []  # (number, outcome)

    def __call__(self, _):
        number = len(self.seen) + 1
        outcome = self.send(number)
        self.seen.append((number, outcome))
        return outcome

    def accepted(self):
        return [n for n, o in self.seen if o.status == 200]

    def possible(self):
        """The states a file may hold: the last accepted one, and any later one the server may
        have taken without its answer reaching us (a connection that was not refused)."""
        accepted = self.accepted()
        last = accepted[-1] if accepted else 0
        return accepted[-1:] + [n for n, o in self.seen if n > last and not o.data and
                                not isinstance(o.error, ConnectionRefusedError)]


def shutdown_under_load(ctx):
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        record, _ = settings_json()
        text = document().text()

        def settings_put(number):
            body = json.dumps(dict(record, timeoutMilliseconds=1000 + number)).encode()
            return Raw("PUT", "/qx4100/config", body, JSON)

        def document_put(number):
            body = web.with_description(text, "state %d" % number).encode()
            return Raw("PUT", SYSCTRL + "configuration", body, {"Content-Type": "text/xml"})

        settings_writer, document_writer = Writer(settings_put), Writer(document_put)
        readers = Clients(1, timed_get(SYSCTRL + "configuration"))
        writers = [Clients(1, settings_writer), Clients(1, document_writer)]
        try:
            check(h.wait_until(lambda: len(settings_writer.accepted()) >= 5 and
                               len(document_writer.accepted()) >= 5, 20), "the PUTs do not land")
            time.sleep(random.uniform(0, 0.3))
            started = time.monotonic()
            run.svc.signal(signal.SIGTERM)
            code = run.svc.wait(10)
            elapsed = time.monotonic() - started
        finally:
            outcomes = readers.stop() + writers[0].stop() + writers[1].stop()
        text_out = run.svc.out.text()
        check(code == 0, "exit code %r after SIGTERM under load" % code)
        check(elapsed <= 2.0, "the end under load took %.2f s" % elapsed)
        marks = [m for m in web.SANITIZER_MARKS if m in text_out]
        check(not marks, "sanitizer report (%s)" % ", ".join(marks))
        torn = [o for o in outcomes if o.data and not o.complete]
        check(not torn, "incomplete replies: %r" % torn[:3])
        refused = [o for o in outcomes if o.data and o.status != 200]
        check(not refused, "replies other than 200: %r" % refused[:3])

        stored = wire.read_config(h.SETTINGS)["timeout_milliseconds"] - 1000
        check(stored in settings_writer.possible(),
              "settings hold state %d, the PUTs got %r" % (stored, settings_writer.seen[-4:]))
        saved = ET.parse(h.CONFIG).getroot().find(NS + "Description").text
        check(saved in ["state %d" % n for n in document_writer.possible()],
              "config.xml holds %r, the PUTs got %r" % (saved, document_writer.seen[-4:]))
        h.log("%d replies, %d settings and %d document states accepted, end %.2f s" %
              (len([o for o in outcomes if o.data]), len(settings_writer.accepted()),
               len(document_writer.accepted()), elapsed))


# --- soak ------------------------------------------------------------------------------------

def wrk(path, seconds, connections=8, threads=2):
    """wrk's summary of one run: requests, socket errors and non-2xx answers."""
    done = subprocess.run(["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds,
                           "--timeout", "2s", "http://127.0.0.1:%d%s" % (h.PORT, path)],
                          capture_output=True, text=True, timeout=seconds + 30)
    out = done.stdout
    requests = re.search(r"(\d+) requests in", out)
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                       out)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {"requests": int(requests.group(1)) if requests else 0,
            "socket_errors": sum(int(n) for n in errors.groups()) if errors else 0,
            "non_2xx": int(non2xx.group(1)) if non2xx else 0, "text": out}


class Environment:
    """Variables the service is started with (it inherits the script's environment)."""

    def __init__(self, **values):
        self.values = values
        self.saved = {}

    def __enter__(self):
        for name, value in self.values.items():
            self.saved[name] = os.environ.get(name)
            os.environ[name] = value
        return self

    def __exit__(self, *exc):
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        return False


def without_quarantine():
    # AddressSanitizer holds freed blocks back in a quarantine of up to 256 MB, which reads as
    # growth; without it the resident size shows what the service itself keeps.
    options = os.environ.get("ASAN_OPTIONS", "")
    return Environment(ASAN_OPTIONS=(options + ":" if options else "") +
                       "quarantine_size_mb=0:thread_local_quarantine_size_kb=0")


def soak(ctx, warmup=3):
    # bench/e2e_long runs the long form.
    seconds = int(os.environ.get("QX_SOAK_SECONDS", "10"))
    check(shutil.which("wrk"), "wrk is not installed")
    with without_quarantine(), web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        # The pass stores its status after it queried the controller, and a loaded machine may
        # take longer than one second to answer.
        check(h.wait_until(lambda: h.http_status(SYSCTRL + "status", timeout=5.0) == 200, 15),
              "no status document")
        for path in ("status", "configuration"):
            reply = web.call("GET", SYSCTRL + path)
            check(reply.header("Connection") == "close", "%s: no Connection: close" % path)

        def both(duration):
            results = {}
            threads = [threading.Thread(target=lambda p=p: results.__setitem__(
                p, wrk(SYSCTRL + p, duration))) for p in ("status", "configuration")]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            return results

        both(warmup)
        before = web.resident_kib(run.svc.pid)
        results = both(seconds)
        after = web.resident_kib(run.svc.pid)
        for path, result in results.items():
            h.log("%s: %d requests, %d socket errors, %d non-2xx" %
                  (path, result["requests"], result["socket_errors"], result["non_2xx"]))
            check(result["requests"] > 0, "%s: no requests\n%s" % (path, result["text"]))
            check(result["socket_errors"] == 0 and result["non_2xx"] == 0,
                  "%s: errors\n%s" % (path, result["text"]))
        h.log("resident %d KiB before, %d KiB after (%+d KiB)" % (before, after, after - before))
        check(after - before < 1024, "resident memory grew by %d KiB" % (after - before))


CASES = [
    ("backup_restore", backup_restore),
    ("empty_and_chunked_puts", empty_and_chunked_puts),
    ("methods_and_names", methods_and_names),
    ("disable_enable_under_load", disable_enable_under_load),
    ("controller_trouble", controller_trouble),
    ("shutdown_under_load", shutdown_under_load),
    ("soak", soak),
]


if __name__ == "__main__":
    h.main(CASES)
