#!/usr/bin/env python3
"""Request documents in every encoding, and control characters on their way from a request or a
stored record to the log, against the real qx4100 binary in the sandbox with the simulators.

    tests/e2e/test_documents.py [--binary PATH] [--echo] [CASE...]

Each row of a table: what is sent, the status, and whether /etc/qx4100.conf and
/etc/qx4100.d/config.xml may change (a refused row leaves both byte-identical).
Exits 0 when every case passed, 1 otherwise, 77 when it cannot run here (not root, no namespaces).
"""

import json
import re
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

SYSCTRL = "/orvanta/syscontrol/1.0/"
XML = {"Content-Type": "text/xml"}
JSON = {"Content-Type": "application/json"}
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
UTF16_DECLARATION = '<?xml version="1.0" encoding="UTF-16"?>'
# The console's own colours; every other control character in the log came from somewhere.
COLOURS = (b"\x1b[0;33m", b"\x1b[1;31m", b"\x1b[0m")
RAW_CONTROL = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]")


def files():
    return tuple(p.read_bytes() if p.exists() else None for p in (h.SETTINGS, h.CONFIG))


def configuration():
    return check_reply(web.call("GET", SYSCTRL + "configuration"), 200, "GET configuration").body


def encoded(text, form):
    """The document text in one of the encodings: "utf-8", "utf-16-le"/"utf-16-be" with a byte-
    order mark, or the same without a mark and with a declaration naming UTF-16."""
    body = text.split("?>", 1)[1].lstrip() if text.startswith("<?xml") else text
    if form == "utf-8":
        return body.encode("utf-8")
    codec, _, marked = form.partition("+")
    if marked == "bom":
        return ("\ufeff" + body).encode(codec)
    return (UTF16_DECLARATION + body).encode(codec)


def refused_or_stored(what, send, status, stored):
    """One row: the status, and both files byte-identical unless the row stores."""
    before, document = files(), configuration()
    reply = send()
    check(reply.status == status, "%s: %r, expected %d" % (what, reply, status))
    check(b"SECRET" not in reply.body, "%s: the entity was read" % what)
    if not stored:
        check(configuration() == document, "%s: the document changed" % what)
        check(files() == before, "%s: a file changed" % what)
    else:
        # The document is saved behind the reply; the next row starts from the saved file.
        web.wait_for(lambda: h.CONFIG.read_bytes() == configuration(), 5,
                     "%s: config.xml does not hold the stored document" % what)


def documents_in_any_encoding(ctx):
    """A document type is refused in every encoding and on every route taking XML; an entity
    reference that would come to nothing is refused; a UTF-16 document without one is stored."""
    with web.Running(ctx, enabled=True):
        secret = h.CONFIG.parent / "secret.txt"
        secret.write_text("SECRET-IN-THE-NAMESPACE")
        stored = configuration().decode("utf-8")
        head = '<!DOCTYPE Config [<!ENTITY leak SYSTEM "file://%s">]>\n' % secret
        body = stored.split("?>", 1)[1].lstrip()
        external = head + web.with_description(body, "kept &leak; lost")
        internal = '<!DOCTYPE Config [<!ENTITY e "x">]>\n' + web.with_description(body,
                                                                              "kept &e; lost")
        declared = '<!DOCTYPE Config SYSTEM "file://%s">\n' % secret + body
        undeclared = web.with_description(stored, "kept &nothing; lost")
        forms = ("utf-8", "utf-16-le+bom", "utf-16-be+bom", "utf-16-le", "utf-16-be")

        def put(body, path="configuration"):
            return lambda: web.call("PUT", SYSCTRL + path, body, XML)

        def restore(xml_text):
            backup = json.loads(check_reply(web.call("GET", "/qx4100/backup.json"), 200,
                                            "GET backup.json").text())
            backup["xml"] = xml_text
            return lambda: web.call("PUT", "/qx4100/backup", json.dumps(backup), JSON)

        rows = []
        for form in forms:
            rows += [
                ("external entity, " + form, put(encoded(external, form)), 400, False),
                ("internal subset, " + form, put(encoded(internal, form)), 400, False),
                ("external subset, " + form, put(encoded(declared, form)), 400, False),
                ("entity without declaration, " + form, put(encoded(undeclared, form)), 400,
                 False),
                ("dimming with a subset, " + form,
                 put(encoded('<!DOCTYPE Dimming [<!ENTITY e "9">]><Dimming><MinLevel>1&e;'
                             '</MinLevel></Dimming>', form), "configuration/output/0/dimming"),
                 400, False),
            ]
        # The backup carries its document as a text: UTF-16 without a mark is still valid there.
        for form in ("utf-8", "utf-16-le", "utf-16-be"):
            rows += [
                ("restore, external entity, " + form,
                 restore(encoded(external, form).decode("utf-8")), 400, False),
                ("restore, internal subset, " + form,
                 restore(encoded(internal, form).decode("utf-8")), 400, False),
            ]
        for what, send, status, changes in rows:
            refused_or_stored(what, send, status, changes)

        # Without a document type, UTF-16 is read like UTF-8 and stored as UTF-8.
        for form in ("utf-16-le+bom", "utf-16-be", "utf-8"):
            wanted = web.with_description(stored, "stored from " + form)
            refused_or_stored("plain document, " + form, put(encoded(wanted, form)), 200, True)
            check(configuration().decode("utf-8") == wanted,
                  "%s: the document stored is not the one sent" % form)


