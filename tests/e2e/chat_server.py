"""The loopback HTTPS server that stands in for the chat server, and the pages that report to it.

ChatServer(host=CHAT_HOST, pages=None)           context manager; start() / stop()
    host may carry a port ("name:8443"); the default is MOVRA_CHAT_HOST or movra.orvane.com
    .origin                            "https://<host>"
    .ip                                its own 127.0.0.x
    .set_page(path, body, status=200, headers=None, content_type="text/html; charset=utf-8")
    .route(path, handler)              handler(Request) -> str | bytes | (status, headers, body)
      a body may also be an iterable of bytes, sent chunk by chunk as it yields them (its
      headers then give the Content-Length)
      pages match on the path with its query first, then without it; unknown paths get 404.
      Every answer carries Access-Control-Allow-Origin: * and Cache-Control: no-store;
      OPTIONS (CORS preflight) is answered for every path; POST /report is always taken.
    .hold(path) / .release(path)       hold back answers for a path until released
    .requests -> [Request]             every request so far: .method, .path, .route (the path
                                       without query), .headers (lower-case names), .body, .time,
                                       .json()
    .reports -> [dict]                 the JSON bodies POSTed to /report
    .handshakes -> [float]             when each TLS connection was up (handshake done)
    .wait_for_request(path, method="GET", timeout=TIMEOUT, after=0) -> Request
    .wait_for_report(match=None, timeout=TIMEOUT) -> dict
        match: None (any), a dict (all its items present in the report) or a callable
    .wait_for(predicate, timeout=TIMEOUT)  predicate(server) under the server's lock
    .reset()                           forget requests, reports and handshakes, release holds
    .hosts_file, .ca_bundle            the files bind-mounted into the program's namespace
    .certificate, .key                 the server's certificate and key (PEM files)

reporting_page(script, title="Movra chat", head="") -> HTML whose script can call
              report(obj) -> Promise (a POST of obj as JSON to /report on the same server)
CHAT_PAGE     a chat page that reports {"page": "chat", "href", "history", "cookie"} on load
TLSServer     the HTTP server class, which wraps each accepted connection in TLS itself
"""

import errno
import http.server
import json
import os
import random
import shutil
import ssl
import tempfile
import threading
import time
from dataclasses import dataclass, field

from common import TIMEOUT, now, run

CHAT_HOST = os.environ.get("MOVRA_CHAT_HOST", "movra.orvane.com")
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


@dataclass
class Request:
    method: str
    path: str
    headers: dict  # lower-case names
    body: bytes
    time: float = field(default_factory=now)

    @property
    def route(self):
        return self.path.split("?", 1)[0].split("#", 1)[0]

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def reporting_page(script, title="Movra chat", head=""):
    """An HTML page whose script (run at the end of the body) can call report(obj), which POSTs
    obj as JSON to /report on the page's own server and returns the fetch promise."""
    return ("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>%s"
            "</head><body><p>%s</p><script>\n"
            "const report = (body) =>\n"
            "  fetch('/report', {method: 'POST', body: JSON.stringify(body)});\n"
            "%s\n</script></body></html>\n" % (title, head, title, script))


CHAT_PAGE = reporting_page(
    "window.addEventListener('load', () => report({page: 'chat', href: location.href, "
    "history: history.length, cookie: document.cookie}));")


def _matches(report, match):
    if match is None:
        return True
    if callable(match):
        return match(report)
    return isinstance(report, dict) and all(k in report and report[k] == v
                                            for k, v in match.items())


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def _serve(self):
        self.server.owner._handle(self)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_OPTIONS = _serve


class TLSServer(http.server.ThreadingHTTPServer):
    """Serves each connection over TLS with its owner's (a ChatServer's) context; a connection
    whose handshake fails is dropped."""

    daemon_threads = True
    allow_reuse_address = False

    def finish_request(self, request, client_address):
        try:
            request = self.owner._tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        self.owner._connected()
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass


