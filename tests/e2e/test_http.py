#!/usr/bin/env python3
"""The HTTP interface of the real qx4100 binary, in the sandbox with the three simulators: the
settings in their three forms, the system-control API, the operator pages, and the same requests
through the platform's front end.

    tests/e2e/test_http.py [--binary PATH] [--echo] [CASE...]

Exits 0 when every case passed, 1 otherwise, 77 when it cannot run here (not root, no namespaces).
"""

import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
import wire  # noqa: E402
from harness import check  # noqa: E402
from web import check_reply  # noqa: E402

SYSCTRL = "/orvanta/syscontrol/1.0/"
FORM_TYPE = "application/x-www-form-urlencoded"
NS = {"c": "http://www.orvanta.com/2011/videoprocessor"}
FIXTURES = h.REPO / "tests" / "fixtures" / "config"
STAMP = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
# Commands the observers and the worker send for the configuration and the pages; the content
# engine's page traffic and the pass queries are not among them.
APPLIED = ("!sb", "!tp", "!zb", "!tl")
# A configuration change reaches the controller at the start of the next pass.
ONE_PASS = web.PASS_SECONDS + 3
SIX_PATHS = ("/qx4100/licensing", "/qx4100/config", "/qx4100/assets/stylesheet.css",
             "/qx4100/backup", "/qx4100/reboot", "/qx4100/test")


class Endpoint:
    """Where the requests go: the service itself, or the front end with Basic credentials."""

    def __init__(self, port=h.PORT, user=None, password=None):
        self.port = port
        self.auth = None
        if user is not None:
            token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            self.auth = "Basic " + token

    def call(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if self.auth:
            headers["Authorization"] = self.auth
        return web.call(method, path, body, headers, port=self.port)

    def form(self, path, fields):
        return self.call("POST", path, urllib.parse.urlencode(fields),
                         {"Content-Type": FORM_TYPE})

    def configuration(self):
        reply = check_reply(self.call("GET", SYSCTRL + "configuration"), 200, "GET configuration")
        check(reply.header("Content-Type") == "text/xml", "configuration type %r" % reply)
        return reply.text()

    def put_configuration(self, text, tag=None):
        headers = {"Content-Type": "text/xml"}
        if tag is not None:
            headers["If-Match"] = tag
        return self.call("PUT", SYSCTRL + "configuration", text, headers)


DIRECT = Endpoint()


def entity_tag(text):
    """What a client computes from the body of GET "configuration": Base64 of its MD5 digest."""
    data = text.encode("utf-8") if isinstance(text, str) else text
    return base64.b64encode(hashlib.md5(data).digest()).decode()


def with_element(text, name, value):
    """The document text with the one element `name` holding `value`."""
    changed, count = re.subn(r"<%s>[^<]*</%s>" % (name, name),
                             "<%s>%s</%s>" % (name, value, name), text)
    check(count == 1, "%d elements %s in the document" % (count, name))
    return changed


def with_test_pattern(text, enabled, pattern):
    changed, count = re.subn(
        r"<TestPatterns>\s*<Enabled>[^<]*</Enabled>\s*<Pattern>[^<]*</Pattern>",
        "<TestPatterns>\n        <Enabled>%s</Enabled>\n        <Pattern>%s</Pattern>" %
        ("true" if enabled else "false", pattern), text, count=1)
    check(count == 1, "no test patterns in the document")
    return changed


def value_of(text, path):
    node = ET.fromstring(text.encode("utf-8")).find(path, NS)
    check(node is not None, "no %s in the document" % path)
    return node.text or ""


def dimming(text, name):
    return float(value_of(text, "c:Outputs/c:Output/c:Dimming/c:" + name))


def test_pattern(text):
    return (value_of(text, "c:Inputs/c:Input/c:TestPatterns/c:Enabled"),
            value_of(text, "c:Inputs/c:Input/c:TestPatterns/c:Pattern"))


def mark(ctx):
    return len(ctx.sims.requests())


def applied_since(ctx, start):
    return [r for r in ctx.sims.requests()[start:] if r.startswith(APPLIED)]


def wait_commands(ctx, start, commands, timeout=ONE_PASS):
    """Until the controller got each of the commands (in any order) after `start`."""
    ok = h.wait_until(lambda: all(c in applied_since(ctx, start) for c in commands), timeout)
    check(ok, "the controller got %r, not all of %r" % (applied_since(ctx, start), commands))


def state_files():
    return h.SETTINGS.read_bytes(), h.CONFIG.read_bytes() if h.CONFIG.exists() else None


def near_now(stamp, seconds):
    when = datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=timezone.utc)
    return abs((datetime.now(timezone.utc) - when).total_seconds()) <= seconds


