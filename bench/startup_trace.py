#!/usr/bin/python3
"""One start of the program (and of the floor), as a timeline from the process start:

  window mapped, each picture the window shows (tests/e2e/frames.py), each TLS connection the
  chat server accepts (handshake done), each request it receives.

Needs root (mount namespace, port 443). Usage:

  bench/startup_trace.py [--exe build/dev/native/movra] [--floor build/dev/bench/movra_floor]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import frames  # noqa: E402
import harness  # noqa: E402
from chat_server import TLSServer  # noqa: E402

from startup_floor_bench import CHAT_KIND, CHAT_PAGE  # noqa: E402

handshakes = []
_finish = TLSServer.finish_request


def _traced_finish(self, request, client_address):
    # The handshake happens inside the original; record when it is done, at the first read.
    tls = self.owner._tls
    wrapped = tls.wrap_socket

    def wrap(sock, **kw):
        s = wrapped(sock, **kw)
        handshakes.append(harness.now())
        return s
    self.owner._tls = type("T", (), {"wrap_socket": staticmethod(wrap)})()
    try:
        _finish(self, request, client_address)
    finally:
        self.owner._tls = tls


def trace(display, server, exe, args, show=True):
    server.reset()
    del handshakes[:]
    with frames.FrameWatch(display.name) as watch:
        with harness.Movra(exe=exe, args=args, display=display, server=server) as app:
            watch.wait_for(CHAT_KIND, timeout=60)
            server.wait_for_report({"page": "chat"}, timeout=60)
            time.sleep(0.3)
            events = [(t, "frame: " + k) for t, k in watch.frames()]
            events += [(t, "TLS connection up") for t in handshakes]
            events += [(r.time, "%s %s" % (r.method, r.route)) for r in server.requests]
            for t, what in sorted(events) if show else []:
                print("  %7.0f ms  %s" % ((t - app.started_at) * 1000, what))


def main():
    build = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "dev")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", default=harness.MOVRA_EXE)
    parser.add_argument("--floor", default=os.path.join(build, "bench", "movra_floor"))
    opts = parser.parse_args()
    TLSServer.finish_request = _traced_finish
    with harness.Display() as display, harness.ChatServer() as server:
        server.set_page("/chat.html", CHAT_PAGE)
        trace(display, server, os.path.abspath(opts.exe), [], show=False)  # warms the file cache
        for name, exe, args in (("movra", opts.exe, []), ("floor", opts.floor, ["chat"])):
            print(name)
            trace(display, server, os.path.abspath(exe), args)


if __name__ == "__main__":
    main()
