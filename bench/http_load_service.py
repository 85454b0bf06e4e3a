"""The real service for bench_http_load, run inside scripts/sandbox --net (bench_http_load starts
it there): enabled settings and the configuration fixture, the web folder, the three simulators,
the binary on 127.0.0.1:85.

    http_load_service.py --binary PATH

Prints "ready PID" once the status document is served. At the end of its input it stops the
service with SIGTERM and prints "exit 0" when the service ended with 0 and no sanitizer report,
"failed: WHY" otherwise.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

import harness as h  # noqa: E402
import web  # noqa: E402

STATUS = "/orvanta/syscontrol/1.0/status"


def status_served():
    try:
        return web.call("GET", STATUS, timeout=2).status == 200
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=h.default_binary())
    args = parser.parse_args()
    if not h.os.environ.get("QX_SANDBOX_STATE"):
        print("failed: run inside scripts/sandbox --net", flush=True)
        return 77
    sims = h.Simulators()
    try:
        # Nobody reads the controller's request lines over a long run.
        sims.controller.control("quiet")
        with web.Running(h.Context(args.binary, sims, False), enabled=True) as run:
            # The first pass stores the status document.
            h.check(h.wait_until(status_served, 30), "no status document within 30 s")
            print("ready %d" % run.svc.pid, flush=True)
            sys.stdin.read()
        print("exit 0", flush=True)
        return 0
    except Exception as e:  # a failed check or a broken fixture: tell the caller
        print("failed: %s" % str(e).replace("\n", " | ")[:2000], flush=True)
        return 1
    finally:
        sims.stop()


if __name__ == "__main__":
    sys.exit(main())
