#!/usr/bin/env python3
"""The real qx4100 binary as the device runs it, with the three simulators, in the sandbox.

    tests/e2e/test_service.py [--binary PATH] [--echo] [CASE...]

Runs every case (or the named ones) and exits 0 when all passed, 1 otherwise, 77 when it cannot
run here (not root, no namespaces).
"""

import ctypes
import json
import os
import pty
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
import wire  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

MAPPINGS = [
    {"name": "internal_qx4100", "external_path": "/qx4100",
     "internal_path": "http://127.0.0.1:85/qx4100", "auth": wire.AUTH["Basic"]},
    {"name": "internal_qx4100_sysctrl", "external_path": "/orvanta/syscontrol/1.0",
     "internal_path": "http://127.0.0.1:85/orvanta/syscontrol/1.0", "auth": wire.AUTH["Basic"]},
]
STARTUP_LINE = "startup (version = %s)" % h.VERSION
VERSION_LINE = "zun controller version: v0334.0026"
SYSCTRL = "/orvanta/syscontrol/1.0/"
NS = {"c": "http://www.orvanta.com/2011/videoprocessor"}


def check_exit(svc, expected, timeout, what):
    code = svc.wait(timeout)
    if code is None:
        svc.kill()
    check(code == expected, "%s: exit code %r, expected %r\n%s" %
          (what, code, expected, svc.out.text()[-3000:]))


def check_not_writable_by_others(paths):
    for path in paths:
        if path.exists():
            mode = stat.S_IMODE(path.stat().st_mode)
            check(mode & 0o022 == 0, "%s has mode %o" % (path, mode))


def check_service_definition():
    definition = wire.read_service_definition(h.SERVICE_DEFINITION)
    check(definition.get("name") == "qx4100", "service name %r" % definition.get("name"))
    check(definition.get("mapping") == MAPPINGS, "mappings %r" % definition.get("mapping"))


def settings_uuid():
    uuid = wire.read_config(h.SETTINGS)["uuid"]
    check(len(uuid) == 36, "uuid %r" % uuid)
    return uuid


def check_document():
    root = ET.parse(h.CONFIG).getroot()
    check(root.tag.endswith("Config"), "config.xml root %r" % root.tag)


def foreground_disabled(ctx):
    # Ctrl-C in a foreground run ends the service as SIGTERM does: final saves, exit 0.
    for ending in (signal.SIGTERM, signal.SIGINT):
        what = "%s while disabled" % ending.name
        h.seed(enabled=False, serial_port=ctx.sims.serial_port)
        mark = len(ctx.sims.requests())
        svc = ctx.start()
        check(svc.out.wait_for(STARTUP_LINE, 10), "no start-up line")
        check(h.wait_http(15), "127.0.0.1:85 does not answer")
        check(h.wait_until(h.SERVICE_DEFINITION.exists, 5), "no service definition")
        check_service_definition()
        uuid = settings_uuid()
        check_not_writable_by_others(h.STATE_FILES)
        time.sleep(1)
        check(ctx.sims.requests()[mark:] == [], "the controller was spoken to while disabled: %r" %
              ctx.sims.requests()[mark:])
        h.SETTINGS.unlink()
        started = time.monotonic()
        svc.signal(ending)
        check_exit(svc, 0, 10, what)
        elapsed = time.monotonic() - started
        check(elapsed <= h.ORDERLY_END, "%s: the orderly end took %.2f s" % (what, elapsed))
        check(h.SETTINGS.exists(), "%s: no final save of the settings" % what)
        if h.SETTINGS.exists():
            check(settings_uuid() == uuid, "%s: the uuid changed at the final save" % what)


