"""End-to-end harness: the real qx4100 binary in a private namespace with the three simulators.

A test script calls enter_sandbox() first: outside the sandbox it re-runs itself through
scripts/sandbox --net (or exits 77, skipped, when it is not root or the machine cannot make the
namespaces). Inside, the binary uses the device's real paths and port 85 without touching the
machine.
"""

import errno
import http.client
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import wire

REPO = Path(__file__).resolve().parents[2]
SIM = REPO / "tests" / "sim"
SKIP = 77

SETTINGS = Path("/etc/qx4100.conf")
CONFIG = Path("/etc/qx4100.d/config.xml")
SERVICE_DEFINITION = Path("/srv/ykr/us/qx4100/service_definition.pb.bin")
WEB_FOLDER = Path("/srv/ykr/us/qx4100")
PID_FILE = Path("/var/run/qx4100.pid")
SERIAL_NUMBER = Path("/home/Qor/.settings/serial#")
STATE_FILES = (SETTINGS, CONFIG, SERVICE_DEFINITION)
ACCEPTED_XML = REPO / "tests" / "fixtures" / "config" / "accepted.xml"

VERSION = "1.5.0.131"
PORT = 85
NTCIP_PORT = 14575
IMAGING_PORT = 4505
NTCIP_HOLD = 0.5
# civetweb's stop waits for its listening thread, which looks at the stop flag once per 2 s poll.
CIVETWEB_STOP = 2.0
# An orderly end: the server's stop, the content engine's long poll, the final saves.
ORDERLY_END = CIVETWEB_STOP + NTCIP_HOLD + 0.5

ANSI = re.compile(r"\x1b\[[0-9;]*m")
NEWLINE = re.compile(r"\r\n|\r|\n")


def enter_sandbox():
    if os.environ.get("QX_SANDBOX_STATE"):
        return
    if os.geteuid() != 0:
        print("skipped: the end-to-end tests run as root", file=sys.stderr)
        sys.exit(SKIP)
    sandbox = str(REPO / "scripts" / "sandbox")
    script = str(Path(sys.argv[0]).resolve())
    os.execv(sandbox, [sandbox, "--net", "--", sys.executable, script] + sys.argv[1:])


def default_binary():
    for build in ("build/test", "build/release", "build/run"):
        path = REPO / build / "src" / "qx4100"
        if path.exists():
            return str(path)
    return str(REPO / "build" / "test" / "src" / "qx4100")


def log(text):
    print(text, flush=True)


class Lines:
    """Lines a child process prints, collected by a thread, waited for by the test."""

    def __init__(self, stream, echo=None):
        self.lines = []
        # What a binary stream carried, byte for byte (the lines are its text with universal
        # newlines, as a text stream gives them).
        self.raw = bytearray()
        self.cond = threading.Condition()
        self.closed = False
        self.echo = echo
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in stream:
            if isinstance(raw, bytes):
                with self.cond:
                    self.raw += raw
                texts = NEWLINE.split(raw.decode("utf-8", "replace"))
                if texts[-1] == "":
                    texts.pop()
            else:
                texts = [raw.rstrip("\n")]
            for text in texts:
                line = ANSI.sub("", text)
                if self.echo:
                    print(self.echo + line, flush=True)
                with self.cond:
                    self.lines.append(line)
                    self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def wait_for(self, match, timeout, start=0):
        """The first line from index `start` for which match(line) holds, or None."""
        if isinstance(match, str):
            text = match
            match = lambda line: text in line  # noqa: E731
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if match(line):
                        return line
                start = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    return None
                self.cond.wait(left)

    def count(self, match):
        with self.cond:
            return sum(1 for line in self.lines if match(line))

    def mark(self):
        with self.cond:
            return len(self.lines)

    def text(self):
        with self.cond:
            return "\n".join(self.lines)


