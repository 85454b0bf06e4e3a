#!/usr/bin/env python3
"""Resident memory of the real service before and after a connection storm: idle connections
that hold the request threads, connections reset abruptly (SO_LINGER 0) half-way through a
request, then normal load. Measure a Release build (AddressSanitizer's allocator distorts it).

    bench/memory_storm.py [--binary build/release/src/qx4100] [--idle 225] [--resets 650]
                          [--load 10] [--env NAME=VALUE ...]

Runs itself inside scripts/sandbox --net with the three simulators; prints VmRSS (KiB) at start,
after the storm and after the load, and the difference from the start.
"""

import argparse
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import harness as h  # noqa: E402
import web  # noqa: E402


PATHS = ("/qx4100/config.json", "/orvanta/syscontrol/1.0/status",
         "/orvanta/syscontrol/1.0/configuration")


class Context:
    def __init__(self, binary, sims):
        self.binary = binary
        self.sims = sims
        self.echo = None

    def start(self, *words, **kwargs):
        return h.Service(self.binary, *words, **kwargs)


def idle_connections(count, hold):
    sockets = []
    for _ in range(count):
        try:
            sockets.append(socket.create_connection(("127.0.0.1", h.PORT), timeout=5))
        except OSError:
            pass
    time.sleep(hold)
    for s in sockets:
        s.close()
    return len(sockets)


def resets(count, workers=8):
    """Connections that send part of a request and are reset at once."""
    done = [0]
    lock = threading.Lock()

    def one_worker(share):
        for i in range(share):
            try:
                s = socket.create_connection(("127.0.0.1", h.PORT), timeout=5)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                if i % 2:
                    s.sendall(b"PUT /qx4100/config HTTP/1.1\r\nContent-Length: 500\r\n\r\n{")
                else:
                    s.sendall(b"GET /qx4100/conf")
                s.close()
                with lock:
                    done[0] += 1
            except OSError:
                pass

    threads = [threading.Thread(target=one_worker, args=(count // workers +
                                                         (1 if i < count % workers else 0),))
               for i in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return done[0]


def load(seconds, workers=3):
    """GETs of the settings, the status and the document from `workers` clients, or from wrk's
    eight connections per path when wrk is installed."""
    if shutil.which("wrk"):
        runs = [subprocess.Popen(["wrk", "-t1", "-c8", "-d%ds" % seconds, "--timeout", "5s",
                                  "http://127.0.0.1:%d%s" % (h.PORT, path)],
                                 stdout=subprocess.PIPE, text=True) for path in PATHS]
        total = 0
        for run in runs:
            out = run.communicate()[0]
            found = re.search(r"(\d+) requests in", out)
            total += int(found.group(1)) if found else 0
        return total
    stop = time.monotonic() + seconds
    counts = [0] * workers

    def one_worker(index):
        while time.monotonic() < stop:
            try:
                web.call("GET", PATHS[counts[index] % len(PATHS)], timeout=5)
                counts[index] += 1
            except OSError:
                pass

    threads = [threading.Thread(target=one_worker, args=(i,)) for i in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(counts)


def main():
    h.enter_sandbox()
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(h.REPO / "build" / "release" / "src" / "qx4100"))
    parser.add_argument("--idle", type=int, default=225)
    parser.add_argument("--resets", type=int, default=650)
    parser.add_argument("--load", type=float, default=10.0)
    parser.add_argument("--hold", type=float, default=4.0,
                        help="seconds the idle connections stay open")
    parser.add_argument("--env", action="append", default=[],
                        help="NAME=VALUE for the service's environment")
    args = parser.parse_args()
    for item in args.env:
        name, _, value = item.partition("=")
        os.environ[name] = value
    sims = h.Simulators()
    try:
        with web.Running(Context(args.binary, sims), enabled=True) as run:
            pid = run.svc.pid
            run.wait_passes(2)
            load(2.0)
            start = web.resident_kib(pid)
            idle = idle_connections(args.idle, hold=args.hold)
            reset = resets(args.resets)
            after_storm = web.resident_kib(pid)
            requests = load(args.load)
            time.sleep(2.0)
            end = web.resident_kib(pid)
            print("idle %d, resets %d, load %d requests in %.0f s" %
                  (idle, reset, requests, args.load))
            print("VmRSS KiB: start %d, after the storm %d, after the load %d (%+d)" %
                  (start, after_storm, end, end - start), flush=True)
    finally:
        sims.stop()


if __name__ == "__main__":
    main()