def foreground_enabled(ctx):
    h.seed(enabled=True, serial_port=ctx.sims.serial_port)
    controller = ctx.sims.controller.events
    mark = controller.mark()
    svc = ctx.start()
    check(svc.out.wait_for(STARTUP_LINE, 10), "no start-up line")
    check(h.wait_http(15), "127.0.0.1:85 does not answer")
    check(svc.out.wait_for(VERSION_LINE, 20), "no controller version logged")
    if h.ACCEPTED_XML.exists():
        for command in ("!sb045", "!tp0"):
            check(controller.wait_for("REQ " + command, 15, mark), "controller never saw " + command)
    # The status queries of every pass.
    for command in ("!?b", "!?h"):
        check(h.wait_until(lambda: len([r for r in ctx.sims.requests() if r == command]) >= 2, 15),
              "fewer than two passes queried " + command)
    if ctx.sims.ntcip and ctx.sims.imaging:
        ntcip_message_reaches_controller(ctx, mark)

    # Final saves: both files deleted while running come back at SIGTERM.
    uuid = settings_uuid()
    h.SETTINGS.unlink()
    had_document = h.CONFIG.exists()
    if had_document:
        h.CONFIG.unlink()
    started = time.monotonic()
    svc.signal(signal.SIGTERM)
    check_exit(svc, 0, 10, "SIGTERM while enabled")
    elapsed = time.monotonic() - started
    check(elapsed <= h.ORDERLY_END, "the orderly end took %.2f s" % elapsed)
    check(settings_uuid() == uuid, "the uuid changed at the final save")
    if had_document:
        check_document()


def ntcip_message_reaches_controller(ctx, mark):
    controller = ctx.sims.controller.events
    # A one-page message in changeable memory (type 3), number 1.
    ctx.sims.ntcip.control('details 3 1 {"page":[{"millisecondsOn":3000,"millisecondsOff":0}]}')
    ctx.sims.ntcip.control("message 3 1 1234")
    check(controller.wait_for(lambda l: l.startswith("REQ !kg"), 20, mark),
          "no page image of the NTCIP message reached the controller")
    check(controller.wait_for(lambda l: l.startswith("REQ !pl"), 20, mark),
          "the controller was never told to show the pages")


def exit_waits_one_exchange(ctx):
    # A silent controller: the orderly end waits for at most the exchange in progress (and the
    # content engine's long poll, held at most h.NTCIP_HOLD). The NTCIP service names a message
    # without details, so the engine has no pages to send meanwhile.
    if ctx.sims.ntcip:
        ctx.sims.ntcip.control("message 3 999")
    timeout_ms, retries = 400, 1
    exchange = timeout_ms * (retries + 1) / 1000.0
    h.seed(enabled=True, serial_port=ctx.sims.serial_port, timeout_milliseconds=timeout_ms,
           retries=retries)
    svc = ctx.start()
    check(svc.out.wait_for(VERSION_LINE, 20), "no controller version logged")
    ctx.sims.controller.control("silent 1000")
    try:
        mark = ctx.sims.controller.events.mark()
        check(ctx.sims.controller.events.wait_for("REQ ", 10, mark), "no request while silent")
        started = time.monotonic()
        svc.signal(signal.SIGTERM)
        check_exit(svc, 0, 15, "SIGTERM with a silent controller")
        elapsed = time.monotonic() - started
        check(elapsed <= exchange + h.ORDERLY_END,
              "the end took %.2f s, an exchange is %.2f s" % (elapsed, exchange))
    finally:
        ctx.sims.controller.control("silent 0")

    # During the link's settle time.
    h.seed(enabled=True, serial_port=ctx.sims.serial_port)
    svc = ctx.start()
    check(svc.out.wait_for(STARTUP_LINE, 10), "no start-up line")
    check(h.wait_http(15), "127.0.0.1:85 does not answer")
    started = time.monotonic()
    svc.signal(signal.SIGTERM)
    check_exit(svc, 0, 15, "SIGTERM during the settle time")
    elapsed = time.monotonic() - started
    check(elapsed <= 3.0 + h.ORDERLY_END, "the end during the settle took %.2f s" % elapsed)


