#!/usr/bin/env python3
"""Kills the real binary with SIGKILL at random moments of its start-up and of its final saves,
and checks after every kill that the next start finds its files whole.

    tests/e2e/kill9.py [--kills N] [--binary PATH] [--seed S]

After each kill: the settings decode with the first run's uuid, config.xml parses, the service
definition is whole or absent; once the next start is up, no temporary file is left. Ends with
one summary line and exit code 0 only when every count is 0 (77 when it cannot run here). Leftover
temporaries are counted once per file.
"""

import argparse
import os
import random
import signal
import sys
import time
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness as h  # noqa: E402
import wire  # noqa: E402


class Counts:
    def __init__(self):
        self.kills = 0
        self.corrupt = 0
        self.changed_uuid = 0
        self.temporaries = set()
        self.tolerated = set()
        self.failed_starts = 0

    def summary(self):
        return ("kills: %d, corrupt files: %d, changed uuids: %d, leftover temporaries: %d, "
                "failed starts: %d%s" % (self.kills, self.corrupt, self.changed_uuid,
                                         len(self.temporaries), self.failed_starts,
                                         ", tolerated temporaries: %d" % len(self.tolerated)
                                         if self.tolerated else ""))

    def bad(self):
        return self.corrupt + self.changed_uuid + len(self.temporaries) + self.failed_starts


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


def main():
    h.enter_sandbox()
    parser = argparse.ArgumentParser()
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--binary", default=h.default_binary())
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--tolerate", action="append", default=[], metavar="FILE",
                        help="report leftover temporaries of this file name without failing")
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    h.log("seed %d" % seed)

    counts = Counts()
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
        for left in h.temporaries():
            tolerated = any(Path(left).name.startswith("." + name + ".") for name in args.tolerate)
            seen = counts.tolerated if tolerated else counts.temporaries
            if left not in seen:
                seen.add(left)
                h.log("after %s, a temporary is left: %s" % (note, left))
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
