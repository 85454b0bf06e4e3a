#!/usr/bin/env python3
"""Kills the real binary with SIGKILL at random moments of its start-up and of its final saves,
and checks after every kill that the next start finds its files whole.

    tests/e2e/kill9.py [--kills N] [--binary PATH] [--seed S] [--puts]

After each kill: the settings decode with the first run's uuid, config.xml parses, the service
definition is whole or absent; once the next start is up, no temporary file is left. Ends with
one summary line and exit code 0 only when every count is 0 (77 when it cannot run here). Leftover
temporaries are counted once per file.

With --puts the kills fall instead at random moments of a loop of settings and configuration PUTs
on the enabled service (with the controller simulator): after each, both files hold the last or
the one before the last accepted state of each (or the one whose answer the kill cut off), and
the next start serves what they hold.
"""

import argparse
import http.client
import json
import os
import random
import re
import signal
import sys
import threading
import time
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import web  # noqa: E402
import wire  # noqa: E402


class Counts:
    def __init__(self):
        self.kills = 0
        self.corrupt = 0
        self.changed_uuid = 0
        self.temporaries = set()
        self.tolerated = set()
        self.failed_starts = 0
        self.lost = 0

    def summary(self):
        return ("kills: %d, corrupt files: %d, changed uuids: %d, leftover temporaries: %d, "
                "failed starts: %d, lost states: %d%s" % (
                    self.kills, self.corrupt, self.changed_uuid, len(self.temporaries),
                    self.failed_starts, self.lost,
                    ", tolerated temporaries: %d" % len(self.tolerated) if self.tolerated else ""))

    def bad(self):
        return (self.corrupt + self.changed_uuid + len(self.temporaries) + self.failed_starts +
                self.lost)


def inspect(counts, uuid, note):
    """The files as a killed run left them."""
    try:
        record = wire.read_config(h.SETTINGS)
        if record["uuid"] != uuid:
            counts.changed_uuid += 1
            h.log("uuid changed after %s: %r" % (note, record["uuid"]))
    except (OSError, ValueError) as e:
        counts.corrupt += 1
        h.log("settings after %s: %s" % (note, e))
    if h.CONFIG.exists() or h.ACCEPTED_XML.exists():
        try:
            ET.parse(h.CONFIG)
        except (OSError, ET.ParseError) as e:
            counts.corrupt += 1
            h.log("config.xml after %s: %s" % (note, e))
    if h.SERVICE_DEFINITION.exists():
        try:
            definition = wire.read_service_definition(h.SERVICE_DEFINITION)
            if definition.get("name") != "qx4100" or len(definition.get("mapping", [])) != 2:
                raise ValueError("unexpected content %r" % definition)
        except ValueError as e:
            counts.corrupt += 1
            h.log("service definition after %s: %s" % (note, e))


def start(binary, daemon):
    """Starts the service; gives (pid, Service or None) once it answers, or None."""
    if daemon:
        code, _, _ = h.run(binary, "--init")
        if code != 0:
            return None
        return int(h.PID_FILE.read_text()), None
    svc = h.Service(binary)
    if not h.wait_http(20):
        svc.kill()
        return None
    return svc.pid, svc


def reap(svc, pid):
    if svc:
        svc.kill()
    else:
        h.wait_gone(pid, 10)


def check_temporaries(counts, note, tolerate=()):
    for left in h.temporaries():
        tolerated = any(Path(left).name.startswith("." + name + ".") for name in tolerate)
        seen = counts.tolerated if tolerated else counts.temporaries
        if left not in seen:
            seen.add(left)
            h.log("after %s, a temporary is left: %s" % (note, left))


CONFIGURATION = "/orvanta/syscontrol/1.0/configuration"
DESCRIPTION = re.compile(r"<Description>([^<]*)</Description>")
# A state's number is carried by the settings' time-out and the document's description.
TIMEOUT_BASE = 1000


def description_number(text):
    found = DESCRIPTION.search(text)
    if not found:
        raise ValueError("no Description")
    value = found.group(1)
    return int(value[6:]) if value.startswith("state ") else 0


