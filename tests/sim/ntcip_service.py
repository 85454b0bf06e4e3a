#!/usr/bin/env python3
"""The sign's local NTCIP object service, for tests.

Serves three objects and the message details over HTTP on loopback:
  GET /ntcip/signs/1/objects/{dmsMsgTableSource|qortTestMode|dmsSupportedMultiTags}?format=json
  PUT /ntcip/signs/1/objects/dmsSupportedMultiTags       (wire-form Bindings)
  GET /ntcip/signs/1/messages/{type}/{number}/details.json
Object answers are a Bindings record in JSON (default), wire or text form, with a strong ETag that
changes with the value. If-None-Match equal to the tag gets 304; with "Prefer: wait=N" the 304 is
held until the value changes (then 200) or min(N ms, --max-hold ms) has passed.

Standard output: "PORT <n>" first; then per request
  REQ <method> <target> inm=<If-None-Match|-> prefer=<Prefer|-> status=<n> etag=<ETag|->
and "PUT <octets in hex>" for every stored PUT, "OK <line>" for every control line.

Control lines (standard input):
  message TYPE NUMBER [CRC]      the current message (CRC as four hex digits, default 0000)
  details TYPE NUMBER <json>     the details of a message
  testmode N                     qortTestMode
  tags HEX                       dmsSupportedMultiTags
  form json|protobuf|text        the form of object answers
  fault TARGET KIND [ARG] [COUNT]  TARGET: current testmode tags put details any; COUNT answers
                                 (all when absent). KIND: status CODE, slow MS, malformed,
                                 wrongtype, short, other, both, noetag, newetag, ignoreinm,
                                 ignorewait, close, huge MB
  fault clear                    no more faults
  down / up                      close / reopen the listening socket on the same port
  quit
"""

import argparse
import base64
import json
import threading
import time

import httpsim

DEVICES = [1, 3, 6, 1, 4, 1, 1206, 4, 2]
OBJECTS = {
    "dmsMsgTableSource": ("current", DEVICES + [3, 6, 5, 0]),
    "qortTestMode": ("testmode", [1, 3, 6, 1, 4, 1, 1206, 3, 4100, 1, 1, 0]),
    "dmsSupportedMultiTags": ("tags", DEVICES + [3, 4, 14, 0]),
}
OTHER_OID = DEVICES + [3, 6, 1, 0]  # dmsMsgTableSource's neighbour, for the "other" fault

FORMS = {"json": "application/json; charset=utf-8", "protobuf": "application/x-protobuf",
         "text": "text/plain"}


def varint(n: int) -> bytes:
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    return varint((number << 3) | 2) + varint(len(data)) + data


def read_varint(data, pos):
    shift = value = 0
    while True:
        if pos >= len(data) or shift > 63:
            raise ValueError("bad varint")
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def read_fields(data):
    """(number, wire type, value) of every field; value is int or bytes."""
    pos = 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 2:
            size, pos = read_varint(data, pos)
            if pos + size > len(data):
                raise ValueError("field past the end")
            value, pos = data[pos:pos + size], pos + size
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        else:
            raise ValueError("wire type %d" % wire)
        yield number, wire, value


class Binding:
    """Bindings { binding { id { octet... } [i] [v] } } in the three forms."""

    def __init__(self, oid, i=None, v=None):
        self.oid, self.i, self.v = oid, i, v

    def wire(self) -> bytes:
        ident = b"".join(field_varint(1, arc) for arc in self.oid)
        inner = field_bytes(1, ident)
        if self.i is not None:
            inner += field_varint(2, self.i)
        if self.v is not None:
            inner += field_bytes(5, self.v)
        return field_bytes(1, inner)

    def json(self) -> bytes:
        b = {"id": {"octet": self.oid}}
        if self.i is not None:
            b["i"] = self.i
        if self.v is not None:
            b["v"] = base64.b64encode(self.v).decode("ascii")
        return json.dumps({"binding": [b]}).encode()

    def text(self) -> bytes:
        parts = ["id { " + " ".join("octet: %d" % a for a in self.oid) + " }"]
        if self.i is not None:
            parts.append("i: %d" % self.i)
        if self.v is not None:
            parts.append('v: "' + "".join("\\%03o" % b for b in self.v) + '"')
        return ("binding { " + " ".join(parts) + " }\n").encode()


