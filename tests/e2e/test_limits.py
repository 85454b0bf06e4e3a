#!/usr/bin/env python3
"""The limits of what the real qx4100 binary stores, in the sandbox with the three simulators:
the largest settings texts and document are backed up in every form and restored byte for byte;
anything above them, and brightness limits outside the rule, are refused by every entry with
nothing changed; files that hold such values load as they are.

    tests/e2e/test_limits.py [--binary PATH] [--echo] [CASE...]

Exit code 0 when every case passed, 1 otherwise, 77 when it cannot run here.
"""

import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
import wire  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

SYSCTRL = "/orvanta/syscontrol/1.0/"
DIMMING = SYSCTRL + "configuration/output/0/dimming"
JSON = {"Content-Type": "application/json"}
XML = {"Content-Type": "text/xml"}
FORMS = ((".bin", "application/x-protobuf"), (".json", "application/json"),
         (".txt", "text/plain"))
# The largest document text handed out, output 0's levels at their widest, and the longest
# settings text.
DOCUMENT_CAP = 512 * 1024
TEXT_CAP = 255
# Worst cases of the forms, each as a settings text and as the document's description: non-ASCII
# (four bytes each in the text form, six in JSON for this one), '<' and '>' (six in JSON).
FILLS = (("\u00ad", "\u00ad"), ("<>", "&lt;&gt;"))


def state():
    """Both files and both records as the service hands them out, as bytes."""
    settings = check_reply(web.call("GET", "/qx4100/config.bin"), 200, "GET config.bin").body
    document = check_reply(web.call("GET", SYSCTRL + "configuration"), 200,
                           "GET configuration").body
    return (h.SETTINGS.read_bytes(), h.CONFIG.read_bytes(), settings, document)


def settled(what):
    """The state once config.xml holds the document handed out (its writer runs on its own)."""
    web.wait_for(lambda: h.CONFIG.read_bytes() == state()[3], 5,
                 "%s: config.xml does not hold the document" % what)
    return state()


def check_state(before, what):
    now = state()
    names = ("the settings file", "config.xml", "the settings record", "the document")
    changed = [name for name, a, b in zip(names, before, now) if a != b]
    check(not changed, "%s changed %s" % (what, ", ".join(changed)))


def settings_json():
    return json.loads(check_reply(web.call("GET", "/qx4100/config.json"), 200, "GET").body)


def put_settings(record):
    return web.call("PUT", "/qx4100/config", json.dumps(record), JSON)


def put_document(text):
    return web.call("PUT", SYSCTRL + "configuration", text, XML)


def document():
    return check_reply(web.call("GET", SYSCTRL + "configuration"), 200, "GET").text()


def with_element(text, name, value):
    changed, count = re.subn(r"<%s>[^<]*</%s>" % (name, name),
                             "<%s>%s</%s>" % (name, value, name), text, count=1)
    check(count == 1, "the document has no %s" % name)
    return changed


def with_levels(text, low, high):
    return with_element(with_element(text, "MinLevel", low), "MaxLevel", high)


def text_of(unit, size):
    """`size` UTF-8 bytes of the unit, made up with 'y'."""
    text = ""
    while len((text + unit).encode()) <= size:
        text += unit
    return text + "y" * (size - len(text.encode()))