class Puts:
    """The client: settings and configuration PUTs in turn, each with a new state number, until
    the service dies under it. Remembers every accepted number of each kind, and the one whose
    answer never came."""

    def __init__(self, record, text):
        self.record = record
        self.text = text
        self.number = 0
        self.accepted = {"settings": [0], "document": [0]}
        self.refused = []
        self.answered = {"settings": 0, "document": 0}
        self.in_flight = None

    def send(self, kind, number):
        if kind == "settings":
            record = dict(self.record, timeoutMilliseconds=TIMEOUT_BASE + number)
            return web.call("PUT", "/qx4100/config", json.dumps(record),
                            {"Content-Type": "application/json"})
        text = DESCRIPTION.sub("<Description>state %d</Description>" % number, self.text, 1)
        return web.call("PUT", CONFIGURATION, text, {"Content-Type": "text/xml"})

    def run(self):
        self.in_flight = None
        while True:
            for kind in ("settings", "document"):
                self.number += 1
                self.in_flight = (kind, self.number)
                try:
                    reply = self.send(kind, self.number)
                except (OSError, http.client.HTTPException):
                    return
                self.in_flight = None
                if reply.status == 200:
                    self.accepted[kind].append(self.number)
                    self.answered[kind] += 1
                else:
                    self.refused.append((kind, self.number, reply.status))

    def found(self, kind, state):
        """The state the files held after a kill, which the next start serves: the latest
        accepted one from here on (one whose answer the kill cut off, or one before the last)."""
        if state != self.accepted[kind][-1]:
            self.accepted[kind].append(state)

    def possible(self, kind):
        states = set(self.accepted[kind][-2:])
        if self.in_flight and self.in_flight[0] == kind:
            states.add(self.in_flight[1])
        return states


def start_enabled(binary):
    """The service answering both PUT routes; None when it does not start."""
    svc = h.Service(binary)
    up = h.wait_until(lambda: h.http_status() == 200 and h.http_status(CONFIGURATION) == 200, 20)
    if not up:
        svc.kill()
        return None
    return svc


def inspect_states(counts, puts, uuid, note):
    """The files as the kill left them: whole, and holding a state the client may expect."""
    try:
        record = wire.read_config(h.SETTINGS)
        if record["uuid"] != uuid:
            counts.changed_uuid += 1
            h.log("uuid changed after %s: %r" % (note, record["uuid"]))
        state = record["timeout_milliseconds"] - TIMEOUT_BASE
        if state not in puts.possible("settings"):
            counts.lost += 1
            h.log("after %s the settings hold state %d, expected one of %s" %
                  (note, state, sorted(puts.possible("settings"))))
        puts.found("settings", state)
    except (OSError, ValueError) as e:
        counts.corrupt += 1
        h.log("settings after %s: %s" % (note, e))
        record = None
    try:
        text = h.CONFIG.read_text()
        ET.fromstring(text)
        state = description_number(text)
        if state not in puts.possible("document"):
            counts.lost += 1
            h.log("after %s config.xml holds state %d, expected one of %s" %
                  (note, state, sorted(puts.possible("document"))))
        puts.found("document", state)
    except (OSError, ValueError, ET.ParseError) as e:
        counts.corrupt += 1
        h.log("config.xml after %s: %s" % (note, e))
        text = None
    return record, text


def check_served(counts, svc, record, text, note):
    """The next start serves what the files hold."""
    if record is not None:
        served = json.loads(web.call("GET", "/qx4100/config.json").body)
        if served.get("timeoutMilliseconds") != record["timeout_milliseconds"]:
            counts.lost += 1
            h.log("after %s the service serves time-out %r, the file holds %d" %
                  (note, served.get("timeoutMilliseconds"), record["timeout_milliseconds"]))
    if text is not None:
        served = description_number(web.call("GET", CONFIGURATION).text())
        if served != description_number(text):
            counts.lost += 1
            h.log("after %s the service serves state %d, config.xml holds %d" %
                  (note, served, description_number(text)))
    if svc.out.wait_for("Failed to load config from disk", 0):
        counts.corrupt += 1
        h.log("after %s: 'Failed to load config from disk'" % note)