def injected(ctx, where):
    # CR, LF, ESC and NUL, each followed by text that would start a forged log line.
    return "%s\r\nX-Injected: %s\x1bX-Esc\x00X-Nul" % (ctx.sims.serial_port, where)


def control_characters_in_the_log(ctx):
    """A serial port with CR, LF, ESC and NUL stored through the form, a settings PUT and a
    restore, and a Description with control characters: no raw control character in the log."""
    with web.Running(ctx, enabled=True) as run:
        record = json.loads(check_reply(web.call("GET", "/qx4100/config.json"), 200,
                                        "GET config.json").text())

        def form():
            fields = {"enabled": "on", "serialPort": injected(ctx, "form"), "baud": "115200",
                      "timeout": "500", "retries": "1", "min": "10", "max": "80",
                      "color": "Amber"}
            return web.call("POST", "/qx4100/config", urllib.parse.urlencode(fields), FORM)

        def settings_put():
            body = json.dumps(dict(record, serialPort=injected(ctx, "put")))
            check("\\u0000" in body and "\\u001b" in body, "JSON without its escapes")
            return web.call("PUT", "/qx4100/config", body, JSON)

        def restore():
            backup = json.loads(check_reply(web.call("GET", "/qx4100/backup.json"), 200,
                                            "GET backup.json").text())
            backup["config"]["serialPort"] = injected(ctx, "restore")
            return web.call("PUT", "/qx4100/backup", json.dumps(backup), JSON)

        for what, send in (("form", form), ("settings PUT", settings_put), ("restore", restore)):
            mark = run.log_mark()
            check_reply(send(), 200, what)
            check(web.settings()["serial_port"].startswith(ctx.sims.serial_port + "\r\n"),
                  "%s: the serial port stored is %r" % (what, web.settings()["serial_port"]))
            check(run.wait_log("display controller not started: serial port", 10, mark),
                  "%s: the link was not refused" % what)

        # XML carries CR and LF as character references; ESC and NUL it cannot carry at all.
        stored = configuration().decode("utf-8")
        for what, value, status in (
                ("Description with CR and LF", "a&#13;&#10;X-Injected: description", 200),
                ("Description with ESC", "a&#27;X-Esc", 400),
                ("Description with NUL", "a\x00X-Nul", 400)):
            refused_or_stored(what, lambda: web.call("PUT", SYSCTRL + "configuration",
                                                     web.with_description(stored, value), XML),
                              status, status == 200)
        # The link is down now: no passes to wait for, only the last lines to come out.
        time.sleep(1)
        run.stop()
        raw = bytes(run.svc.out.raw)
        for colour in COLOURS:
            raw = raw.replace(colour, b"")
        found = [line for line in raw.split(b"\n") if RAW_CONTROL.search(line)]
        check(not found, "raw control characters in %d log lines: %r" % (len(found), found[:5]))
        check(not [l for l in run.svc.out.lines if l.startswith("X-")],
              "a forged line in the log")
        check(b"X-Injected: form" in raw and b"X-Injected: restore" in raw,
              "the serial port never reached the log")


CASES = [
    ("documents_in_any_encoding", documents_in_any_encoding),
    ("control_characters_in_the_log", control_characters_in_the_log),
]

if __name__ == "__main__":
    h.main(CASES)