def largest_document(base, stored_unit):
    """The document whose text, with the levels at 100.0, is the cap exactly."""
    check_reply(put_document(with_levels(with_element(base, "Description", "x"), "100.0",
                                         "100.0")), 200, "PUT of a small document")
    small = document()
    check_reply(put_document(with_element(small, "Description", "x" + stored_unit)), 200,
                "PUT of one unit")
    per_unit = len(document().encode()) - len(small.encode())
    room = DOCUMENT_CAP - len(small.encode())
    return with_element(small, "Description",
                        stored_unit * (room // per_unit) + "x" * (room % per_unit + 1))


def largest_backups(ctx):
    """The largest settings texts and document, with each form's worst characters: every
    backup form restores byte for byte; one byte more in any of them is refused."""
    with web.Running(ctx, enabled=True):
        fixture = document()
        for unit, stored_unit in FILLS:
            h.log("fill %r" % unit)
            largest = largest_document(fixture, stored_unit)
            check_reply(put_document(largest), 200, "PUT of the largest document")
            check(len(document().encode()) == DOCUMENT_CAP, "the document is not at the cap")
            texts = text_of(unit, TEXT_CAP)
            record = dict(settings_json(), serialPort=texts, uuid=texts, xmlCfgModified=texts,
                          minBrightness=100, maxBrightness=100)
            check_reply(put_settings(record), 200, "PUT of the longest settings texts")
            at_backup = settled("the largest state")

            backups = {}
            for ending, media in FORMS:
                reply = check_reply(web.call("GET", "/qx4100/backup" + ending), 200,
                                    "GET backup" + ending)
                backups[ending] = reply.body
                h.log("backup%s: %d bytes" % (ending, len(reply.body)))
            for ending, media in FORMS:
                # Something else in between, so that the restore has work to do.
                check_reply(put_document(fixture), 200, "PUT of the fixture")
                check_reply(put_settings(dict(settings_json(), serialPort="S9", uuid="u")), 200,
                            "settings PUT")
                check_reply(web.call("PUT", "/qx4100/backup", backups[ending],
                                     {"Content-Type": media}), 200, "restore from " + ending)
                web.wait_for(lambda: state() == at_backup, 5,
                             "the state after restoring %s is not the backed-up one" % ending)

            # One byte more, through each entry: refused, nothing changed.
            backup = json.loads(backups[".json"])
            longer = texts + "z"
            refused = [
                ("settings PUT, serial port", "PUT", "/qx4100/config",
                 json.dumps(dict(record, serialPort=longer)), JSON, 400),
                ("settings PUT, uuid", "PUT", "/qx4100/config",
                 json.dumps(dict(record, uuid=longer)), JSON, 400),
                ("settings form, serial port", "POST", "/qx4100/config",
                 "enabled=on&min=15&max=90&serialPort=" + "p" * (TEXT_CAP + 1),
                 {"Content-Type": "application/x-www-form-urlencoded"}, 400),
                ("configuration PUT", "PUT", SYSCTRL + "configuration",
                 with_element(largest, "Description",
                              re.search("<Description>([^<]*)</Description>", largest).group(1) +
                              "x"), XML, 400),
                ("restore, serial port", "PUT", "/qx4100/backup",
                 json.dumps(dict(backup, config=dict(backup["config"], serialPort=longer))),
                 JSON, 400),
                ("restore, document", "PUT", "/qx4100/backup",
                 json.dumps(dict(backup, xml=backup["xml"].replace("<Description>",
                                                                   "<Description>x", 1))),
                 JSON, 400),
                ("restore above the body cap", "PUT", "/qx4100/backup",
                 backups[".txt"] + b" " * (4 << 20), {"Content-Type": "text/plain"}, 413),
            ]
            for what, method, path, body, headers, status in refused:
                check_reply(web.call(method, path, body, headers, timeout=15), status, what)
                check_state(at_backup, what)


def brightness_limits(ctx):
    """Limits outside the rule (a number from 0 to 100, the minimum not above the maximum)
    through every entry: 400, both files and both records unchanged."""
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        before = state()
        record = settings_json()
        backup = json.loads(check_reply(web.call("GET", "/qx4100/backup.json"), 200, "GET").body)
        text = document()
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        port = "serialPort=%s&enabled=on&" % ctx.sims.serial_port
        rows = [
            ("form 90/10", "POST", "/qx4100/config", port + "min=90&max=10", form),
            ("form abc", "POST", "/qx4100/config", port + "min=abc&max=90", form),
            ("form 150", "POST", "/qx4100/config", port + "min=150&max=150", form),
            ("settings PUT 90/10", "PUT", "/qx4100/config",
             json.dumps(dict(record, minBrightness=90, maxBrightness=10)), JSON),
            ("settings PUT 150", "PUT", "/qx4100/config",
             json.dumps(dict(record, minBrightness=150, maxBrightness=150)), JSON),
            ("restore, settings 90/10", "PUT", "/qx4100/backup",
             json.dumps(dict(backup, config=dict(backup["config"], minBrightness=90,
                                                 maxBrightness=10))), JSON),
            ("restore, document MinLevel 150", "PUT", "/qx4100/backup",
             json.dumps(dict(backup, xml=with_levels(backup["xml"], "150.0", "150.0"))), JSON),
            ("configuration PUT MinLevel 150", "PUT", SYSCTRL + "configuration",
             with_levels(text, "150.0", "150.0"), XML),
            ("configuration PUT MinLevel abc", "PUT", SYSCTRL + "configuration",
             with_levels(text, "abc", "90.0"), XML),
            ("configuration PUT 90/10", "PUT", SYSCTRL + "configuration",
             with_levels(text, "90.0", "10.0"), XML),
            ("dimming PUT MinLevel 150", "PUT", DIMMING,
             "<Dimming><MinLevel>150</MinLevel><MaxLevel>150</MaxLevel></Dimming>", XML),
            ("dimming PUT MinLevel abc", "PUT", DIMMING,
             "<Dimming><MinLevel>abc</MinLevel></Dimming>", XML),
            ("dimming PUT MinLevel above MaxLevel", "PUT", DIMMING,
             "<Dimming><MinLevel>95</MinLevel></Dimming>", XML),
            ("dimming PUT MaxLevel -1", "PUT", DIMMING,
             "<Dimming><MinLevel>0</MinLevel><MaxLevel>-1</MaxLevel></Dimming>", XML),
        ]
        for what, method, path, body, headers in rows:
            check_reply(web.call(method, path, body, headers), 400, what)
            check_state(before, what)
        run.wait_passes(1)
        check_state(before, "a pass after the refusals")
        # The edges of the rule pass through the dimming PUT and reach the settings.
        check_reply(web.call("PUT", DIMMING,
                             "<Dimming><MinLevel>0</MinLevel><MaxLevel>100</MaxLevel></Dimming>",
                             XML), 200, "dimming PUT 0/100")
        settings = web.settings()
        check((settings["min_brightness"], settings["max_brightness"]) == (0, 100),
              "settings %r" % settings)


def stored_files_load(ctx):
    """Files holding what the entries refuse now, as older versions stored it, load at start as
    they are: the document is served with the settings' limits and the status is made; the
    settings are neither refused nor rewritten, and their backup is refused until a settings PUT
    brings them within the rules."""
    fixture = h.ACCEPTED_XML.read_text()
    rows = [
        (("20.0", "150.0"), dict(min_brightness=90, max_brightness=10)),
        (("90.0", "10.0"), dict(max_brightness=4000000000)),
        (("abc", "-5.0"), dict(serial_port="p" * 300)),
    ]
    for (low, high), fields in rows:
        h.log("levels %s/%s, settings %s" % (low, high, ", ".join(sorted(fields))))
        record = dict(h.PART_DEFAULTS, enabled=True, serial_port=ctx.sims.serial_port,
                      uuid="0f6c2a5e-1d3b-4c8e-9a7f-2b4d6e8f0a1c")
        record.update(fields)
        h.reset_state()
        h.SETTINGS.write_bytes(wire.encode(record, wire.CONFIG))
        h.CONFIG.write_text(with_levels(fixture, low, high))
        stored = h.SETTINGS.read_bytes()
        reachable = "serial_port" not in fields
        with web.Running(ctx, enabled=True, fresh=False, wait_controller=reachable) as run:
            text = document()
            check("<MinLevel>%d.0</MinLevel>" % record["min_brightness"] in text and
                  "<MaxLevel>%d.0</MaxLevel>" % record["max_brightness"] in text,
                  "the settings' limits are not served")
            web.wait_for(lambda: web.call("GET", SYSCTRL + "status").status == 200, 15,
                         "no status")
            check(run.svc.out.count(lambda l: "Failed to load config" in l) == 0,
                  "a file was not loaded")
            served = settings_json()
            check((served["serialPort"], served["minBrightness"], served["maxBrightness"]) ==
                  (record["serial_port"], record["min_brightness"], record["max_brightness"]),
                  "settings served as %r" % served)
            check(h.SETTINGS.read_bytes() == stored, "the settings file was rewritten")

            backup = check_reply(web.call("GET", "/qx4100/backup.json"), 200, "GET backup").body
            before = state()
            check_reply(web.call("PUT", "/qx4100/backup", backup, JSON), 400,
                        "restore of settings out of the rules")
            check_state(before, "the refused restore")
            check_reply(put_settings(dict(settings_json(), serialPort=ctx.sims.serial_port,
                                          minBrightness=15, maxBrightness=90)), 200,
                        "settings PUT within the rules")
            backup = check_reply(web.call("GET", "/qx4100/backup.json"), 200, "GET backup").body
            check_reply(web.call("PUT", "/qx4100/backup", backup, JSON), 200,
                        "restore once within the rules")


CASES = [
    ("largest_backups", largest_backups),
    ("brightness_limits", brightness_limits),
    ("stored_files_load", stored_files_load),
]

if __name__ == "__main__":
    h.main(CASES)