# --- scenarios written against an endpoint, so the front end can run them again -------------

def settings_forms(ep):
    """The settings in each form under one ETag; the wire form is the file's record; a matching
    If-None-Match, bare, quoted or weak, answers 304 with the tag."""
    record = web.settings()
    forms = [("text/html", "/qx4100/config", {}),
             ("application/x-protobuf", "/qx4100/config", {"Accept": "application/x-protobuf"}),
             ("application/json", "/qx4100/config", {"Accept": "application/json"}),
             ("text/plain", "/qx4100/config", {"Accept": "text/plain"}),
             ("application/x-protobuf", "/qx4100/config.bin", {}),
             ("application/json", "/qx4100/config.json", {}),
             ("text/plain", "/qx4100/config.txt", {})]
    tags = set()
    for media, path, headers in forms:
        reply = check_reply(ep.call("GET", path, headers=headers), 200,
                            "GET %s %r" % (path, headers))
        check((reply.header("Content-Type") or "").startswith(media),
              "%s %r answered %r" % (path, headers, reply.header("Content-Type")))
        tags.add(reply.header("ETag"))
        if media == "application/x-protobuf":
            check(wire.config(wire.decode(reply.body, wire.CONFIG)) == record,
                  "wire form %r, file %r" % (reply.body, record))
        elif media == "application/json":
            data = json.loads(reply.text())
            check(data.get("uuid") == record["uuid"] and
                  data.get("serialPort", "") == record["serial_port"], "JSON form %r" % data)
        elif media == "text/plain":
            check('uuid: "%s"' % record["uuid"] in reply.text(), "text form %r" % reply.text())
    check(len(tags) == 1 and None not in tags, "entity tags %r" % tags)
    tag = tags.pop()
    for value in (tag, '"%s"' % tag, 'W/"%s"' % tag, '"other", "%s"' % tag):
        for path, headers in (("/qx4100/config.json", {}),
                              ("/qx4100/config", {"Accept": "application/x-protobuf"})):
            reply = ep.call("GET", path, headers=dict(headers, **{"If-None-Match": value}))
            check(reply.status == 304 and reply.header("ETag") == tag and reply.body == b"",
                  "If-None-Match %r on %s: %r" % (value, path, reply))
    reply = ep.call("GET", "/qx4100/config.json", headers={"If-None-Match": '"other"'})
    check_reply(reply, 200, "a tag that does not match")
    return tag


def configuration_put(ctx, ep, manual, pattern, command, low, high):
    """A document PUT with If-Match computed from the GET body: stored, served, saved, its
    limits in the settings, and the observers' commands at the controller within one pass.
    Returns the text before and the text stored."""
    before = ep.configuration()
    document = with_element(before, "ManualLevel", manual)
    document = with_element(document, "MinLevel", "%.1f" % low)
    document = with_element(document, "MaxLevel", "%.1f" % high)
    document = with_test_pattern(document, True, pattern)
    uuid = web.settings()["uuid"]
    start = mark(ctx)
    reply = ep.put_configuration(document, entity_tag(before))
    check_reply(reply, 200, "PUT with the tag of the GET body")
    check(ep.configuration() == document, "GET does not return the stored document")
    # The If-Match header was read, whatever the spelling of its name on the way.
    check_reply(ep.put_configuration(before, entity_tag(before)), 412, "PUT with the old tag")
    settings = web.settings()
    check((settings["min_brightness"], settings["max_brightness"]) == (low, high),
          "settings limits %r" % settings)
    check(settings["uuid"] == uuid, "the uuid changed")
    stamp = settings["xml_cfg_modified"]
    check(STAMP.match(stamp) and near_now(stamp, 5), "xml_cfg_modified %r" % stamp)
    web.wait_for(lambda: h.CONFIG.read_text() == document, 5, "config.xml does not hold the PUT")
    wait_commands(ctx, start, ["!sb%03d" % int(float(manual)), "!tp%d" % command])
    return before, document