def init_daemon(ctx):
    h.reset_state()
    if h.ACCEPTED_XML.exists():
        h.CONFIG.write_bytes(h.ACCEPTED_XML.read_bytes())
    stale = 4194000
    h.PID_FILE.write_text("%d\n" % stale)
    os.chmod(h.PID_FILE, 0o600)

    code, out, err = h.run(ctx.binary, "--init")
    answering = h.http_status()
    check(code == 0, "the parent exited %r: %r %r" % (code, out, err))
    check(answering, "the parent exited before the daemon answered")
    text = h.PID_FILE.read_text()
    pid = int(text)
    check(text == "%d\n" % pid and pid != stale, "process-id file %r" % text)
    check(stat.S_IMODE(h.PID_FILE.stat().st_mode) == 0o644, "process-id file mode")
    try:
        check(h.process_alive(pid), "the daemon is not running")
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        check(int(fields[3]) == pid, "the daemon does not lead its own session")
        check(os.readlink("/proc/%d/cwd" % pid) == "/", "working directory")
        for fd in range(3):
            check(os.readlink("/proc/%d/fd/%d" % (pid, fd)) == "/dev/null", "descriptor %d" % fd)
        check(h.proc_status(pid)["Umask"] == "0022", "umask %s" % h.proc_status(pid)["Umask"])
        check(h.wait_until(h.SERVICE_DEFINITION.exists, 5), "no service definition")
        check_not_writable_by_others(h.STATE_FILES)
        tids = [int(t) for t in os.listdir("/proc/%d/task" % pid)]
        check(len(tids) > 1, "only one thread")
        for tid in tids:
            if tid == pid:
                continue  # sigwait lifts the two while it waits
            mask = h.proc_status(pid, tid)["SigBlk"]
            check(all(h.blocked(mask, sig) for sig in (signal.SIGHUP, signal.SIGINT,
                                                         signal.SIGTERM)),
                  "thread %d blocks %s" % (tid, mask))
    finally:
        os.kill(pid, signal.SIGTERM)
    check(h.wait_gone(pid, 10), "the daemon did not end at SIGTERM")
    check(not h.PID_FILE.exists(), "the process-id file is left after an orderly end")


def port_taken(ctx):
    h.seed(enabled=False, serial_port=ctx.sims.serial_port)
    holder = h.hold_port()
    try:
        svc = ctx.start()
        check_exit(svc, 1, 20, "foreground start with port 85 taken")
        check("failed to start the server" in svc.out.text(), "no 'failed to start the server'")
        code, out, err = h.run(ctx.binary, "--init")
        check(code == 1, "--init with port 85 taken exited %r" % code)
        check(not h.PID_FILE.exists(), "a process-id file for a failed start")
    finally:
        holder.close()

    # A running instance holds the port: a second start fails and leaves its file alone.
    code, _, _ = h.run(ctx.binary, "--init")
    check(code == 0, "first --init exited %r" % code)
    first = h.PID_FILE.read_text()
    pid = int(first)
    try:
        code, _, _ = h.run(ctx.binary, "--init")
        check(code == 1, "second --init exited %r" % code)
        check(h.PID_FILE.read_text() == first, "the running instance's process-id file changed")
        svc = ctx.start()
        check_exit(svc, 1, 20, "foreground start beside a running instance")
        check(h.PID_FILE.read_text() == first, "the running instance's process-id file changed")
        check(h.http_status(), "the running instance stopped answering")
    finally:
        os.kill(pid, signal.SIGTERM)
    check(h.wait_gone(pid, 10), "the first instance did not end")
    check(not h.PID_FILE.exists(), "the process-id file is left after an orderly end")


