#!/usr/bin/env python3
"""A display controller on the master side of a pseudo-terminal, for tests.

It speaks the framed ASCII protocol of the sign's display controller: request frames
"[" group address commands "/" checksum "]" and reply frames
"[" address Y|N error "," status [":" data] "/" checksum "]", the checksum being the two
upper-case hexadecimal digits of the 8-bit sum of every byte before the "/".

Standard output, one line per event:
  PTY <path>            the slave side to open (first line)
  OK <control line>     a control line was carried out
  REQ <text>            a request frame with a good checksum, its command text escaped
  BADCRC <frame>        a request frame whose checksum is wrong (answered with error 0x20)
  IGNORED <frame>       a frame for another group or address (not answered)

Control lines on standard input (N defaults to 1 and counts the requests affected):
  silent N              no answer at all
  late MS N [TEXT]      answer MS milliseconds late; with TEXT only requests beginning so
  split N               answer one byte per write, a few milliseconds apart
  garbage N             noise before, between and after the answer (including an unfinished frame)
  badcrc N              answer with a wrong checksum
  double N              write the answer twice in one write
  refuse N [TEXT]       refuse the request (error 0x08); with TEXT only requests beginning so
  raw HEX               write these bytes at once, unasked
  restart               a power cycle: images, pages and pattern forgotten, flag 0x80 set
  state                 print "STATE <json>": images by id (width, height, pixel text in hex),
                        pages with their [image, milliseconds] entries as stored, the shown
                        pages, pattern and brightness
  quiet                 stop printing REQ, BADCRC and IGNORED lines (for long runs nobody reads)
  set KEY VALUE         version "0334,0026", geometry "0192,0032,C,DD", flags (hex), ledfail,
                        ambient (brightness level under automatic brightness)
  quit                  end
End of input ends the simulator as well.
"""

import json
import os
import re
import select
import sys
import time
import tty

ACK_STATUS = 0x8F
DATA_STATUS = 0x00

ERR_PARAMETER = 0x02
ERR_UNRECOGNIZED = 0x04
ERR_SYNTAX = 0x08
ERR_LENGTH = 0x10
ERR_CHECKSUM = 0x20

# A request longer than this is noise; the controller drops it and waits for the next "[".
MAX_REQUEST = 64 * 1024


def checksum(data: bytes) -> bytes:
    return b"%02X" % (sum(data) & 0xFF)


def escape(data: bytes) -> str:
    out = []
    for b in data:
        if 0x20 <= b < 0x7F and b != 0x5C:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


QUIET = False


def emit(line: str) -> None:
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def event(line: str) -> None:
    if not QUIET:
        emit(line)


