#!/usr/bin/env python3
"""The sign's local imaging service, for tests.

  GET /orvanta/imaging/1.0/GetImage?ImageSource=<source>&ImageType=Png
Sources: "ntcip://sign/1/{permanent|changeable|volatile|blank}/{number}/page/{p}" (a page image)
and "ntcip-1" (the live sign). Images are 8-bit RGB PNGs, lit pixels white. A page without its
own picture is 24 x 8 with column p-1 lit; the live sign is 24 x 8 with column (frame % 24) lit.
Each image has an ETag of its content; If-None-Match equal to it gets 304. A request without
ImageSource or without ImageType=Png gets 400, any other path 404.

Standard output: "PORT <n>" first, then per request
  REQ GET <target> inm=<If-None-Match|-> status=<n> etag=<ETag|-> source=<source>
and "OK <line>" for every control line.

Control lines (standard input):
  page SOURCE W H PATTERN      PATTERN: full, none, checker, col:N, row:N
  live next | live auto MS     a new live frame now / every MS ms (0 stops)
  fault SOURCE-GLOB KIND [ARG] [COUNT]   KIND: status CODE, slow MS, notimage, mime TYPE, grey16,
                               rgb16, bomb, wide, noetag, close, huge MB
  fault clear
  down / up                    close / reopen the listening socket on the same port
  quit
"""

import argparse
import fnmatch
import hashlib
import re
import struct
import threading
import time
import urllib.parse
import zlib

import httpsim

PAGE_SOURCE = re.compile(r"^ntcip://sign/1/(permanent|changeable|volatile|blank)/(\d+)/page/(\d+)$")
WIDTH, HEIGHT = 24, 8


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, lit, depth=8, colour=2, rows=None):
    """A PNG whose pixel (x, y) is white when lit(x, y); colour 2 is RGB, 0 greyscale."""
    channels = 3 if colour == 2 else 1
    top = (1 << depth) - 1
    raw = bytearray()
    if rows is None:
        for y in range(height):
            raw.append(0)
            for x in range(width):
                level = top if lit(x, y) else 0
                for _ in range(channels):
                    raw += level.to_bytes(depth // 8, "big")
        rows = bytes(raw)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def pattern_lit(pattern):
    if pattern == "full":
        return lambda x, y: True
    if pattern == "none":
        return lambda x, y: False
    if pattern == "checker":
        return lambda x, y: (x + y) % 2 == 0
    kind, _, n = pattern.partition(":")
    n = int(n)
    if kind == "col":
        return lambda x, y: x == n
    if kind == "row":
        return lambda x, y: y == n
    raise ValueError("unknown pattern")


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.pages = {}  # source -> (w, h, pattern)
        self.frame = 0
        self.auto = 0.0
        self.faults = httpsim.Faults()
        self.server = None
        threading.Thread(target=self.ticker, daemon=True).start()

    def ticker(self):
        while True:
            with self.lock:
                auto = self.auto
            time.sleep(auto if auto > 0 else 0.02)
            if auto > 0:
                with self.lock:
                    self.frame += 1

    def picture(self, source):
        """(width, height, lit) for the source, or None."""
        with self.lock:
            if source == "ntcip-1":
                column = self.frame % WIDTH
                return WIDTH, HEIGHT, lambda x, y: x == column
            if source in self.pages:
                w, h, pattern = self.pages[source]
                return w, h, pattern_lit(pattern)
        m = PAGE_SOURCE.match(source)
        if not m:
            return None
        column = (int(m.group(3)) - 1) % WIDTH
        return WIDTH, HEIGHT, lambda x, y: x == column

    def handle(self, req):
        source = req.query.get("ImageSource")
        if source is not None:
            source = urllib.parse.unquote(source)
        answer = self.answer(req, source)
        httpsim.emit("REQ %s %s inm=%s status=%s etag=%s source=%s" % (
            req.method, req.target, req.header("If-None-Match", "-"),
            "close" if answer.close else answer.status,
            answer.etag if answer.etag is not None else "-", source or "-"))
        return answer

    def answer(self, req, source):
        if req.path != "/orvanta/imaging/1.0/GetImage" or req.method != "GET":
            return httpsim.Answer(404)
        if source is None or req.query.get("ImageType") != "Png":
            return httpsim.Answer(400)
        faults = self.faults.take(lambda glob: fnmatch.fnmatchcase(source, glob))
        early = httpsim.early_fault(faults)
        if early is not None:
            return early
        picture = self.picture(source)
        if picture is None:
            return httpsim.Answer(404)
        w, h, lit = picture
        mime = faults.get("mime", "image/png")
        if "notimage" in faults:
            body = b"this is not an image at all"
        elif "huge" in faults:
            body = png(w, h, lit) + b"\0" * int(float(faults["huge"]) * 1024 * 1024)
        elif "grey16" in faults:
            body = png(w, h, lit, depth=16, colour=0)
        elif "rgb16" in faults:
            body = png(w, h, lit, depth=16, colour=2)
        elif "bomb" in faults:
            body = png(100000, 100000, None, rows=b"\0" * 64)
        elif "wide" in faults:
            body = png(1000, 8, lambda x, y: x % 2 == 0)
        else:
            body = png(w, h, lit)
        tag = '"%s"' % hashlib.md5(body).hexdigest()[:16]
        if req.header("If-None-Match") == tag:
            return httpsim.Answer(304, etag=tag)
        return httpsim.Answer(200, body, mime, None if "noetag" in faults else tag)

    def control(self, line):
        words = line.split()
        name, args = words[0], words[1:]
        if name == "quit":
            return False
        if name == "page":
            pattern_lit(args[3])  # refuses an unknown pattern now
            with self.lock:
                self.pages[args[0]] = (int(args[1]), int(args[2]), args[3])
        elif name == "live":
            with self.lock:
                if args[0] == "next":
                    self.frame += 1
                elif args[0] == "auto":
                    self.auto = int(args[1]) / 1000.0
                else:
                    raise ValueError("unknown live control")
        elif not httpsim.common_control(name, args, self.faults, self.server):
            raise ValueError("unknown control")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    service = Service()
    httpsim.serve(service, options.port)


if __name__ == "__main__":
    main()