class OpenWatch:
    """Opens and writes of the entries of one folder (and of the folder itself), as inotify
    reports them."""

    IN_MODIFY, IN_CLOSE_WRITE, IN_OPEN, IN_NONBLOCK = 0x2, 0x8, 0x20, 0o4000
    EVENT = struct.Struct("iIII")

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(self.IN_NONBLOCK)
        check(self.fd >= 0, "inotify_init1: errno %d" % ctypes.get_errno())
        watch = libc.inotify_add_watch(self.fd, str(folder).encode(),
                                       self.IN_OPEN | self.IN_CLOSE_WRITE | self.IN_MODIFY)
        check(watch >= 0, "inotify_add_watch: errno %d" % ctypes.get_errno())

    def take(self):
        """The names opened or written since the last call ("." for the folder itself)."""
        names = []
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return names
            at = 0
            while at < len(data):
                _, _, _, length = self.EVENT.unpack_from(data, at)
                at += self.EVENT.size
                names.append(data[at:at + length].rstrip(b"\0").decode() or ".")
                at += length

    def close(self):
        os.close(self.fd)


def controller_absent():
    """The status as it shows a controller the service has no link to: the output and every
    display interface in error, every pixel of the 16 x 80 sign failed."""
    reply = web.call("GET", SYSCTRL + "status")
    if reply.status != 200:
        return False
    output = ET.fromstring(reply.body).find("c:Outputs/c:Output", NS)
    interfaces = output.findall("c:DisplayInterfaces/c:DisplayInterface", NS)
    return ([e.findtext("c:ErrorStatus", None, NS) for e in [output] + interfaces] ==
            ["true"] * 4 and
            [e.findtext("c:PixelFailureCount", None, NS) for e in interfaces] ==
            ["426", "426", "428"])


def port_not_a_terminal(ctx):
    """A serial port that names no terminal, set through a settings PUT, is stored; the
    controller shows absent and the name is never opened. The simulator's terminal, set again,
    brings the controller back."""
    with tempfile.TemporaryDirectory() as folder, web.Running(ctx, enabled=True) as run:
        record = json.loads(check_reply(web.call("GET", "/qx4100/config.json"), 200,
                                        "GET config.json").text())

        def put_port(port):
            body = json.dumps(dict(record, serialPort=port))
            check_reply(web.call("PUT", "/qx4100/config", body,
                                 {"Content-Type": "application/json"}), 200, "PUT " + port)
            check(web.settings()["serial_port"] == port,
                  "the serial port stored is %r" % web.settings()["serial_port"])

        plain = os.path.join(folder, "settings.conf")
        with open(plain, "w") as out:
            out.write("keep me")
        os.mkdir(os.path.join(folder, "folder"))
        os.mkfifo(os.path.join(folder, "fifo"))
        # Named like a port, numbered like /dev/null: a character device that is no terminal.
        os.mknod(os.path.join(folder, "ttyS9"), stat.S_IFCHR | 0o600, os.makedev(1, 3))
        watch = OpenWatch(folder)
        try:
            for name in ("settings.conf", "folder", "fifo", "ttyS9"):
                port = os.path.join(folder, name)
                mark = run.log_mark()
                put_port(port)
                check(run.wait_log("display controller not started: serial port %s did not open"
                                   % port, 10, mark), "%s: the link was not refused" % name)
                check(h.wait_until(controller_absent, 2 * web.PASS_SECONDS + 2),
                      "%s: the status does not show the controller absent" % name)
                check(watch.take() == [], "%s: opened" % name)

                # Back to the simulator's terminal: the controller comes back.
                mark = run.log_mark()
                put_port(ctx.sims.serial_port)
                check(run.wait_log(VERSION_LINE, 20, mark), "%s: the controller never came back"
                      % name)
                check(h.wait_until(lambda: not controller_absent(), 2 * web.PASS_SECONDS + 2),
                      "%s: the status still shows the controller absent" % name)
            check(watch.take() == [], "the folder's entries were opened")
        finally:
            watch.close()
        with open(plain) as back:
            check(back.read() == "keep me", "the plain file changed")


def sighup(ctx):
    h.seed(enabled=False, serial_port=ctx.sims.serial_port)
    svc = ctx.start()
    check(h.wait_http(15), "127.0.0.1:85 does not answer")
    for _ in range(50):
        svc.signal(signal.SIGHUP)
        time.sleep(0.005)
    check(svc.proc.poll() is None, "SIGHUP ended the service")
    check(h.http_status(), "no answer after SIGHUP")
    svc.signal(signal.SIGTERM)
    check_exit(svc, 0, 5, "SIGTERM after SIGHUP")