class ChatServer:
    """The loopback HTTPS server that stands in for the chat server, with its TLS set-up and the
    files that the program's mount namespace uses."""

    def __init__(self, host=None, pages=None):
        host = host or CHAT_HOST
        self.hostname, _, port = host.partition(":")
        self.port = int(port) if port else 443
        self.host = host
        self.origin = "https://" + host
        self._lock = threading.Condition()
        self._pages = {}
        self._holds = {}
        self._requests = []
        self._reports = []
        self._handshakes = []
        self._server = None
        self._thread = None
        self._dir = None
        self.ip = None
        for path, page in (pages or {}).items():
            self.route(path, page)

    # --- set-up

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="movra-e2e-server-")
        try:
            self._make_certificates()
            self._bind()
            self._write_hosts()
        except BaseException:
            self.stop()
            raise
        self._server.owner = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True,
                                        name="chat-server")
        self._thread.start()
        return self

    def stop(self):
        with self._lock:
            for gate in self._holds.values():
                gate.set()
            self._holds.clear()
        if self._server:
            if self._thread:
                self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _file(self, name):
        return os.path.join(self._dir, name)

    def _make_certificates(self):
        ca_key, ca_crt = self._file("ca.key"), self._file("ca.crt")
        key, csr, crt = self._file("server.key"), self._file("server.csr"), self._file("server.crt")
        ext = self._file("server.ext")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "2",
             "-subj", "/CN=Movra end-to-end test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + self.hostname])
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=DNS:%s\n" % self.hostname)
        run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
             "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", ext])
        bundle = b""
        if os.path.exists(SYSTEM_CA_BUNDLE):
            with open(SYSTEM_CA_BUNDLE, "rb") as f:
                bundle = f.read().rstrip(b"\n") + b"\n"
        with open(ca_crt, "rb") as f:
            bundle += f.read()
        self.ca_bundle = self._file("ca-bundle.crt")
        with open(self.ca_bundle, "wb") as f:
            f.write(bundle)
        self.ca_certificate = ca_crt
        self.certificate, self.key = crt, key
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(crt, key)

    def _bind(self):
        # A loopback address of this server's own, so that tests can run side by side.
        candidates = list(range(2, 255))
        random.SystemRandom().shuffle(candidates)
        for x in candidates[:64]:
            ip = "127.0.0.%d" % x
            try:
                self._server = TLSServer((ip, self.port), _Handler)
            except OSError as e:
                if e.errno in (errno.EADDRINUSE, errno.EADDRNOTAVAIL):
                    continue
                raise
            self.ip = ip
            return
        raise RuntimeError("no free loopback address for port %d" % self.port)

    def _write_hosts(self):
        self.hosts_file = self._file("hosts")
        with open(self.hosts_file, "w") as f:
            f.write("%s\t%s\n127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
                    % (self.ip, self.hostname))

    # --- content

    def route(self, path, handler):
        with self._lock:
            self._pages[path] = handler

    def set_page(self, path, body, status=200, headers=None,
                 content_type="text/html; charset=utf-8"):
        all_headers = {"Content-Type": content_type}
        all_headers.update(headers or {})
        self.route(path, (status, all_headers, body))

    def hold(self, path):
        """Holds back answers for path (requests are still recorded) until release(path)."""
        with self._lock:
            self._holds.setdefault(path, threading.Event())

    def release(self, path):
        with self._lock:
            gate = self._holds.pop(path, None)
        if gate:
            gate.set()

    def reset(self):
        with self._lock:
            self._requests.clear()
            self._reports.clear()
            self._handshakes.clear()
            holds, self._holds = self._holds, {}
        for gate in holds.values():
            gate.set()

    # --- observation

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def handshakes(self):
        """When each TLS connection was up (its handshake done), in harness.now() seconds."""
        with self._lock:
            return list(self._handshakes)

    @property
    def reports(self):
        with self._lock:
            return list(self._reports)

    def requests_for(self, path, method="GET"):
        return [r for r in self.requests
                if r.method == method and (r.route == path or r.path == path)]

    def wait_for(self, predicate, timeout=TIMEOUT, what=None):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate(self)
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out after %.1f s waiting for %s; requests: %s"
                                         % (timeout, what or "a condition",
                                            [(r.method, r.path) for r in self._requests]))
                self._lock.wait(left)

    def wait_for_request(self, path, method="GET", timeout=TIMEOUT, after=0.0):
        def found(server):
            for r in server._requests:
                if (r.method == method and (r.route == path or r.path == path)
                        and r.time >= after):
                    return r
            return None
        return self.wait_for(found, timeout, what="%s %s" % (method, path))

    def wait_for_report(self, match=None, timeout=TIMEOUT):
        def found(server):
            for report in server._reports:
                if _matches(report, match):
                    return report
            return None
        try:
            return self.wait_for(found, timeout, what="a report matching %r" % (match,))
        except AssertionError as e:
            raise AssertionError("%s; reports so far: %s" % (e, self.reports)) from None

    # --- serving

    def _connected(self):
        with self._lock:
            self._handshakes.append(now())

    def _handle(self, h):
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        request = Request(h.command, h.path, {k.lower(): v for k, v in h.headers.items()}, body)
        with self._lock:
            self._requests.append(request)
            if request.method == "POST" and request.route == "/report":
                try:
                    self._reports.append(request.json())
                except ValueError:
                    self._reports.append({"unparsable": body.decode("utf-8", "replace")})
            gate = self._holds.get(request.route) or self._holds.get(request.path)
            handler = self._pages.get(request.path, self._pages.get(request.route))
            self._lock.notify_all()
        if gate:
            gate.wait(120)

        if request.method == "OPTIONS":
            status, headers, payload = 204, {
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                "Access-Control-Allow-Headers":
                    h.headers.get("Access-Control-Request-Headers") or "*",
                "Access-Control-Max-Age": "600"}, b""
        elif request.method == "POST" and request.route == "/report" and handler is None:
            status, headers, payload = 204, {}, b""
        elif handler is None:
            status, headers, payload = 404, {"Content-Type": "text/plain"}, b"not found\n"
        else:
            status, headers, payload = self._answer(handler, request)

        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        headers = dict(headers)
        headers.setdefault("Access-Control-Allow-Origin", "*")
        headers.setdefault("Cache-Control", "no-store")
        streamed = not isinstance(payload, (bytes, bytearray))
        if not streamed:
            headers["Content-Length"] = str(len(payload))
        try:
            h.send_response(status)
            for name, value in headers.items():
                h.send_header(name, value)
            h.end_headers()
            if request.method != "HEAD":
                for chunk in (payload if streamed else [payload]):
                    h.wfile.write(chunk)
                    h.wfile.flush()
            h.wfile.flush()
        except OSError:
            h.close_connection = True

    @staticmethod
    def _answer(handler, request):
        value = handler(request) if callable(handler) else handler
        if isinstance(value, tuple):
            return value
        return 200, {"Content-Type": "text/html; charset=utf-8"}, value