def kill_during_puts(binary, kills, rng, counts):
    sims = h.Simulators()
    sims.controller.control("quiet")
    try:
        h.seed(enabled=True, serial_port=sims.serial_port, timeout_milliseconds=TIMEOUT_BASE)
        svc = start_enabled(binary)
        if not svc:
            h.log("the service does not start")
            counts.failed_starts += 1
            return
        record = json.loads(web.call("GET", "/qx4100/config.json").body)
        uuid = record["uuid"]
        text = web.call("GET", CONFIGURATION).text()
        puts = Puts(record, text)
        for i in range(kills):
            note = "kill %d during PUTs" % (i + 1)
            client = threading.Thread(target=puts.run)
            client.start()
            time.sleep(rng.uniform(0.0, 1.5))
            svc.kill()
            client.join(30)
            counts.kills += 1
            files = inspect_states(counts, puts, uuid, note)
            svc = start_enabled(binary)
            if not svc:
                counts.failed_starts += 1
                h.log("start after %s failed" % note)
                return
            check_served(counts, svc, *files, note)
            check_temporaries(counts, note)
        if puts.refused:
            counts.lost += len(puts.refused)
            h.log("refused PUTs: %r" % puts.refused[:5])
        h.log("%d settings and %d document PUTs answered 200" %
              (puts.answered["settings"], puts.answered["document"]))
        code = svc.stop()
        if code != 0:
            counts.failed_starts += 1
            h.log("the last run ended with %r" % code)
    finally:
        sims.stop()


def main():
    h.enter_sandbox()
    parser = argparse.ArgumentParser()
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--binary", default=h.default_binary())
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--tolerate", action="append", default=[], metavar="FILE",
                        help="report leftover temporaries of this file name without failing")
    parser.add_argument("--puts", action="store_true",
                        help="kill during settings and configuration PUTs instead")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    h.log("seed %d" % seed)

    counts = Counts()
    if args.puts:
        kill_during_puts(args.binary, args.kills, rng, counts)
        h.log(counts.summary())
        return 1 if counts.bad() else 0
    h.seed(enabled=False)
    # A first orderly run gives the device its uuid and shows how long start-up and the final
    # saves take, the windows the kills fall into.
    t0 = time.monotonic()
    first = start(args.binary, False)
    if not first:
        h.log("the service does not start")
        return 1
    startup_time = time.monotonic() - t0
    pid, svc = first
    t0 = time.monotonic()
    svc.stop()
    stop_time = time.monotonic() - t0
    uuid = wire.read_config(h.SETTINGS)["uuid"]
    h.log("start-up %.3f s, orderly end %.3f s" % (startup_time, stop_time))

    for i in range(args.kills):
        daemon = rng.random() < 0.25
        during_startup = rng.random() < 0.5
        note = "kill %d (%s, %s)" % (i + 1, "--init" if daemon else "foreground",
                                    "start-up" if during_startup else "final saves")
        if during_startup:
            # Without a service definition the start writes one: kill in the middle of that.
            if h.SERVICE_DEFINITION.exists():
                h.SERVICE_DEFINITION.unlink()
            if daemon:
                # The daemon forks away from its parent: kill every process of the binary.
                svc = h.Service(args.binary, "--init")
                time.sleep(rng.uniform(0, startup_time))
                for victim in h.pids_of(args.binary):
                    try:
                        os.kill(victim, signal.SIGKILL)
                    except OSError:
                        pass
                svc.kill()
                for victim in h.pids_of(args.binary):
                    h.wait_gone(victim, 10)
            else:
                svc = h.Service(args.binary)
                time.sleep(rng.uniform(0, startup_time))
                svc.kill()
        else:
            started = start(args.binary, daemon)
            if not started:
                counts.failed_starts += 1
                h.log("%s: the service did not start" % note)
                continue
            pid, svc = started
            os.kill(pid, signal.SIGTERM)
            time.sleep(rng.uniform(0, stop_time))
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
            reap(svc, pid)
        counts.kills += 1
        inspect(counts, uuid, note)

        # The next start cleans up after the kill; a stale process-id file is replaced.
        stale = h.PID_FILE.exists()
        started = start(args.binary, daemon)
        if not started:
            counts.failed_starts += 1
            h.log("start after %s failed" % note)
            continue
        pid, svc = started
        # The server answers before set-up writes the service definition: let that finish.
        h.wait_until(h.SERVICE_DEFINITION.exists, 5)
        if daemon and (not h.PID_FILE.exists() or int(h.PID_FILE.read_text()) != pid):
            counts.corrupt += 1
            h.log("after %s the process-id file was not replaced (stale: %s)" % (note, stale))
        check_temporaries(counts, note, args.tolerate)
        os.kill(pid, signal.SIGTERM)
        if svc:
            svc.wait(10)
        else:
            h.wait_gone(pid, 10)
        inspect(counts, uuid, "the orderly end after " + note)

    h.log(counts.summary())
    return 1 if counts.bad() else 0


if __name__ == "__main__":
    sys.exit(main())