class Controller:
    def __init__(self, group: bytes = b"0", address: bytes = b"A"):
        self.group = group
        self.address = address
        self.version = "0334,0026"
        self.geometry = "0192,0032,C,DD"
        # A controller that has just powered up reports that it restarted, once.
        self.flags = 0x80
        self.led_fail = 181
        self.ambient = 23
        self.brightness = 0  # 0: automatic
        self.pattern = 0
        self.mode = 0
        self.images = {}
        self.pages = {}
        self.shown = []
        self.texts = {}

    def reboot(self) -> None:
        self.flags |= 0x80
        self.brightness = 0
        self.pattern = 0
        self.mode = 0
        self.images.clear()
        self.pages.clear()
        self.shown = []
        self.texts.clear()

    def restart(self) -> None:
        """A power cycle: stored images, pages and pattern are gone."""
        self.reboot()
        self.brightness = 0

    def state(self) -> str:
        return json.dumps({
            "images": {str(k): {"width": w, "height": h, "pixels": px}
                       for k, (w, h, px) in sorted(self.images.items())},
            "pages": {str(k): v for k, v in sorted(self.pages.items())},
            "shown": self.shown,
            "pattern": self.pattern,
            "brightness": self.brightness,
        }, separators=(",", ":"))

    def frame(self, good: bool, error: int, status: int, data=None) -> bytes:
        body = b"[" + self.address + (b"Y" if good else b"N") + b"%02X,%02X" % (error, status)
        if data is not None:
            body += b":" + data.encode("ascii")
        return body + b"/" + checksum(body) + b"]"

    def answer(self, text: bytes) -> bytes:
        """Carries out the commands of one request and returns the reply frame."""
        data = None
        pos = 0
        store = None  # page being defined by "!ps"
        while pos < len(text):
            rest = text[pos:]
            m = None

            def take(pattern):
                nonlocal m
                m = re.match(pattern, rest, re.S)
                return m is not None

            if take(rb"!\?v"):
                data = self.version
            elif take(rb"!\?z"):
                data = self.geometry
            elif take(rb"!\?h"):
                data = "%02X" % self.flags
                self.flags &= ~0x80
            elif take(rb"!\?e"):
                data = "%05d" % self.led_fail
            elif take(rb"!\?b"):
                data = "%03d" % (self.brightness or self.ambient)
            elif take(rb"!rb"):
                data = "%03d" % self.brightness
            elif take(rb"!sb(\d{3,4})"):
                level = int(m.group(1))
                if level > 100:
                    return self.frame(False, ERR_PARAMETER, ACK_STATUS)
                self.brightness = level
            elif take(rb"!tp(\d+)"):
                self.pattern = int(m.group(1))
            elif take(rb"!zb"):
                self.reboot()
            elif take(rb"!tl"):
                pass
            elif take(rb"!m(\d+)"):
                self.mode = int(m.group(1))
            elif take(rb"!cd"):
                self.texts.clear()
                self.shown = []
            elif take(rb"!cl(\d{2})"):
                pass
            elif take(rb"!pd(\d{3})"):
                self.pages.pop(int(m.group(1)), None)
            elif take(rb"!kt(\d{3})<([^>]*)>"):
                self.texts[int(m.group(1))] = m.group(2)
            elif take(rb"!kg(\d{3}),(\d{3,}),(\d{3,})<"):
                end = rest.find(b">", m.end())
                if end < 0:
                    return self.frame(False, ERR_SYNTAX, ACK_STATUS)
                error = self.check_image(int(m.group(2)), int(m.group(3)), rest[m.end():end])
                if error:
                    return self.frame(False, error, ACK_STATUS)
                self.images[int(m.group(1))] = (int(m.group(2)), int(m.group(3)),
                                                rest[m.end():end].hex().upper())
                pos += end + 1
                continue
            elif take(rb"!ps(\d{2})"):
                store = int(m.group(1))
                self.pages[store] = []
            elif take(rb"!dl(\d{2})jp([LCR])<>"):
                if store is None:
                    return self.frame(False, ERR_SYNTAX, ACK_STATUS)
            elif take(rb"!df(\d{3})"):
                if store is None:
                    return self.frame(False, ERR_SYNTAX, ACK_STATUS)
                self.pages[store].append([int(m.group(1)), 0])
            elif take(rb"!dr(\d{3})"):
                if store is None or not self.pages[store]:
                    return self.frame(False, ERR_SYNTAX, ACK_STATUS)
                self.pages[store][-1][1] += int(m.group(1)) * 16
            elif take(rb"!lc(\d{2})"):
                pass
            elif take(rb"!dl(\d{2})jp([LCR])\*(\d{3})"):
                pass
            elif take(rb"!pl\*"):
                self.shown = sorted(self.pages)
            elif take(rb"!pl(\d{2}(?:,\d{2})*)"):
                self.shown = [int(p) for p in m.group(1).split(b",")]
            else:
                return self.frame(False, ERR_UNRECOGNIZED, ACK_STATUS)
            pos += m.end()
        if data is None:
            return self.frame(True, 0, ACK_STATUS)
        return self.frame(True, 0, DATA_STATUS, data)

    @staticmethod
    def check_image(width: int, height: int, pixels: bytes) -> int:
        if width % 8 != 0:
            return ERR_PARAMETER
        if len(pixels) != width * height // 2:
            return ERR_LENGTH
        for b in pixels:
            # Two 3-bit pixel codes of 0 (off) to 4 (transparent) under the bits 0xC0.
            if b & 0xC0 != 0xC0 or (b >> 3) & 7 > 4 or b & 7 > 4:
                return ERR_PARAMETER
        return 0


