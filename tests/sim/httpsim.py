"""Small HTTP/1.1 server core shared by the NTCIP and imaging service simulators.

Loopback only (127.0.0.1, and ::1 on the same port when it can), one thread per connection,
keep-alive, every answer written in one send with TCP_NODELAY set. Control lines come on standard
input; events go to standard output, one line each.
"""

import socket
import sys
import threading
import time

REASONS = {200: "OK", 304: "Not Modified", 400: "Bad Request", 404: "Not Found",
           415: "Unsupported Media Type", 500: "Internal Server Error",
           503: "Service Unavailable"}

_out = threading.Lock()


def emit(line: str) -> None:
    with _out:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        self.headers = headers  # lower-case names
        self.body = body
        path, _, query = target.partition("?")
        self.path = path
        self.query = {}
        for item in query.split("&") if query else []:
            key, _, value = item.partition("=")
            self.query.setdefault(key, value)

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)


class Answer:
    def __init__(self, status, body=b"", content_type=None, etag=None, close=False):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.etag = etag
        self.close = close  # drop the connection without answering

    def encode(self) -> bytes:
        lines = ["HTTP/1.1 %d %s" % (self.status, REASONS.get(self.status, "Status"))]
        if self.etag is not None:
            lines.append("ETag: " + self.etag)
        if self.content_type is not None and self.status != 304:
            lines.append("Content-Type: " + self.content_type)
        lines.append("Content-Length: %d" % (0 if self.status == 304 else len(self.body)))
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        return head if self.status == 304 else head + self.body


class Server:
    """Calls handler(request) -> Answer on a connection thread."""

    def __init__(self, handler, port=0):
        self.handler = handler
        self.port = port
        self.listeners = []
        self.connections = set()
        self.lock = threading.Lock()
        self.open_listeners()

    def open_listeners(self):
        four = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        four.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        four.bind(("127.0.0.1", self.port))
        self.port = four.getsockname()[1]
        four.listen(64)
        listeners = [four]
        try:
            six = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
            six.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            six.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            six.bind(("::1", self.port))
            six.listen(64)
            listeners.append(six)
        except OSError:
            pass
        with self.lock:
            self.listeners = listeners
        for sock in listeners:
            threading.Thread(target=self.accept_loop, args=(sock,), daemon=True).start()

    def down(self):
        """Refuses new connections and drops the open ones."""
        with self.lock:
            listeners, self.listeners = self.listeners, []
            connections = list(self.connections)
        for sock in listeners + connections:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()

    def up(self):
        with self.lock:
            if self.listeners:
                return
        for _ in range(100):
            try:
                self.open_listeners()
                return
            except OSError:
                time.sleep(0.02)

    def accept_loop(self, sock):
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connections.add(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                    if len(buf) > 1 << 20:
                        return
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                parts = lines[0].split(" ")
                if len(parts) != 3:
                    return
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length", "0") or 0)
                while len(buf) < length:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                body, buf = buf[:length], buf[length:]
                answer = self.handler(Request(parts[0], parts[1], headers, body))
                if answer.close:
                    return
                conn.sendall(answer.encode())
        except OSError:
            return
        finally:
            with self.lock:
                self.connections.discard(conn)
            try:
                conn.close()
            except OSError:
                pass


class Faults:
    """Faults by target: kind, argument and how many answers they still spoil (-1: all)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.items = []  # [target, kind, arg, count]

    def add(self, target, kind, arg, count):
        with self.lock:
            self.items = [f for f in self.items if not (f[0] == target and f[1] == kind)]
            self.items.append([target, kind, arg, count])

    def clear(self):
        with self.lock:
            self.items = []

    def take(self, matches):
        """The faults for this answer, as {kind: arg}, each used once."""
        found = {}
        with self.lock:
            for f in self.items:
                if f[3] != 0 and matches(f[0]):
                    found[f[1]] = f[2]
                    if f[3] > 0:
                        f[3] -= 1
            self.items = [f for f in self.items if f[3] != 0]
        return found


ARG_KINDS = {"status", "slow", "huge", "mime"}


def parse_fault(words):
    """fault TARGET KIND [ARG] [COUNT] -> (target, kind, arg, count)."""
    target, kind = words[0], words[1]
    rest = words[2:]
    arg = None
    if kind in ARG_KINDS:
        arg = rest[0]
        rest = rest[1:]
    count = int(rest[0]) if rest else -1
    return target, kind, arg, count


def early_fault(faults):
    """The faults that end an answer before it is made (slow, close, status): answer or None."""
    if "slow" in faults:
        time.sleep(int(faults["slow"]) / 1000.0)
    if "close" in faults:
        return Answer(0, close=True)
    if "status" in faults:
        return Answer(int(faults["status"]))
    return None


def common_control(name, args, faults, server):
    """The controls every simulator takes (fault, down, up); False when `name` is none of them."""
    if name == "fault":
        if args == ["clear"]:
            faults.clear()
        else:
            faults.add(*parse_fault(args))
    elif name == "down":
        server.down()
    elif name == "up":
        server.up()
    else:
        return False
    return True


def control_loop(on_line):
    """Reads control lines until quit or end of input; on_line returns False to end."""
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        try:
            ok = on_line(line)
        except Exception as e:  # a bad control line is the test's mistake: say so
            emit("ERR %s: %s" % (line, e))
            continue
        emit("OK " + line)
        if ok is False:
            return


def serve(service, port):
    """Serves service.handle, says the port, then follows control lines until quit."""
    service.server = Server(service.handle, port)
    emit("PORT %d" % service.server.port)
    control_loop(service.control)
    service.server.down()