class Simulator:
    """One of tests/sim/*.py: its first line names its port or terminal, then event lines."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, str(SIM / script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1, start_new_session=True)
        first = self.proc.stdout.readline().split(None, 1)
        if len(first) != 2:
            raise RuntimeError("%s did not start" % script)
        self.head = first[1].strip()
        self.events = Lines(self.proc.stdout)

    def control(self, line, timeout=5):
        mark = self.events.mark()
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        if self.events.wait_for(lambda l: l == "OK " + line, timeout, mark) is None:
            raise RuntimeError("simulator did not take %r" % line)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=3)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class Simulators:
    """The display controller on a pseudo-terminal, the NTCIP and imaging services on their
    production ports."""

    def __init__(self):
        self.controller = Simulator("zun_controller.py")
        self.pty = self.controller.head
        self.ntcip = self.imaging = None
        if (SIM / "ntcip_service.py").exists():
            # A long poll is held for at most this long, so that stopping the engine is quick.
            self.ntcip = Simulator("ntcip_service.py", "--port", str(NTCIP_PORT),
                                   "--max-hold", str(int(NTCIP_HOLD * 1000)))
        if (SIM / "imaging_service.py").exists():
            self.imaging = Simulator("imaging_service.py", "--port", str(IMAGING_PORT))
        # The default setting "S0" names /dev/ttyS0: put the simulator's terminal there.
        self.serial_port = self.pty
        if Path("/dev/ttyS0").exists():
            subprocess.run(["mount", "--bind", self.pty, "/dev/ttyS0"], check=True)
            self.serial_port = "S0"

    def requests(self, prefix=""):
        return [l[4:] for l in self.controller.events.lines
                if l.startswith("REQ ") and l[4:].startswith(prefix)]

    def stop(self):
        if self.serial_port == "S0":
            subprocess.run(["umount", "/dev/ttyS0"], check=False)
        for sim in (self.controller, self.ntcip, self.imaging):
            if sim:
                sim.stop()


def remove_temporaries(folder, name):
    found = []
    for entry in Path(folder).glob("." + name + ".*"):
        found.append(entry)
        entry.unlink()
    return found


def temporaries():
    """Leftover temporaries of the atomic writer beside the state files."""
    found = []
    for path in STATE_FILES + (PID_FILE,):
        if path.parent.exists():
            found += [str(p) for p in path.parent.glob("." + path.name + ".*")]
    return found


def reset_state():
    for path in STATE_FILES + (PID_FILE,):
        if path.exists():
            path.unlink()
        if path.parent.exists():
            remove_temporaries(path.parent, path.name)
    for folder in (CONFIG.parent, WEB_FOLDER, SERIAL_NUMBER.parent):
        folder.mkdir(parents=True, exist_ok=True)
    SERIAL_NUMBER.write_text("QX4100-E2E-0001\n")


PART_DEFAULTS = {"rev": 1, "serial_port": "S0", "timeout_milliseconds": 3000, "retries": 2,
                 "min_brightness": 15, "max_brightness": 90, "baud_rate": 115200}


def seed(enabled, serial_port="S0", document=True, **fields):
    """Settings (the Part's defaults with these changes) and the configuration fixture."""
    reset_state()
    record = dict(PART_DEFAULTS, enabled=enabled, serial_port=serial_port, **fields)
    SETTINGS.write_bytes(wire.encode(record, wire.CONFIG))
    os.chmod(SETTINGS, 0o644)
    if document and ACCEPTED_XML.exists():
        CONFIG.write_bytes(ACCEPTED_XML.read_bytes())


def http_status(path="/qx4100/config", timeout=1.0):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
        conn.request("GET", path)
        response = conn.getresponse()
        response.read()
        conn.close()
        return response.status
    except (OSError, http.client.HTTPException):
        return None


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(step)


def wait_http(timeout):
    return wait_until(lambda: http_status(), timeout)


class Service:
    """The real binary started with some words; its standard output and error as lines."""

    def __init__(self, binary, *words, stdin=subprocess.DEVNULL, echo=None):
        self.started = time.monotonic()
        # Read as bytes: the lines come out as from a text stream, the bytes stay in out.raw.
        self.proc = subprocess.Popen([binary, *words], stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self.proc.pid
        self.out = Lines(self.proc.stdout, echo)

    def signal(self, sig):
        if self.proc.poll() is None:
            os.kill(self.pid, sig)

    def wait(self, timeout):
        """The exit code, or None when it has not ended in time."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def stop(self, timeout=10):
        self.signal(signal.SIGTERM)
        code = self.wait(timeout)
        if code is None:
            self.kill()
        return code


def run(binary, *words, input=None, stdin=None, timeout=30):
    """A short run of the binary: (exit code, standard output, standard error) as bytes."""
    done = subprocess.run([binary, *words], input=input, stdin=stdin, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def process_alive(pid):
    try:
        os.kill(pid, 0)
    except OSError as e:
        return e.errno != errno.ESRCH
    # A zombie has ended; only its parent has not looked yet.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_gone(pid, timeout):
    return wait_until(lambda: not process_alive(pid), timeout)


def pids_of(binary):
    """Every running process of this executable."""
    target = os.path.realpath(binary)
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == target and process_alive(int(entry)):
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def proc_status(pid, tid=None):
    path = "/proc/%d/status" % pid if tid is None else "/proc/%d/task/%d/status" % (pid, tid)
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def blocked(mask_hex, sig):
    return bool(int(mask_hex, 16) >> (sig - 1) & 1)


def hold_port(port=PORT):
    """A listening socket on 127.0.0.1:port, as another program holding it would."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Connections of the cases before may still linger in TIME_WAIT on the port.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(4)
    return s


class Results:
    """Runs the cases of a script and counts them; the exit code is 0 only when all passed."""

    def __init__(self):
        self.failed = []
        self.passed = 0

    def case(self, name, function, *args):
        log("=== %s" % name)
        started = time.monotonic()
        try:
            function(*args)
        except Exception as e:  # a failed check or a broken fixture: report and go on
            import traceback
            traceback.print_exc()
            self.failed.append("%s: %s" % (name, e))
            log("--- FAIL %s (%.1f s)" % (name, time.monotonic() - started))
        else:
            self.passed += 1
            log("--- ok %s (%.1f s)" % (name, time.monotonic() - started))

    def finish(self):
        log("%d passed, %d failed" % (self.passed, len(self.failed)))
        for failure in self.failed:
            log("FAILED " + failure)
        return 1 if self.failed else 0


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def readable_within(fd, timeout):
    return bool(select.select([fd], [], [], timeout)[0])


class Context:
    """What a case is given: the binary, the simulators, whether to echo the service's lines."""

    def __init__(self, binary, sims, echo):
        self.binary = binary
        self.sims = sims
        self.echo = "    | " if echo else None

    def start(self, *words, **kwargs):
        return Service(self.binary, *words, echo=self.echo, **kwargs)


def main(cases):
    """A scenario script's entry: enter the sandbox, start the simulators, run every case (or
    the named ones); exit 0 when all passed, 1 otherwise, 77 when it cannot run here."""
    import argparse
    enter_sandbox()
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=default_binary())
    parser.add_argument("--echo", action="store_true", help="show the service's lines")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    unknown = set(args.cases) - {name for name, _ in cases}
    if unknown:
        parser.error("unknown cases: " + ", ".join(sorted(unknown)))
    sims = Simulators()
    results = Results()
    try:
        for name, function in cases:
            if not args.cases or name in args.cases:
                results.case(name, function, Context(args.binary, sims, args.echo))
    finally:
        sims.stop()
    sys.exit(results.finish())


def run_for_development(binary, words):
    """What scripts/run starts inside its sandbox: on the first run enabled settings and the
    configuration fixture; every run the three simulators, then the service in the foreground
    with its lines on the terminal. Ctrl-C gives the service SIGTERM, as the device's init would."""
    if "--export" in words or "--import" in words:
        os.execv(binary, [binary] + words)
    sims = Simulators()
    sims.controller.control("quiet")
    if not SETTINGS.exists():
        for folder in (CONFIG.parent, WEB_FOLDER, SERIAL_NUMBER.parent):
            folder.mkdir(parents=True, exist_ok=True)
        if not SERIAL_NUMBER.exists():
            SERIAL_NUMBER.write_text("QX4100-DEV-0001\n")
        record = dict(PART_DEFAULTS, enabled=True, serial_port=sims.serial_port)
        SETTINGS.write_bytes(wire.encode(record, wire.CONFIG))
        if ACCEPTED_XML.exists() and not CONFIG.exists():
            CONFIG.write_bytes(ACCEPTED_XML.read_bytes())
    # The pages' stylesheet, scripts and licence page, as the device's image carries them.
    if (REPO / "scripts" / "install-web").exists():
        subprocess.run([str(REPO / "scripts" / "install-web"), str(WEB_FOLDER)], check=False)
    if sims.serial_port != "S0" and SETTINGS.exists():
        # No /dev/ttyS0 here: the simulator's terminal has a new name on every run.
        record = wire.read_config(SETTINGS)
        if record["serial_port"] != sims.serial_port:
            record["serial_port"] = sims.serial_port
            SETTINGS.write_bytes(wire.encode(record, wire.CONFIG))
    # A session of its own keeps the terminal's Ctrl-C away from the service.
    service = subprocess.Popen([binary] + words, start_new_session=True)
    try:
        while True:
            try:
                code = service.wait()
                break
            except KeyboardInterrupt:
                service.send_signal(signal.SIGTERM)
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
        sims.stop()
    return code


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "run" or not os.environ.get("QX_SANDBOX_STATE"):
        print("usage (inside scripts/sandbox): harness.py run BINARY [WORDS...]", file=sys.stderr)
        sys.exit(2)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    sys.exit(run_for_development(sys.argv[2], sys.argv[3:]))