class Simulator:
    def __init__(self):
        self.controller = Controller()
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        # Held open so that the master never sees a hang-up between the tests' opens.
        self.path = os.ttyname(self.slave)
        self.inbox = b""
        self.outbox = []  # (due time, bytes), in order
        self.quirks = {}  # name -> [remaining, argument]
        self.control = b""

    def quirk(self, name):
        q = self.quirks.get(name)
        if not q or q[0] <= 0:
            return None
        q[0] -= 1
        return q[1]

    def queue(self, data: bytes, delay: float = 0.0, gap: float = 0.0) -> None:
        """Writes the bytes after the delay, and no sooner than gap after the last queued write."""
        due = time.monotonic() + delay
        if self.outbox:
            due = max(due, self.outbox[-1][0] + gap)
        self.outbox.append((due, data))

    def late(self, text: bytes):
        q = self.quirks.get("late")
        if not q or q[0] <= 0 or not text.startswith(q[2]):
            return None
        q[0] -= 1
        return q[1]

    def reply(self, frame: bytes, text: bytes = b"") -> None:
        delay = 0.0
        late = self.late(text)
        if late is not None:
            delay = late / 1000.0
        if self.quirk("badcrc") is not None:
            frame = frame[:-3] + (b"00" if frame[-3:-1] != b"00" else b"01") + b"]"
        if self.quirk("garbage") is not None:
            frame = b"\x00xx]" + b"[AB" + frame + b"yy\xff"
        if self.quirk("double") is not None:
            frame = frame + frame
        if self.quirk("split") is not None:
            self.queue(frame[:1], delay)
            for i in range(1, len(frame)):
                self.queue(frame[i:i + 1], gap=0.002)
            return
        self.queue(frame, delay)

    def refused(self, text: bytes) -> bool:
        q = self.quirks.get("refuse")
        if not q or q[0] <= 0 or not text.startswith(q[1]):
            return False
        q[0] -= 1
        return True

    def on_request(self, frame: bytes) -> None:
        slash = frame.rfind(b"/")
        if slash < 3 or len(frame) - slash != 4:
            event("BADCRC " + escape(frame))
            self.reply(self.controller.frame(False, ERR_SYNTAX, ACK_STATUS))
            return
        if frame[1:2] != self.controller.group or frame[2:3] != self.controller.address:
            event("IGNORED " + escape(frame))
            return
        if frame[slash + 1:slash + 3] != checksum(frame[:slash]):
            event("BADCRC " + escape(frame))
            self.reply(self.controller.frame(False, ERR_CHECKSUM, ACK_STATUS))
            return
        text = frame[3:slash]
        event("REQ " + escape(text))
        if self.quirk("silent") is not None:
            return
        if self.refused(text):
            self.reply(self.controller.frame(False, ERR_SYNTAX, ACK_STATUS), text)
            return
        self.reply(self.controller.answer(text), text)

    def on_line_bytes(self, data: bytes) -> None:
        self.inbox += data
        while True:
            start = self.inbox.find(b"[")
            if start < 0:
                self.inbox = b""
                return
            self.inbox = self.inbox[start:]
            # A new "[" before the "]" starts over; pixel bytes of an image never hold "[" or "]".
            end = self.inbox.find(b"]")
            again = self.inbox.find(b"[", 1)
            if 0 <= again and (end < 0 or again < end):
                self.inbox = self.inbox[again:]
                continue
            if end < 0:
                if len(self.inbox) > MAX_REQUEST:
                    self.inbox = b""
                return
            frame, self.inbox = self.inbox[:end + 1], self.inbox[end + 1:]
            self.on_request(frame)

    def on_control(self, line: str) -> bool:
        words = line.split()
        if not words:
            return True
        name, args = words[0], words[1:]
        if name == "quit":
            return False
        if name == "refuse":
            self.quirks[name] = [int(args[0]) if args else 1,
                                 args[1].encode("ascii") if len(args) > 1 else b""]
        elif name in ("silent", "split", "garbage", "badcrc", "double"):
            self.quirks[name] = [int(args[0]) if args else 1, 0]
        elif name == "late":
            self.quirks[name] = [int(args[1]) if len(args) > 1 else 1, int(args[0]),
                                 args[2].encode("ascii") if len(args) > 2 else b""]
        elif name == "quiet":
            global QUIET
            QUIET = True
        elif name == "restart":
            self.controller.restart()
        elif name == "state":
            emit("STATE " + self.controller.state())
        elif name == "raw":
            self.queue(bytes.fromhex(args[0]))
        elif name == "set" and len(args) == 2:
            key, value = args
            c = self.controller
            if key == "flags":
                c.flags = int(value, 16)
            elif key in ("ledfail", "ambient"):
                setattr(c, "led_fail" if key == "ledfail" else key, int(value))
            elif key in ("version", "geometry"):
                setattr(c, key, value)
            else:
                emit("ERR unknown key " + key)
                return True
        else:
            emit("ERR unknown control " + line)
            return True
        emit("OK " + line)
        return True

    def run(self) -> None:
        emit("PTY " + self.path)
        stdin = sys.stdin.fileno()
        while True:
            timeout = None
            if self.outbox:
                timeout = max(0.0, self.outbox[0][0] - time.monotonic())
            readable, _, _ = select.select([self.master, stdin], [], [], timeout)
            if self.master in readable:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if data:
                    self.on_line_bytes(data)
            if stdin in readable:
                data = os.read(stdin, 4096)
                if not data:
                    return
                self.control += data
                while b"\n" in self.control:
                    line, self.control = self.control.split(b"\n", 1)
                    if not self.on_control(line.decode("ascii", "replace").strip()):
                        return
            now = time.monotonic()
            while self.outbox and self.outbox[0][0] <= now:
                _, data = self.outbox.pop(0)
                os.write(self.master, data)


if __name__ == "__main__":
    Simulator().run()