def test_page(ctx, ep):
    """The test page's POST sets and clears input 0's pattern; the controller follows."""
    start = mark(ctx)
    reply = check_reply(ep.form("/qx4100/test", {"pattern": "all_on"}), 200, "test all_on")
    check("Test Successful" in reply.text(), "page %r" % reply)
    check(test_pattern(ep.configuration()) == ("true", "all_on"),
          "test pattern %r" % (test_pattern(ep.configuration()),))
    wait_commands(ctx, start, ["!tp1"])

    start = mark(ctx)
    reply = check_reply(ep.form("/qx4100/test", {}), 200, "test without a pattern")
    check("Test Successful" in reply.text(), "page %r" % reply)
    check(test_pattern(ep.configuration()) == ("false", "none"),
          "test pattern %r" % (test_pattern(ep.configuration()),))
    wait_commands(ctx, start, ["!tp0"])


# --- cases -------------------------------------------------------------------------------

def disabled_start_then_form(ctx):
    """A disabled start serves the six pages only and speaks to nobody; the settings form
    enables it, naming the simulator's terminal, and the next pass starts the link."""
    with web.Running(ctx, enabled=False) as run:
        start = mark(ctx)
        for path in SIX_PATHS:
            check_reply(web.call("GET", path), 200, "GET " + path)
        for resource in ("status", "configuration", "testpatternlist"):
            check_reply(web.call("GET", SYSCTRL + resource), 404, "disabled " + resource)
        time.sleep(1)
        check(ctx.sims.requests()[start:] == [],
              "the controller was spoken to: %r" % ctx.sims.requests()[start:])
        uuid = web.settings()["uuid"]

        fields = {"enabled": "on", "serialPort": ctx.sims.pty, "baud": "115200",
                  "timeout": "500", "retries": "1", "min": "10", "max": "80", "color": "Amber",
                  "flash": "on"}
        posted = time.monotonic()
        reply = check_reply(web.form("/qx4100/config", fields), 200, "settings form")
        check("Saved Successfully" in reply.text(), "page %r" % reply)
        settings = web.settings()
        expected = dict(settings, enabled=True, serial_port=ctx.sims.pty,
                        timeout_milliseconds=500, retries=1, min_brightness=10,
                        max_brightness=80, monochrome_color=wire.COLORS["Amber"],
                        allow_flashing=True, allow_scrolling=False, baud_rate=115200, uuid=uuid)
        check(settings == expected, "settings %r" % settings)

        # A disabled pass sleeps 5 s; the next one registers the route, then starts the link.
        web.wait_for(lambda: h.http_status(SYSCTRL + "configuration") == 200, 5 + 3,
                     "the system-control route does not answer after enabling")
        # The link settles before the first status refresh: the cache holds none yet.
        check_reply(web.call("GET", SYSCTRL + "status"), 404, "status before the first refresh")
        web.wait_for(lambda: "!?v" in ctx.sims.requests()[start:], 5,
                     "the controller never saw the version query")
        check(time.monotonic() - posted < 5 + 3 + 3, "the link started late")
        check(run.wait_log(web.VERSION_LINE, 5), "no controller version logged")
        # The same pass applies the configuration (manual 45.9, no test pattern).
        wait_commands(ctx, start, ["!sb045", "!tp0"], 5)
        text = DIRECT.configuration()
        check((dimming(text, "MinLevel"), dimming(text, "MaxLevel")) == (10.0, 80.0),
              "the document's limits are not the posted settings")
        run.wait_passes(1)
        check_reply(web.call("GET", SYSCTRL + "status"), 200, "status after a pass")


