#!/usr/bin/env python3
"""The platform's HTTP front end, as far as the tests need it.

Reads a service-definition file (wire form, decoded here by hand), listens on a loopback port and
forwards each request whose path starts with a mapping's external path to that mapping's internal
URL, the rest of the path appended. A mapping with Basic authentication asks for the credentials
given on the command line (401 with WWW-Authenticate otherwise, and nothing is forwarded). Header
names reach the service in lower case, as from a front end that speaks HTTP/2 to its clients; a
chunked body is forwarded whole with its length. One line per event on standard output:
"listening <port>", "forward <method> <internal URL>", "refused <status> <method> <path>".

Usage: front_end.py --definition FILE --port N [--user NAME --password TEXT]
"""

import argparse
import base64
import http.client
import http.server
import sys
import threading
import urllib.parse

_out = threading.Lock()

# Headers of one connection only, never forwarded either way.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te",
              "trailer", "upgrade", "authorization", "proxy-authorization", "host",
              "content-length"}


def emit(line):
    with _out:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def _varint(data, pos):
    value = shift = 0
    while True:
        if pos >= len(data):
            raise ValueError("record cut short")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7
        if shift > 63:
            raise ValueError("varint too long")


def _fields(data):
    """(number, value) of each field: an int for a varint, bytes for a length-delimited one."""
    pos = 0
    while pos < len(data):
        key, pos = _varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(data, pos)
        elif wire == 2:
            length, pos = _varint(data, pos)
            if pos + length > len(data):
                raise ValueError("field cut short")
            value, pos = data[pos:pos + length], pos + length
        elif wire in (1, 5):
            size = 8 if wire == 1 else 4
            value, pos = data[pos:pos + size], pos + size
        else:
            raise ValueError("unknown wire type %d" % wire)
        yield number, value


def read_definition(path):
    """The mappings of a service-definition file: dicts of external, internal and basic."""
    with open(path, "rb") as f:
        data = f.read()
    mappings = []
    for number, value in _fields(data):
        if number != 2 or not isinstance(value, bytes):
            continue
        mapping = {"external": "", "internal": "", "basic": False}
        for field, item in _fields(value):
            if field == 2:
                mapping["external"] = item.decode()
            elif field == 3:
                mapping["internal"] = item.decode()
            elif field == 4:
                mapping["basic"] = item == 1
        if mapping["external"] and mapping["internal"]:
            mappings.append(mapping)
    # The longest external path wins.
    mappings.sort(key=lambda m: len(m["external"]), reverse=True)
    return mappings


def _under(path, prefix):
    prefix = prefix.rstrip("/")
    return path == prefix or path.startswith(prefix + "/")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "front-end-sim"

    def log_message(self, *args):
        pass

    def _refuse(self, status, extra=()):
        body = (str(status) + " " + self.responses.get(status, ("",))[0] + "\n").encode()
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True
        emit("refused %d %s %s" % (status, self.command, self.path))

    def _body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def _authorised(self):
        want = self.server.credentials
        if want is None:
            return True
        given = self.headers.get("Authorization", "")
        scheme, _, token = given.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            return base64.b64decode(token.strip(), validate=True).decode() == want
        except (ValueError, UnicodeDecodeError):
            return False

    def _forward(self):
        path = urllib.parse.urlsplit(self.path).path
        query = urllib.parse.urlsplit(self.path).query
        mapping = next((m for m in self.server.mappings if _under(path, m["external"])), None)
        if mapping is None:
            return self._refuse(404)
        if mapping["basic"] and not self._authorised():
            return self._refuse(401, [("WWW-Authenticate", 'Basic realm="device"')])
        body = self._body()
        target = mapping["internal"].rstrip("/") + path[len(mapping["external"].rstrip("/")):]
        if query:
            target += "?" + query
        url = urllib.parse.urlsplit(target)
        upstream = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=30)
        try:
            upstream.putrequest(self.command, url.path + ("?" + url.query if url.query else ""),
                                skip_host=True, skip_accept_encoding=True)
            upstream.putheader("host", url.netloc)
            for name, value in self.headers.items():
                if name.lower() not in HOP_BY_HOP:
                    upstream.putheader(name.lower(), value)
            if body or self.command in ("POST", "PUT", "PATCH"):
                upstream.putheader("content-length", str(len(body)))
            upstream.endheaders(body)
            emit("forward %s %s" % (self.command, target))
            reply = upstream.getresponse()
            data = reply.read()
            headers = reply.getheaders()
        except (OSError, http.client.HTTPException):
            return self._refuse(502)
        finally:
            upstream.close()
        self.send_response(reply.status, reply.reason)
        for name, value in headers:
            if name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        if reply.status != 304 and self.command != "HEAD":
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.close_connection = True

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = do_OPTIONS = do_PATCH = _forward


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--definition", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.mappings = read_definition(args.definition)
    server.credentials = None
    if args.user is not None:
        server.credentials = "%s:%s" % (args.user, args.password or "")
    emit("listening %d" % server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
