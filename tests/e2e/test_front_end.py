#!/usr/bin/env python3
"""The front-end simulator against a recording upstream on loopback: external paths forwarded to
the mappings' internal URLs with lower-case header names, a chunked body forwarded whole, Basic
credentials demanded (401 and nothing forwarded without them), unmapped paths 404."""

import base64
import http.client
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import wire  # noqa: E402

SIM = os.path.join(HERE, "..", "sim", "front_end.py")
seen = []


class Upstream(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self):
        # Raw header names as they arrived, spelling kept.
        names = [line.split(b":", 1)[0].decode() for line in self.headers.as_bytes().splitlines()
                 if b":" in line]
        body = self.rfile.read(int(self.headers.get("content-length", "0")))
        seen.append({"method": self.command, "path": self.path, "names": names,
                     "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
        reply = b"answer"
        self.send_response(200)
        self.send_header("ETag", "tag1")
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_PUT = do_POST = do_DELETE = _answer


def request(port, method, path, headers=(), body=None, chunked=False):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.putrequest(method, path, skip_accept_encoding=True)
    for name, value in headers:
        conn.putheader(name, value)
    if chunked:
        conn.putheader("Transfer-Encoding", "chunked")
        conn.endheaders()
        for piece in (body[:5], body[5:]):
            conn.send(b"%x\r\n%s\r\n" % (len(piece), piece))
        conn.send(b"0\r\n\r\n")
    else:
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, dict(reply.getheaders()), data


def main():
    upstream = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Upstream)
    threading.Thread(target=upstream.serve_forever, daemon=True).start()
    up = "http://127.0.0.1:%d" % upstream.server_address[1]
    definition = {"name": "qx4100", "mapping": [
        {"name": "internal_qx4100", "external_path": "/qx4100",
         "internal_path": up + "/qx4100", "auth": 1},
        {"name": "internal_qx4100_sysctrl", "external_path": "/orvanta/syscontrol/1.0",
         "internal_path": up + "/orvanta/syscontrol/1.0", "auth": 1}]}
    failures = []

    def check(what, condition):
        if not condition:
            failures.append(what)
            print("FAIL:", what)

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "service_definition.pb.bin")
        with open(path, "wb") as f:
            f.write(wire.encode(definition, wire.SERVICE_DEFINITION))
        sim = subprocess.Popen([sys.executable, SIM, "--definition", path, "--user", "operator",
                                "--password", "test"], stdout=subprocess.PIPE, text=True)
        try:
            port = int(sim.stdout.readline().split()[1])
            auth = ("Authorization", "Basic " + base64.b64encode(b"operator:test").decode())

            status, headers, data = request(port, "GET", "/qx4100/config.json?x=1",
                                            [auth, ("If-None-Match", '"tag1"'),
                                             ("Accept", "application/json")])
            check("GET forwarded", status == 200 and data == b"answer")
            check("ETag passed back", headers.get("ETag") == "tag1")
            check("internal path", seen and seen[-1]["path"] == "/qx4100/config.json?x=1")
            check("lower-case names", seen and all(n == n.lower() for n in seen[-1]["names"]))
            check("credentials not forwarded", seen and "authorization" not in seen[-1]["headers"])
            check("If-None-Match kept", seen and seen[-1]["headers"].get("if-none-match") == '"tag1"')

            body = b"<Config>text</Config>"
            status, _, _ = request(port, "PUT", "/orvanta/syscontrol/1.0/configuration",
                                   [auth, ("Content-Type", "text/xml"), ("If-Match", "abc")],
                                   body, chunked=True)
            check("chunked PUT forwarded whole", status == 200 and seen[-1]["body"] == body)
            check("length given", seen[-1]["headers"].get("content-length") == str(len(body)))
            check("If-Match kept", seen[-1]["headers"].get("if-match") == "abc")

            count = len(seen)
            for headers in ([], [("Authorization", "Basic " +
                                  base64.b64encode(b"operator:wrong").decode())]):
                status, reply_headers, _ = request(port, "GET", "/qx4100/config", headers)
                check("401 without the credentials", status == 401)
                check("asks for Basic", reply_headers.get("WWW-Authenticate", "").startswith("Basic"))
            status, _, _ = request(port, "GET", "/qx4100x/config", [auth])
            check("unmapped path 404", status == 404)
            check("nothing forwarded when refused", len(seen) == count)
        finally:
            sim.terminate()
            sim.wait(5)
    upstream.shutdown()
    print("front end: %s" % ("FAILED " + ", ".join(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