def export(ctx):
    code, out, err = h.run(ctx.binary, "--export")
    check(code == 0, "--export exited %r: %r" % (code, err))
    return out.decode()


def import_export(ctx):
    h.reset_state()
    uuid = [l for l in export(ctx).splitlines() if l.startswith("uuid: ")]
    check(len(uuid) == 1, "no uuid exported")
    uuid = uuid[0]

    # Typed at a terminal: the blank line ends the text, without waiting for the end of input.
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen([ctx.binary, "--import"], stdin=slave, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        os.write(master, b"rev: 7\nenabled: true\n\nbaud_rate: 9600\n")
        code = proc.wait(timeout=10)
        proc.communicate()
    finally:
        os.close(slave)
        os.close(master)
    check(code == 0, "import from a terminal exited %r" % code)
    text = export(ctx)
    check("rev: 7\n" in text and "enabled: true\n" in text, "terminal import lost lines: " + text)
    check("baud_rate: 9600" not in text, "terminal import read past the blank line")
    check(uuid in text.splitlines(), "the uuid changed")

    # From a pipe the whole text is read.
    code, _, _ = h.run(ctx.binary, "--import", input=b"rev: 8\n\nbaud_rate: 9600\n")
    check(code == 0, "piped import exited %r" % code)
    text = export(ctx)
    check("rev: 8\n" in text and "baud_rate: 9600\n" in text, "piped import: " + text)
    check(uuid in text.splitlines(), "the uuid changed")

    # What is imported is exported.
    full = ("rev: 2\nenabled: true\nserial_port: \"USB0\"\ntimeout_milliseconds: 700\n"
            "retries: 3\n%s\nmin_brightness: 5\nmax_brightness: 60\nmonochrome_color: Green\n"
            "allow_flashing: true\nbaud_rate: 19200\n" % uuid)
    code, _, _ = h.run(ctx.binary, "--import", input=full.encode())
    check(code == 0 and export(ctx) == full, "round trip")

    # A refused import touches no file: the one there stays byte for byte (even one that a load
    # would normalise, as a baud rate of 0), and none is created where there was none. What a
    # settings PUT refuses is refused too.
    zero_baud = wire.encode(dict(h.PART_DEFAULTS, baud_rate=0, uuid=uuid[7:-1]), wire.CONFIG)
    for before in (h.SETTINGS.read_bytes(), zero_baud, None):
        for bad in (b"", b" \n\t\n", b"bogus: 1\n", b"rev: x\n", b"rev: 1 {\n",
                    b'serial_port: "\xff\xfe"\n', b"min_brightness: 90\nmax_brightness: 10\n",
                    b"max_brightness: 4000000000\n", b'serial_port: "%s"\n' % (b"p" * 300)):
            if before is None:
                h.reset_state()
            else:
                h.SETTINGS.write_bytes(before)
            code, out, err = h.run(ctx.binary, "--import", input=bad)
            check(code == 1 and err == b"failed to import" and out == b"",
                  "import of %r: %r %r %r" % (bad, code, out, err))
            after = h.SETTINGS.read_bytes() if h.SETTINGS.exists() else None
            check(after == before, "a refused import of %r changed %r to %r" % (bad, before, after))

    with open("/dev/full", "wb") as full_disk:
        code = subprocess.run([ctx.binary, "--export"], stdout=full_disk,
                              stderr=subprocess.DEVNULL).returncode
    check(code == 1, "--export to a full disk exited %r" % code)


CASES = [
    ("import_export", import_export),
    ("foreground_disabled", foreground_disabled),
    ("sighup", sighup),
    ("init_daemon", init_daemon),
    ("port_taken", port_taken),
    ("port_not_a_terminal", port_not_a_terminal),
    ("foreground_enabled", foreground_enabled),
    ("exit_waits_one_exchange", exit_waits_one_exchange),
]


if __name__ == "__main__":
    h.main(CASES)