def configuration_api(ctx):
    """Settings forms, configuration PUT, stale and concurrent If-Match, dimming, status."""
    with web.Running(ctx, enabled=True) as run:
        settings_forms(DIRECT)
        before, stored = configuration_put(ctx, DIRECT, "62.5", "even_columns", 4, 25, 80)

        # A stale tag, and the current one in its weak form: 412, nothing changes.
        files = state_files()
        start = mark(ctx)
        changed = with_element(stored, "ManualLevel", "12.0")
        for tag in (entity_tag(before), 'W/"%s"' % entity_tag(stored), entity_tag(stored) + "x"):
            check_reply(DIRECT.put_configuration(changed, tag), 412, "If-Match %r" % tag)
        check(DIRECT.configuration() == stored, "a refused PUT changed the document")
        run.wait_passes(1)
        check(state_files() == files, "a refused PUT changed a file")
        check(applied_since(ctx, start) == [], "commands after a refused PUT: %r" %
              applied_since(ctx, start))

        # Eight writers holding one tag: exactly one stores.
        tag = entity_tag(stored)
        documents = [with_element(stored, "ManualLevel", "%d.0" % (30 + i)) for i in range(8)]
        statuses = [None] * 8
        gate = threading.Barrier(8)

        def writer(i):
            gate.wait()
            statuses[i] = DIRECT.put_configuration(documents[i], tag).status

        threads = [threading.Thread(target=writer, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(15)
        check(sorted(statuses) == [200] + [412] * 7, "concurrent PUTs answered %r" % statuses)
        winner = documents[statuses.index(200)]
        check(DIRECT.configuration() == winner, "the stored document is not the one accepted")
        web.wait_for(lambda: h.CONFIG.read_text() == winner, 5, "config.xml is not the winner")

        # Dimming: only MinLevel changes.
        start = mark(ctx)
        reply = DIRECT.call("PUT", SYSCTRL + "configuration/output/0/dimming",
                            "<Dimming><MinLevel>30.0</MinLevel></Dimming>",
                            {"Content-Type": "text/xml"})
        check_reply(reply, 200, "dimming PUT")
        check(web.settings()["min_brightness"] == 30, "min_brightness %r" % web.settings())
        text = DIRECT.configuration()
        check(dimming(text, "MinLevel") == 30.0, "MinLevel %r" % dimming(text, "MinLevel"))
        for name in ("Mode", "MaxLevel", "ManualLevel"):
            check(value_of(text, "c:Outputs/c:Output/c:Dimming/c:" + name) ==
                  value_of(winner, "c:Outputs/c:Output/c:Dimming/c:" + name),
                  "dimming PUT changed " + name)
        wait_commands(ctx, start, ["!sb%03d" % (30 + statuses.index(200))])

        status_document(ctx, run)


def refused_bodies(stored):
    """(what, body, status) of documents the service must refuse, made from the stored text."""
    secret = h.CONFIG.parent / "secret.txt"
    secret.write_text("SECRET-IN-THE-NAMESPACE")
    head, rest = stored.split("?>", 1)
    external = (head + "?>\n<!DOCTYPE Config [<!ENTITY leak SYSTEM \"file://%s\">]>" % secret +
                with_element(rest, "Description", "&leak;"))
    laughs = "".join('<!ENTITY l%d "%s">' % (i, "&l%d;" % (i - 1) * 10) for i in range(1, 10))
    nested = (head + '?>\n<!DOCTYPE Config [<!ENTITY l0 "lol">%s]>' % laughs +
              with_element(rest, "Description", "&l9;"))
    big = stored.replace("<Description>", "<Description>" + "x" * (2 << 20), 1)
    return [
        ("not well-formed", stored[: len(stored) // 2], 400),
        ("output 0 Quessar6Type", (FIXTURES / "wrong_output.xml").read_text(), 400),
        ("second display interface of another kind",
         (FIXTURES / "wrong_interface.xml").read_text(), 400),
        ("no outputs", (FIXTURES / "no_outputs.xml").read_text(), 400),
        ("external entity", external, 400),
        ("nested entities", nested, 400),
        ("2 MiB", big, 413),
    ]


def refuse_each(ep, stored):
    """Each refused body, without and with the current tag: its status within 1 s."""
    for what, body, status in refused_bodies(stored):
        for tag in (None, entity_tag(stored)):
            reply, took = web.elapsed(ep.put_configuration, body, tag)
            check(reply.status == status, "%s: %r, expected %d" % (what, reply, status))
            check(took < 1.0, "%s took %.2f s" % (what, took))
            check(b"SECRET" not in reply.body, "%s: the entity was expanded" % what)


def refused_documents(ctx):
    """Bodies the service must refuse: each at once with 400 or 413, nothing stored, nothing
    sent, memory back where it was."""
    # AddressSanitizer keeps freed memory in quarantine, which would read as growth here; its
    # leak check at the end still runs.
    asan = os.environ.get("ASAN_OPTIONS")
    os.environ["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
    try:
        refuse_each_document(ctx)
    finally:
        if asan is None:
            del os.environ["ASAN_OPTIONS"]
        else:
            os.environ["ASAN_OPTIONS"] = asan


def refuse_each_document(ctx):
    with web.Running(ctx, enabled=True) as run:
        run.wait_passes(1)
        stored = DIRECT.configuration()
        files = state_files()
        start = mark(ctx)

        # The allocator's caches fill over the first rounds; a leak shows in every round.
        for _ in range(3):
            refuse_each(DIRECT, stored)
        resident = web.resident_kib(run.svc.pid)
        refuse_each(DIRECT, stored)
        grown = web.resident_kib(run.svc.pid) - resident
        h.log("resident memory %d KiB, %+d KiB over a round of refusals" % (resident, grown))
        check(grown < 1024, "resident memory grew by %d KiB" % grown)
        check(DIRECT.configuration() == stored, "a refused document was stored")
        run.wait_passes(1)
        check(state_files() == files, "a refused document changed a file")
        check(applied_since(ctx, start) == [], "commands after refused documents: %r" %
              applied_since(ctx, start))


def status_document(ctx, run):
    """The status document after the passes of a case that stored a document, and the
    controller's temperature flag in it."""
    reply = check_reply(DIRECT.call("GET", SYSCTRL + "status"), 200, "status")
    check(reply.header("Content-Type") == "text/xml", "status type %r" % reply.headers)
    root = ET.fromstring(reply.body)
    field = lambda name: root.findtext("c:" + name, None, NS)  # noqa: E731
    stamp = field("TimeOfDay") or ""
    check(STAMP.match(stamp) and near_now(stamp, 2), "TimeOfDay %r" % stamp)
    check((field("Uptime") or "").startswith("P0DT"), "Uptime %r" % field("Uptime"))
    settings = web.settings()
    check(field("GUID") == settings["uuid"], "GUID %r" % field("GUID"))
    check(settings["xml_cfg_modified"] and
          field("ConfigurationTimestamp") == settings["xml_cfg_modified"],
          "ConfigurationTimestamp %r" % field("ConfigurationTimestamp"))
    for name in ("TotalSystemMemoryKB", "FreeSystemMemoryKB", "TotalSystemStorageKB",
                 "FreeSystemStorageKB"):
        check(field(name) == "100000", "%s %r" % (name, field(name)))

    def errors():
        status = ET.fromstring(DIRECT.call("GET", SYSCTRL + "status").body)
        output = status.find("c:Outputs/c:Output", NS)
        interfaces = output.findall("c:DisplayInterfaces/c:DisplayInterface", NS)
        check(len(interfaces) == 3, "display interfaces %d" % len(interfaces))
        return ([output.findtext("c:ErrorStatus", None, NS)] +
                [di.findtext("c:ErrorStatus", None, NS) for di in interfaces])

    logged = run.log_mark()
    ctx.sims.controller.control("set flags 20")
    try:
        h.wait_until(lambda: errors() == ["true"] * 4, 2 * ONE_PASS)
        check(errors() == ["true"] * 4, "ErrorStatus with flags 0x20: %r" % errors())
        line = run.wait_log("Temperature Error", 1, logged)
        # The logger drops the text's trailing blank.
        check(line and line.startswith("[E|") and line.endswith("] Temperature Error"),
              "temperature error logged as %r" % line)
    finally:
        ctx.sims.controller.control("set flags 0")
    h.wait_until(lambda: errors() == ["false"] * 4, 2 * ONE_PASS)
    check(errors() == ["false"] * 4, "ErrorStatus with flags 0: %r" % errors())


def failure_counts():
    status = ET.fromstring(DIRECT.call("GET", SYSCTRL + "status").body)
    return [di.findtext("c:PixelFailureCount", None, NS) for di in
            status.findall("c:Outputs/c:Output/c:DisplayInterfaces/c:DisplayInterface", NS)]


def test_page_and_pixel_test(ctx):
    """The test page's patterns; then the pixel-test pattern: one test command, the 15-second
    wait, and the first display interface reports the controller's count."""
    with web.Running(ctx, enabled=True) as run:
        ctx.sims.controller.control("set ledfail 37")
        test_page(ctx, DIRECT)

        logged = run.log_mark()
        start = mark(ctx)
        reply = check_reply(DIRECT.form("/qx4100/test", {"pattern": "qs6_st-pixeltest_lod"}),
                            200, "pixel test")
        check("Test Successful" in reply.text(), "page %r" % reply)
        check(run.wait_log("start pixel test", ONE_PASS, logged), "no 'start pixel test'")
        check(run.wait_log("pixel test complete", 15 + ONE_PASS + 2, logged),
              "no 'pixel test complete'")
        check(applied_since(ctx, start).count("!tl") == 1, "pixel-test commands %r" %
              applied_since(ctx, start))
        # The refresh logs before it stores the status document.
        web.wait_for(lambda: failure_counts() == ["37", "0", "0"], 2,
                     "pixel failure counts %r" % failure_counts())
        run.wait_passes(1)
        check(run.svc.out.count(lambda l: "pixel test complete" in l) == 1,
              "'pixel test complete' logged more than once")
        check(applied_since(ctx, start).count("!tl") == 1, "a second pixel test")


def reboot(ctx):
    """The reboot page and the API each give one reboot on the next pass; two requests before a
    pass give one; one during the reboot gives another; a misspelt resource gives none."""
    with web.Running(ctx, enabled=True) as run:
        restarted = "service restarted the zun controller"
        page = ("page", lambda: web.form("/qx4100/reboot", {}))
        api = ("API", lambda: web.call("POST", SYSCTRL + "reboot"))
        # A second reboot of one round would come in the next pass, inside the next round. Each
        # round after the first starts just after a pass's reboot step, so that the two requests
        # of the last one land before the next.
        for sends in ([page], [api], [page, api]):
            what = " and ".join(name for name, _ in sends)
            start = mark(ctx)
            logged = run.log_mark()
            for name, send in sends:
                reply = check_reply(send(), 200, name)
                check(name == "API" or "Reboot Successful" in reply.text(), "page %r" % reply)
            check(run.wait_log(restarted, ONE_PASS, logged), "%s: no %r" % (what, restarted))
            # The simulator's record of the command can trail the service's log line.
            h.wait_until(lambda: "!zb" in applied_since(ctx, start), 2)
            check(applied_since(ctx, start).count("!zb") == 1,
                  "%s: reboots %r" % (what, applied_since(ctx, start)))

        run.wait_passes(1)
        check(applied_since(ctx, start).count("!zb") == 1,
              "two requests before a pass: reboots %r" % applied_since(ctx, start))

        # A request while the reboot command is on the line (its answer held back) is carried
        # out on the next pass.
        ctx.sims.controller.control("late 1500 1 !zb")
        start = mark(ctx)
        logged = run.log_mark()
        check_reply(page[1](), 200, "page")
        web.wait_for(lambda: "!zb" in applied_since(ctx, start), ONE_PASS, "no reboot command")
        check_reply(api[1](), 200, "API during the reboot")
        h.wait_until(lambda: applied_since(ctx, start).count("!zb") == 2, ONE_PASS + 2)
        check(applied_since(ctx, start).count("!zb") == 2,
              "the request made during the reboot was lost: %r" % applied_since(ctx, start))
        web.wait_for(lambda: len([l for l in run.svc.out.lines[logged:] if restarted in l]) == 2,
                     2, "%r not logged for both reboots" % restarted)

        check_reply(web.call("POST", SYSCTRL + "Reboot"), 404, "POST Reboot")
        run.wait_passes(2)
        check(applied_since(ctx, start).count("!zb") == 2,
              "reboots after 'Reboot': %r" % applied_since(ctx, start))
        check(run.svc.out.count(lambda l: restarted in l) == 5, "%r not logged once a reboot" %
              restarted)


def front_end(ctx):
    """Settings, configuration, test page and refused documents again through the platform's
    front end: Basic credentials, lower-case header names; without credentials 401 and nothing
    forwarded."""
    with web.Running(ctx, enabled=True) as run:
        proxy = subprocess.Popen(
            [sys.executable, str(h.SIM / "front_end.py"), "--definition",
             str(h.SERVICE_DEFINITION), "--user", "operator", "--password", "e2e-test"],
            stdout=subprocess.PIPE, text=True, bufsize=1)
        try:
            port = int(proxy.stdout.readline().split()[1])
            events = h.Lines(proxy.stdout)
            through = Endpoint(port, "operator", "e2e-test")
            settings_forms(through)
            configuration_put(ctx, through, "71.0", "cycle", 3, 5, 95)
            test_page(ctx, through)
            check(events.count(lambda l: l.startswith("forward ")) > 0, "nothing forwarded")

            files = state_files()
            document = DIRECT.configuration()
            start = mark(ctx)
            refuse_each(through, document)

            def forwarded(tag):
                """Forwards so far, once the front end's line of a marker request was read."""
                check_reply(through.call("GET", "/qx4100/config.json?" + tag), 200, tag)
                check(events.wait_for(lambda l: l.startswith("forward ") and l.endswith(tag), 5),
                      "the marker request was not forwarded")
                return events.count(lambda l: l.startswith("forward "))

            before = forwarded("before")
            for who in (Endpoint(port), Endpoint(port, "operator", "wrong")):
                refused = [
                    who.call("GET", "/qx4100/config.json"),
                    who.put_configuration(with_element(document, "ManualLevel", "5.0"),
                                          entity_tag(document)),
                    who.form("/qx4100/test", {"pattern": "all_on"}),
                    who.call("POST", SYSCTRL + "reboot"),
                ]
                for reply in refused:
                    check(reply.status == 401 and
                          (reply.header("WWW-Authenticate") or "").startswith("Basic"),
                          "without credentials: %r" % reply)
            run.wait_passes(1)
            check(forwarded("after") == before + 1, "a request without credentials was forwarded")
            check(DIRECT.configuration() == document and state_files() == files,
                  "a refused request changed the state")
            check(applied_since(ctx, start) == [], "commands after refused requests: %r" %
                  applied_since(ctx, start))
        finally:
            proxy.terminate()
            proxy.wait(5)


def text_survives_restart(ctx):
    """Markup characters in a pattern name survive the save and the next start's load."""
    text = "AT&T <b>"
    with web.Running(ctx, enabled=True, wait_controller=False):
        reply = check_reply(DIRECT.form("/qx4100/test", {"pattern": text}), 200, "test pattern")
        check("Test Successful" in reply.text(), "page %r" % reply)
        check(test_pattern(DIRECT.configuration()) == ("true", text), "pattern before restart")
        web.wait_for(lambda: test_pattern(h.CONFIG.read_text()) == ("true", text), 5,
                     "config.xml does not hold the pattern")
        settings = web.settings()
        document = DIRECT.configuration()
    # The with block's end sent SIGTERM and checked exit code 0.
    with web.Running(ctx, enabled=True, wait_controller=False, fresh=False) as again:
        check(not again.wait_log("Failed to load config from disk", 0.5),
              "the saved configuration did not load")
        check(DIRECT.configuration() == document, "the document changed over the restart")
        check(web.settings() == settings, "the settings changed over the restart")


def stored_settings(what):
    """The settings file, read strictly: a field the schema lacks is a failure."""
    try:
        return web.settings()
    except ValueError as error:
        check(False, "%s: the settings file %s" % (what, error))
        return None


def unknown_settings_fields(ctx):
    """A field the schema lacks (4 = 5) is dropped on the way in, from a PUT and from a restore:
    the file holds none, and each form that GET gives, PUT back, reads back the same."""
    forms = (("/qx4100/config.bin", "application/x-protobuf"),
             ("/qx4100/config.json", "application/json"),
             ("/qx4100/config.txt", "text/plain"))
    unknown = b"\x20\x05"
    with web.Running(ctx, enabled=False):
        record = check_reply(web.call("GET", "/qx4100/config.bin"), 200, "GET config.bin").body
        check_reply(web.call("PUT", "/qx4100/config", record + unknown,
                             {"Content-Type": "application/x-protobuf"}), 200, "PUT with field 4")
        stored_settings("after the PUT")
        for path, media in forms:
            first = check_reply(web.call("GET", path), 200, "GET " + path).body
            check_reply(web.call("PUT", "/qx4100/config", first, {"Content-Type": media}), 200,
                        "PUT back " + path)
            again = check_reply(web.call("GET", path), 200, "GET " + path).body
            check(again == first, "%s is no fixed point: %r, then %r" % (path, first, again))
            stored_settings("after the PUT of " + path)

        # A second settings field of a backup merges into the first, field 4 with it.
        backup = check_reply(web.call("GET", "/qx4100/backup.bin"), 200, "GET backup.bin").body
        check_reply(web.call("PUT", "/qx4100/backup", backup + b"\x0a\x02" + unknown,
                             {"Content-Type": "application/x-protobuf"}), 200,
                    "restore with field 4")
        stored_settings("after the restore")
        text = check_reply(web.call("GET", "/qx4100/backup.txt"), 200, "GET backup.txt").body
        check_reply(web.call("PUT", "/qx4100/backup", text, {"Content-Type": "text/plain"}), 200,
                    "restore of the text backup")


def set_limits(low, high):
    """Changes only the settings' brightness limits, by a PUT of the JSON form."""
    record = json.loads(check_reply(DIRECT.call("GET", "/qx4100/config.json"), 200,
                                    "GET settings").text())
    record.update(minBrightness=low, maxBrightness=high)
    check_reply(DIRECT.call("PUT", "/qx4100/config", json.dumps(record),
                            {"Content-Type": "application/json"}), 200, "PUT settings")


def configuration_fixed_point(ctx):
    """A document without a computer name: what GET serves, PUT back, is served unchanged, and
    a change of the settings' limits alone changes only MinLevel and MaxLevel."""
    unnamed, count = re.subn(r"\s*<ComputerName>[^<]*</ComputerName>", "",
                             h.ACCEPTED_XML.read_text())
    check(count == 1, "the fixture has %d computer names" % count)
    with web.Running(ctx, enabled=True, wait_controller=False):
        # Whole-number levels: the settings then equal the document's limits.
        check_reply(DIRECT.put_configuration(unnamed), 200, "PUT without a computer name")
        served = DIRECT.configuration()
        check(value_of(served, "c:ComputerName") == "kelQX4100-E2E-0001",
              "computer name %r" % value_of(served, "c:ComputerName"))
        for limits in ((20, 90), (25, 80), (20, 90)):
            set_limits(*limits)
            text = DIRECT.configuration()
            check(with_element(with_element(text, "MinLevel", "20.0"), "MaxLevel", "90.0") ==
                  served, "limits %r changed more than the levels:\n%s" % (limits, text))
            check_reply(DIRECT.put_configuration(text, entity_tag(text)), 200,
                        "PUT of what GET gave, limits %r" % (limits,))
            check(DIRECT.configuration() == text, "GET, PUT, GET is not a fixed point")


CASES = [
    ("disabled_start_then_form", disabled_start_then_form),
    ("configuration_api", configuration_api),
    ("refused_documents", refused_documents),
    ("test_page_and_pixel_test", test_page_and_pixel_test),
    ("reboot", reboot),
    ("front_end", front_end),
    ("text_survives_restart", text_survives_restart),
    ("unknown_settings_fields", unknown_settings_fields),
    ("configuration_fixed_point", configuration_fixed_point),
]


if __name__ == "__main__":
    h.main(CASES)