def decode_put(body: bytes):
    """The identifier arcs and v of the first binding of a wire-form Bindings."""
    for number, wire, value in read_fields(body):
        if number == 1 and wire == 2:
            oid, v = [], None
            for n2, w2, val2 in read_fields(value):
                if n2 == 1 and w2 == 2:
                    for n3, w3, val3 in read_fields(val2):
                        if n3 == 1 and w3 == 0:
                            oid.append(val3 - (1 << 64) if val3 >= 1 << 63 else val3)
                        elif n3 == 1 and w3 == 2:  # packed
                            pos = 0
                            while pos < len(val3):
                                arc, pos = read_varint(val3, pos)
                                oid.append(arc)
                elif n2 == 5 and w2 == 2:
                    v = val2
            return oid, v
    raise ValueError("no binding")


class Service:
    def __init__(self, max_hold_ms):
        self.max_hold = max_hold_ms / 1000.0
        self.cond = threading.Condition()
        self.values = {"current": bytes([3, 0, 1, 0, 0]), "testmode": 0,
                       "tags": bytes([0xFF, 0x00, 0xAA, 0x55])}
        self.versions = {"current": 1, "testmode": 1, "tags": 1}
        self.details = {(3, 1): {"page": [{"millisecondsOn": 1000}]}}
        self.form = "json"
        self.faults = httpsim.Faults()
        self.fresh = 0
        self.server = None

    def tag(self, target):
        return '"%s-%d"' % (target, self.versions[target])

    def set_value(self, target, value):
        with self.cond:
            if self.values[target] != value:
                self.values[target] = value
                self.versions[target] += 1
                self.cond.notify_all()

    # Requests.

    def handle(self, req):
        answer = self.answer(req)
        httpsim.emit("REQ %s %s inm=%s prefer=%s status=%s etag=%s" % (
            req.method, req.target, req.header("If-None-Match", "-"), req.header("Prefer", "-"),
            "close" if answer.close else answer.status,
            answer.etag if answer.etag is not None else "-"))
        return answer

    def answer(self, req):
        segments = req.path.split("/")
        # ["", "ntcip", "signs", "1", ...]
        if segments[:4] != ["", "ntcip", "signs", "1"]:
            return httpsim.Answer(404)
        if len(segments) == 6 and segments[4] == "objects":
            name = segments[5]
            if name not in OBJECTS:
                return httpsim.Answer(404)
            target = OBJECTS[name][0]
            if req.method == "PUT":
                if name != "dmsSupportedMultiTags":
                    return httpsim.Answer(404)
                return self.put(req)
            if req.method != "GET":
                return httpsim.Answer(400)
            if req.query.get("format") != "json":
                return httpsim.Answer(400)
            return self.get_object(req, name, target)
        if (len(segments) == 8 and segments[4] == "messages" and segments[7] == "details.json"
                and req.method == "GET"):
            return self.get_details(segments[5], segments[6])
        return httpsim.Answer(404)

    def common_faults(self, faults):
        """Faults that end an answer before it is made: (answer or None)."""
        early = httpsim.early_fault(faults)
        if early is not None:
            return early
        if "huge" in faults:
            size = int(float(faults["huge"]) * 1024 * 1024)
            return httpsim.Answer(200, b"{" + b" " * size + b"}", FORMS["json"], '"huge"')
        if "malformed" in faults:
            return httpsim.Answer(200, b'{"binding":[{"id":{"octet":[1,3,6', FORMS["json"],
                                  '"malformed"')
        return None

    def get_object(self, req, name, target):
        faults = self.faults.take(lambda t: t in (target, "any"))
        early = self.common_faults(faults)
        if early:
            return early
        inm = req.header("If-None-Match")
        wait_ms = None
        prefer = req.header("Prefer")
        if prefer and prefer.startswith("wait="):
            try:
                wait_ms = int(prefer[5:])
            except ValueError:
                wait_ms = None
        with self.cond:
            tag = self.tag(target)
            if inm is not None and inm == tag and "ignoreinm" not in faults and "newetag" not in faults:
                if wait_ms is not None and "ignorewait" not in faults:
                    deadline = time.monotonic() + min(wait_ms / 1000.0, self.max_hold)
                    while self.tag(target) == tag:
                        left = deadline - time.monotonic()
                        if left <= 0:
                            break
                        self.cond.wait(left)
                if self.tag(target) == tag:
                    return httpsim.Answer(304, etag=None if "noetag" in faults else tag)
                tag = self.tag(target)
            value = self.values[target]
        if "newetag" in faults:
            self.fresh += 1
            tag = '"fresh-%d"' % self.fresh
        if "noetag" in faults:
            tag = None
        oid = OBJECTS[name][1]
        if "wrongtype" in faults:
            body = b'{"binding":[{"id":{"octet":%s},%s}]}' % (
                json.dumps(oid).encode(), b'"i":"two"' if target == "testmode" else b'"v":5')
            return httpsim.Answer(200, body, FORMS["json"], tag)
        if "other" in faults:
            oid = OTHER_OID
        if target == "testmode":
            binding = Binding(oid, i=value)
        else:
            v = value[:2] if "short" in faults else value
            binding = Binding(oid, i=7 if "both" in faults else None, v=v)
        form = self.form
        body = {"json": binding.json, "protobuf": binding.wire, "text": binding.text}[form]()
        return httpsim.Answer(200, body, FORMS[form], tag)

    def put(self, req):
        faults = self.faults.take(lambda t: t in ("put", "any"))
        early = self.common_faults(faults)
        if early:
            return early
        media = req.header("Content-Type", "").split(";")[0].strip()
        if media != "application/x-protobuf":
            return httpsim.Answer(415)
        try:
            oid, v = decode_put(req.body)
        except ValueError:
            return httpsim.Answer(400)
        if oid != OBJECTS["dmsSupportedMultiTags"][1] or v is None:
            return httpsim.Answer(400)
        self.set_value("tags", bytes(v))
        httpsim.emit("PUT " + v.hex().upper())
        return httpsim.Answer(200, etag=self.tag("tags"))

    def get_details(self, type_text, number_text):
        faults = self.faults.take(lambda t: t in ("details", "any"))
        early = self.common_faults(faults)
        if early:
            return early
        try:
            key = (int(type_text), int(number_text))
        except ValueError:
            return httpsim.Answer(404)
        with self.cond:
            details = self.details.get(key)
        if details is None:
            return httpsim.Answer(404)
        if "wrongtype" in faults:
            return httpsim.Answer(200, b'{"page":[{"millisecondsOn":"abc"}]}', FORMS["json"])
        return httpsim.Answer(200, json.dumps(details).encode(), FORMS["json"])

    # Control.

    def control(self, line):
        words = line.split()
        name, args = words[0], words[1:]
        if name == "quit":
            return False
        if name == "message":
            crc = int(args[2], 16) if len(args) > 2 else 0
            number = int(args[1])
            self.set_value("current", bytes([int(args[0]), number >> 8, number & 0xFF,
                                             crc >> 8, crc & 0xFF]))
        elif name == "details":
            text = line.split(None, 3)[3]
            with self.cond:
                self.details[(int(args[0]), int(args[1]))] = json.loads(text)
        elif name == "testmode":
            self.set_value("testmode", int(args[0]))
        elif name == "tags":
            self.set_value("tags", bytes.fromhex(args[0]))
        elif name == "form":
            if args[0] not in FORMS:
                raise ValueError("unknown form")
            self.form = args[0]
        elif not httpsim.common_control(name, args, self.faults, self.server):
            raise ValueError("unknown control")
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-hold", type=int, default=5000, help="longest hold in ms")
    options = parser.parse_args()
    service = Service(options.max_hold)
    httpsim.serve(service, options.port)


if __name__ == "__main__":
    main()
