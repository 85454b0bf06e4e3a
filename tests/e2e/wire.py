"""The protobuf wire form of the service's two file records, from their field tables.

decode() is strict: a record that is cut short, carries a field the table lacks or a value of the
wrong wire type is an error (ValueError), so a torn or foreign file never passes for a good one.
"""

VARINT, FIXED64, LENGTH, FIXED32 = 0, 1, 2, 5

# number: (name, kind); kinds: int32 uint32 bool enum string, or a nested table.
CONFIG = {
    1: ("rev", "int32"),
    2: ("enabled", "bool"),
    3: ("serial_port", "string"),
    5: ("timeout_milliseconds", "uint32"),
    6: ("retries", "uint32"),
    7: ("uuid", "string"),
    8: ("xml_cfg_modified", "string"),
    9: ("min_brightness", "uint32"),
    10: ("max_brightness", "uint32"),
    11: ("monochrome_color", "enum"),
    12: ("allow_flashing", "bool"),
    13: ("allow_scrolling", "bool"),
    14: ("baud_rate", "int32"),
}
COLORS = {"Red": 0, "Green": 1, "Amber": 3}

HTTP_MAPPING = {
    1: ("name", "string"),
    2: ("external_path", "string"),
    3: ("internal_path", "string"),
    4: ("auth", "enum"),
}
AUTH = {"None": 0, "Basic": 1}

SERVICE_DEFINITION = {
    1: ("name", "string"),
    2: ("mapping", HTTP_MAPPING),
}
REPEATED = {"mapping"}

DEFAULTS = {"int32": 0, "uint32": 0, "bool": False, "enum": 0, "string": ""}


def _varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        low = n & 0x7F
        n >>= 7
        if n:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def _read_varint(data, pos):
    value = shift = 0
    while True:
        if pos >= len(data):
            raise ValueError("cut short in a varint")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, pos
        shift += 7
        if shift >= 70:
            raise ValueError("varint too long")


def _signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def decode(data, table):
    """A dict of the fields present (absent ones are at their default in proto3)."""
    record = {}
    pos = 0
    while pos < len(data):
        key, pos = _read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if number not in table:
            raise ValueError("unknown field %d" % number)
        name, kind = table[number]
        if isinstance(kind, dict) or kind == "string":
            if wire != LENGTH:
                raise ValueError("field %s: wire type %d" % (name, wire))
            size, pos = _read_varint(data, pos)
            if pos + size > len(data):
                raise ValueError("field %s cut short" % name)
            raw = bytes(data[pos:pos + size])
            pos += size
            value = decode(raw, kind) if isinstance(kind, dict) else raw.decode("utf-8")
        else:
            if wire != VARINT:
                raise ValueError("field %s: wire type %d" % (name, wire))
            value, pos = _read_varint(data, pos)
            if kind == "int32":
                value = _signed32(value)
            elif kind == "uint32":
                value &= 0xFFFFFFFF
            elif kind == "bool":
                value = value != 0
        if name in REPEATED:
            record.setdefault(name, []).append(value)
        else:
            record[name] = value
    return record


def encode(record, table):
    out = bytearray()
    for number, (name, kind) in sorted(table.items()):
        if name not in record:
            continue
        values = record[name] if name in REPEATED else [record[name]]
        for value in values:
            if isinstance(kind, dict) or kind == "string":
                raw = encode(value, kind) if isinstance(kind, dict) else value.encode("utf-8")
                if not raw and name not in REPEATED:
                    continue
                out += _varint(number << 3 | LENGTH) + _varint(len(raw)) + raw
            else:
                if value == DEFAULTS[kind]:
                    continue
                out += _varint(number << 3 | VARINT) + _varint(int(value))
    return bytes(out)


def config(record=None):
    """A settings record with every field, absent ones at their default."""
    full = {name: DEFAULTS[kind] for name, kind in CONFIG.values()}
    full.update(record or {})
    return full


def read_config(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        raise ValueError("empty settings file")
    return config(decode(data, CONFIG))


def read_service_definition(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        raise ValueError("empty service definition")
    return decode(data, SERVICE_DEFINITION)


def _self_check():
    record = {"rev": -1, "enabled": True, "serial_port": "S0", "uuid": "u", "baud_rate": 9600,
              "monochrome_color": COLORS["Amber"], "max_brightness": 4294967295}
    assert decode(encode(record, CONFIG), CONFIG) == record
    assert encode({"rev": 0, "enabled": False}, CONFIG) == b""
    # Field 1 = 150 in the classic example of the format's documentation.
    assert decode(b"\x08\x96\x01", CONFIG) == {"rev": 150}
    definition = {"name": "qx4100", "mapping": [{"name": "a", "auth": 1}, {"name": "b"}]}
    assert decode(encode(definition, SERVICE_DEFINITION), SERVICE_DEFINITION) == definition
    for bad in (b"\x08", b"\x1a\x05ab", b"\x20\x01", b"\x0d\x00\x00\x00\x00"):
        try:
            decode(bad, CONFIG)
        except ValueError:
            continue
        raise AssertionError("accepted %r" % bad)


if __name__ == "__main__":
    _self_check()
    print("wire: ok")
