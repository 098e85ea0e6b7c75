#!/usr/bin/env python3
"""Local stand-ins for the relay, the package mirror and a proxy, for the tests.

Started by scripts/test.sh on 127.0.0.1 only; prints nothing but writes the
ports it listens on to the file given with --ports as shell assignments.

HTTPS routes:
  /status/NNN            answers NNN with a short body
  /json/NAME             a canned model-list body (see BODIES)
  /echo-headers          the request headers as the body
  /bytes?n=N             N deterministic bytes with a Content-Length
  /stall-headers?ms=N    waits N ms before answering
  /stall-body?ms=N       sends headers and 10 of 1000 bytes, then waits N ms
  /v1/models             the relay's model list, chosen by the key:
                         "Bearer sk-status-NNN" answers NNN, "Bearer sk-body-NAME"
                         200 with BODIES[NAME], "Bearer sk-page-NNN" answers NNN
                         with a CDN's HTML block page, "Bearer sk-stall-body"
                         stalls the body 20 s; any other key gets BODIES["ok"]
  /seen                  how many /v1/models requests arrived so far
  /file/ID?n=N           N deterministic bytes, honouring "Range: bytes=X-"
                         (206 from X, 416 when X >= N)
  /stall-once/ID?n=N&at=K&ms=M&then=MODE
                         the first request for ID gets a 200 with length N
                         and K bytes, then silence for M ms and a closed
                         connection; later ones: MODE "ranges" as /file,
                         "ignore" the whole file with 200, "416" a 416 to a
                         ranged request, "from-zero" a 206 to a ranged request
                         that sends the whole file as "bytes 0-(N-1)/N"
  /content-range?v=VALUE a 206 with the header Content-Range: VALUE and a
                         one-byte body
  /no-length/ID?n=N      N bytes with no Content-Length; the close ends them
  /ranges/ID             the Range headers the requests for ID carried, one
                         line each, "-" for none
  POST /v1/messages      the relay's messages endpoint as Claude Code asks it
                         (with or without ?beta=true), by the key in
                         Authorization or x-api-key: "sk-status-NNN" answers
                         NNN with an error body whose message is
                         "relay says NNN"; "sk-page-NNN" answers NNN with a
                         CDN's HTML block page; "sk-silent" never answers; a model
                         "claude-missing" gets a 404 for the model; anything
                         else a one-word answer, as SSE events when the body
                         asks for a stream, plain JSON otherwise
  /messages-seen         one line per /v1/messages request so far: the key,
                         the model, "stream" or "plain", the body's size, the
                         anthropic-beta header ("-" for none), then
                         "x-api-key=" that header, "bearer=" the token of
                         Authorization and "custom=" the header X-Other-Tool,
                         each "-" for none
  /served/ID             how many body bytes of ID's file were sent in all
  /drop/ID?n=N&at=K&outage=MS
                         the first request for ID gets a 200 with length N
                         and K bytes, then its connection is reset and the
                         flaky port (below) refuses every connection for MS
                         ms; later ones as /file
  /every/ID?n=N&every=E  as /file, but each response's connection is reset
                         after E bytes of body
  /portal/ID?n=N         as /file without a Range header; a ranged request
                         gets a captive portal's login page, whole, with 200
  /chunked-portal-once/ID?n=N
                         the first request for ID gets a captive portal's
                         login page with 200, sent chunked (no length);
                         later ones as /file
  /short-once/ID?n=N&at=K
                         the first request for ID gets K bytes with no
                         length and a clean close; later ones as /file
Mirror routes, when the files are given on the command line (--claude-tarball,
--claude-arm64-tarball, --portable-git), with Range support:
  /@anthropic-ai/claude-code-win32-x64/-/claude-code-win32-x64-2.1.296.tgz
  /@anthropic-ai/claude-code-win32-arm64/-/claude-code-win32-arm64-2.1.296.tgz
  /-/binary/git-for-windows/v2.56.0.windows.2/PortableGit-2.56.0.2-64-bit.7z.exe
  /mirror-requests       one line per request so far for a mirror file
                         (any path under /@anthropic-ai/ or /-/binary/,
                         served or not), so that a test can see that a run
                         asked for nothing
  /control?git=fail|ok   makes the Git file answer 404 (or serve it again)
  /control?throttle=N&for=S
                         sends the mirror files at N bytes a second for the
                         next S seconds (at most 120, default 60), so that a
                         test can catch a download halfway; throttle=0 ends it
  /control?refuse-model=ID
                         /v1/messages answers a request for the model ID with
                         a 403 whose message is "relay refuses model ID", as a
                         key group without that model does; an empty ID ends it
  /control?refuse-beta=VALUE
                         /v1/messages answers a request whose anthropic-beta
                         header holds VALUE with a 400 whose message is "relay
                         refuses beta VALUE"; an empty VALUE ends it
  /control?refusal=plain|named
                         how the two refusals above are worded: "plain" makes
                         both a 400 "Invalid request parameters" that names
                         nothing, as relays that rewrite upstream errors
                         answer; "named" (the default) as above. Setting
                         refuse-model and refuse-beta both empty also resets it
The HTTPS routes answer on 127.0.0.1 and on ::1, on the same port. The same
routes answer on a second port with a self-signed certificate that
nothing trusts, on a third with the test CA's certificate whose dates have
passed, on a fourth with its certificate for another name, and on a fifth,
the flaky port, which refuses connections (reset before the TLS handshake)
while an outage that /drop began lasts.
The proxy answers CONNECT and resolves the host name relay.kestrune.test,
which nothing else resolves, to the HTTPS server; it logs each CONNECT line.
"""
import argparse
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import struct
import threading
import time
import urllib.parse

PROXY_ONLY_HOST = "relay.kestrune.test"

BODIES = {
    "full": b'{"data":[{"id":"claude-haiku-4-5"},{"id":"claude-opus-4-7"},{"id":"claude-sonnet-4-6"},{"id":"gpt-5"}]}',
    "ok": b'{"object":"list","data":[{"id":"claude-sonnet-4-6","owned_by":"relay","created":1}],"extra":{"a":1}}',
    "ordered": b'{"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"x":1},null,{"id":null}]}',
    "empty-data": b'{"data":[]}',
    "null-data": b'{"data":null}',
    "missing-data": b'{}',
    "trailing": b'{"data":[{"id":"claude-opus-4-7"}]} and then <html>',
    "html": b"<html><body>Bad gateway</body></html>",
    "empty": b"",
    "numeric-id": b'{"data":[{"id":42}]}',
}


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


MODELS_SEEN = [0]
MIRROR = {}
GIT_PATH = "/-/binary/git-for-windows/v2.56.0.windows.2/PortableGit-2.56.0.2-64-bit.7z.exe"
CLAUDE_PATH = "/@anthropic-ai/claude-code-win32-x64/-/claude-code-win32-x64-2.1.296.tgz"
CLAUDE_ARM64_PATH = "/@anthropic-ai/claude-code-win32-arm64/-/claude-code-win32-arm64-2.1.296.tgz"
GIT_FAILS = [False]
MIRROR_REQUESTS = []  # the path of every request for a mirror file, in order
# Bytes a second for the mirror files, and until when (time.monotonic()); a
# test that dies before it resets the throttle slows nothing for long.
THROTTLE = {"rate": 0, "until": 0.0}
THROTTLE_LONGEST = 120.0
RELAY_DELAY = [0.0]  # seconds; the demo slows the relay so its window can be seen
# Per download ID: the Range header of every request, in order.
RANGES = {}
RANGES_LOCK = threading.Lock()
MESSAGES = []  # one line per /v1/messages request
# A header that only another tool's ANTHROPIC_CUSTOM_HEADERS would add.
CUSTOM_HEADER = "X-Other-Tool"
# What /v1/messages refuses (set through /control): a model id, and a value of
# the anthropic-beta header; empty refuses nothing.
REFUSED = {"model": "", "beta": "", "plain": False}
BLOCK_PAGE = (b"<!DOCTYPE html><html><head><title>Attention Required! | Cloudflare</title></head>"
              b"<body><h1>Sorry, you have been blocked</h1></body></html>")
# Per download ID: the body bytes sent; and until when (time.monotonic()) the
# flaky port refuses connections.
SERVED = {}
OUTAGE = {"until": 0.0}


def seen_range(ident, value):
    with RANGES_LOCK:
        RANGES.setdefault(ident, []).append(value or "-")
        return len(RANGES[ident])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread: done in
        # accept(), one client that connects ahead and waits to speak (Claude
        # Code warms a connection up) would hold every other connection back.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(30)
            try:
                self.request.do_handshake()
            finally:
                self.request.settimeout(None)
        super().setup()

    def send_mirror_file(self, path):
        size = os.path.getsize(path)
        start = 0
        value = self.headers.get("Range")
        if value and value.startswith("bytes=") and value.endswith("-"):
            start = int(value[len("bytes="):-1])
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            while True:
                rate = THROTTLE["rate"] if time.monotonic() < THROTTLE["until"] else 0
                # Throttled: a tenth of the rate every tenth of a second.
                chunk = f.read(max(1, rate // 10) if rate else 1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)
                if rate:
                    self.wfile.flush()
                    time.sleep(0.1)

    def models(self):
        MODELS_SEEN[0] += 1
        time.sleep(RELAY_DELAY[0])
        key = self.headers.get("Authorization", "").removeprefix("Bearer ")
        if key.startswith("sk-status-"):
            self.send_body(int(key[len("sk-status-"):]), b'{"error":"refused"}')
        elif key.startswith("sk-body-"):
            self.send_body(200, BODIES[key[len("sk-body-"):]])
        elif key.startswith("sk-page-"):
            self.send_body(int(key[len("sk-page-"):]), BLOCK_PAGE, "text/html")
        elif key == "sk-stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b'{"data":[ ')
            self.wfile.flush()
            time.sleep(20)
            self.wfile.write(b" " * 989 + b"]")
        else:
            self.send_body(200, BODIES["ok"])

    def log_message(self, *args):
        pass

    def messages(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        key = self.headers.get("x-api-key") or \
            self.headers.get("Authorization", "").removeprefix("Bearer ")
        model = str(body.get("model", ""))
        stream = bool(body.get("stream"))
        betas = [b.strip() for b in self.headers.get("anthropic-beta", "").split(",") if b.strip()]
        with RANGES_LOCK:
            MESSAGES.append("%s %s %s %d %s x-api-key=%s bearer=%s custom=%s" % (
                key, model, "stream" if stream else "plain", len(raw), ",".join(betas) or "-",
                self.headers.get("x-api-key") or "-",
                self.headers.get("Authorization", "").removeprefix("Bearer ") or "-",
                self.headers.get(CUSTOM_HEADER) or "-"))
        if key == "sk-silent":
            time.sleep(600)
            return
        if key.startswith("sk-status-"):
            status = int(key[len("sk-status-"):])
            kinds = {401: "authentication_error", 403: "permission_error", 429: "rate_limit_error"}
            error = {"type": "error", "error": {"type": kinds.get(status, "api_error"),
                                                "message": "relay says %d" % status}}
            self.send_body(status, json.dumps(error).encode())
            return
        if key.startswith("sk-page-"):
            self.send_body(int(key[len("sk-page-"):]), BLOCK_PAGE, "text/html")
            return
        plain = {"type": "error", "error": {"type": "invalid_request_error",
                                            "message": "Invalid request parameters"}}
        if REFUSED["model"] and model == REFUSED["model"]:
            error = {"type": "error", "error": {"type": "permission_error",
                                                "message": "relay refuses model %s" % model}}
            self.send_body(*((400, json.dumps(plain).encode()) if REFUSED["plain"]
                             else (403, json.dumps(error).encode())))
            return
        if REFUSED["beta"] and REFUSED["beta"] in betas:
            error = {"type": "error", "error": {"type": "invalid_request_error",
                                                "message": "relay refuses beta %s" % REFUSED["beta"]}}
            self.send_body(400, json.dumps(plain if REFUSED["plain"] else error).encode())
            return
        if model == "claude-missing":
            error = {"type": "error", "error": {"type": "not_found_error",
                                                "message": "model: claude-missing"}}
            self.send_body(404, json.dumps(error).encode())
            return
        message = {"id": "msg_test", "type": "message", "role": "assistant", "model": model,
                   "content": [{"type": "text", "text": "OK"}], "stop_reason": "end_turn",
                   "stop_sequence": None, "usage": {"input_tokens": 8, "output_tokens": 1}}
        if not stream:
            self.send_body(200, json.dumps(message).encode())
            return
        start = dict(message, content=[], stop_reason=None)
        events = [
            ("message_start", {"type": "message_start", "message": start}),
            ("content_block_start", {"type": "content_block_start", "index": 0,
                                     "content_block": {"type": "text", "text": ""}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                     "delta": {"type": "text_delta", "text": "OK"}}),
            ("content_block_stop", {"type": "content_block_stop", "index": 0}),
            ("message_delta", {"type": "message_delta",
                               "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                               "usage": {"output_tokens": 1}}),
            ("message_stop", {"type": "message_stop"}),
        ]
        data = "".join("event: %s\ndata: %s\n\n" % (name, json.dumps(event))
                       for name, event in events).encode()
        self.send_body(200, data, "text/event-stream")

    def do_POST(self):
        try:
            if urllib.parse.urlsplit(self.path).path == "/v1/messages":
                self.messages()
            else:
                self.send_body(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def send_body(self, status, body, content_type="application/json", length=True):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def cut(self):
        """Ends the connection with a reset, as a dropped network does, once
        the client has had a moment to take what was sent (a reset throws
        away what is still unread on the receiving side)."""
        self.wfile.flush()
        time.sleep(0.3)
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close_connection = True

    def send_file(self, n, honour_range=True, ident=None, most=None):
        data = pattern(n)
        value = self.headers.get("Range")
        start = 0
        if honour_range and value and value.startswith("bytes=") and value.endswith("-"):
            start = int(value[len("bytes="):-1])
            if start >= n:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % n)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, n - 1, n))
        else:
            self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n - start))
        self.end_headers()
        view = memoryview(data)[start:]
        if most is not None:
            view = view[:most]
        for at in range(0, len(view), 1 << 20):
            self.wfile.write(view[at:at + (1 << 20)])
            if ident is not None:
                with RANGES_LOCK:
                    SERVED[ident] = SERVED.get(ident, 0) + len(view[at:at + (1 << 20)])
        if most is not None and start + most < n:
            self.cut()

    def download(self, kind, ident, query):
        n = int(query.get("n", ["0"])[0])
        count = seen_range(ident, self.headers.get("Range"))
        if kind == "file":
            self.send_file(n)
        elif kind == "drop" and count == 1:
            at = int(query.get("at", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(pattern(n)[:at])
            with RANGES_LOCK:
                SERVED[ident] = SERVED.get(ident, 0) + at
            OUTAGE["until"] = time.monotonic() + int(query.get("outage", ["0"])[0]) / 1000
            self.cut()
        elif kind == "every":
            self.send_file(n, ident=ident, most=int(query.get("every", ["0"])[0]))
        elif kind == "portal" and self.headers.get("Range"):
            self.send_body(200, b"<html><body>Please log in to use this network.</body></html>", "text/html")
        elif kind == "short-once" and count == 1:
            at = int(query.get("at", ["0"])[0])
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(n)[:at])
            self.close_connection = True
        elif kind == "chunked-portal-once" and count == 1:
            page = b"<!DOCTYPE html><html><body>Please log in to use this network.</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(page), page))
        elif kind in ("drop", "portal", "short-once", "chunked-portal-once"):
            self.send_file(n, ident=ident)
        elif kind == "no-length":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(pattern(n))
            self.close_connection = True
        elif count == 1:
            at = int(query.get("at", ["0"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(pattern(n)[:at])
            self.wfile.flush()
            time.sleep(int(query.get("ms", ["0"])[0]) / 1000)
            self.close_connection = True
        else:
            then = query.get("then", ["ranges"])[0]
            if then == "416" and self.headers.get("Range"):
                self.send_body(416, b"", "text/plain")
            elif then == "from-zero" and self.headers.get("Range"):
                self.send_response(206)
                self.send_header("Content-Range", "bytes 0-%d/%d" % (n - 1, n))
                self.send_header("Content-Length", str(n))
                self.end_headers()
                self.wfile.write(pattern(n))
            else:
                self.send_file(n, honour_range=(then == "ranges"))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        ms = int(query.get("ms", ["0"])[0])
        parts = url.path.strip("/").split("/")
        if url.path.startswith(("/@anthropic-ai/", "/-/binary/")):
            with RANGES_LOCK:
                MIRROR_REQUESTS.append(url.path)
        try:
            if url.path == "/mirror-requests":
                with RANGES_LOCK:
                    lines = "".join(p + "\n" for p in MIRROR_REQUESTS)
                self.send_body(200, lines.encode(), "text/plain")
            elif url.path in MIRROR:
                if url.path == GIT_PATH and GIT_FAILS[0]:
                    self.send_body(404, b"not found", "text/plain")
                else:
                    self.send_mirror_file(MIRROR[url.path])
            elif url.path == "/control":
                if "git" in query:
                    GIT_FAILS[0] = query["git"][0] == "fail"
                if "throttle" in query:
                    seconds = min(float(query.get("for", ["60"])[0]), THROTTLE_LONGEST)
                    THROTTLE["rate"] = int(query["throttle"][0])
                    THROTTLE["until"] = time.monotonic() + seconds
                # An empty value is the switch turned off: keep it.
                switches = urllib.parse.parse_qs(url.query, keep_blank_values=True)
                for name in ("model", "beta"):
                    if "refuse-" + name in switches:
                        REFUSED[name] = switches["refuse-" + name][0]
                if not REFUSED["model"] and not REFUSED["beta"]:
                    REFUSED["plain"] = False
                if "refusal" in switches:
                    REFUSED["plain"] = switches["refusal"][0] == "plain"
                self.send_body(200, b"ok", "text/plain")
            elif url.path == "/v1/models":
                self.models()
            elif parts[0] == "messages-seen":
                with RANGES_LOCK:
                    lines = "".join(m + "\n" for m in MESSAGES)
                self.send_body(200, lines.encode(), "text/plain")
            elif parts[0] == "seen":
                self.send_body(200, str(MODELS_SEEN[0]).encode(), "text/plain")
            elif parts[0] in ("file", "stall-once", "no-length", "drop", "every", "portal",
                              "short-once", "chunked-portal-once") and len(parts) == 2:
                self.download(parts[0], parts[1], query)
            elif parts[0] == "served" and len(parts) == 2:
                with RANGES_LOCK:
                    count = SERVED.get(parts[1], 0)
                self.send_body(200, str(count).encode(), "text/plain")
            elif parts[0] == "ranges" and len(parts) == 2:
                with RANGES_LOCK:
                    lines = "".join(r + "\n" for r in RANGES.get(parts[1], []))
                self.send_body(200, lines.encode(), "text/plain")
            elif parts[0] == "content-range":
                self.send_response(206)
                self.send_header("Content-Range", query.get("v", [""])[0])
                self.send_header("Content-Length", "1")
                self.end_headers()
                self.wfile.write(b"x")
            elif parts[0] == "status":
                self.send_body(int(parts[1]), b"status " + parts[1].encode(), "text/plain")
            elif parts[0] == "json" and parts[1] in BODIES:
                self.send_body(200, BODIES[parts[1]])
            elif parts[0] == "echo-headers":
                self.send_body(200, str(self.headers).encode("utf-8"), "text/plain")
            elif parts[0] == "bytes":
                self.send_body(200, pattern(int(query.get("n", ["0"])[0])), "application/octet-stream")
            elif parts[0] == "stall-headers":
                time.sleep(ms / 1000)
                self.send_body(200, b'{"data":[]}')
            elif parts[0] == "stall-body":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b'{"data":[ ')
                self.wfile.flush()
                time.sleep(ms / 1000)
                self.wfile.write(b" " * 989 + b"]")
            else:
                self.send_body(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class ThreadingServer6(ThreadingServer):
    """The same on ::1 alone: Claude Code under Wine reaches "localhost" over
    IPv6 only and never tries 127.0.0.1."""
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


class FlakyServer(ThreadingServer):
    """Refuses every connection while an outage lasts: reset at once, before
    the TLS handshake, as a network that is down answers."""
    context = None

    def get_request(self):
        sock, address = self.socket.accept()
        if time.monotonic() < OUTAGE["until"]:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            raise OSError("refused during the outage")
        try:
            return self.context.wrap_socket(sock, server_side=True), address
        except (OSError, ssl.SSLError):
            sock.close()
            raise


class ProxyHandler(socketserver.StreamRequestHandler):
    https_port = 0
    log_path = None

    def handle(self):
        line = self.rfile.readline(65536).decode("latin-1").strip()
        while self.rfile.readline(65536) not in (b"\r\n", b"\n", b""):
            pass
        if self.log_path:
            with open(self.log_path, "a") as log:
                log.write(line + "\n")
        method, target, _ = (line.split(" ") + ["", "", ""])[:3]
        host, _, port = target.rpartition(":")
        if method != "CONNECT" or host != PROXY_ONLY_HOST:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection(("127.0.0.1", self.https_port))
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        sockets = [self.connection, upstream]
        try:
            while True:
                ready, _, _ = select.select(sockets, [], [], 60)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--untrusted-cert", required=True)
    parser.add_argument("--untrusted-key", required=True)
    parser.add_argument("--expired-cert", required=True)
    parser.add_argument("--expired-key", required=True)
    parser.add_argument("--wrongname-cert", required=True)
    parser.add_argument("--wrongname-key", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--claude-tarball")
    parser.add_argument("--claude-arm64-tarball")
    parser.add_argument("--relay-delay", type=float, default=0.0)
    parser.add_argument("--portable-git")
    parser.add_argument("--proxy-log", required=True)
    args = parser.parse_args()

    RELAY_DELAY[0] = args.relay_delay
    if args.claude_tarball:
        MIRROR[CLAUDE_PATH] = args.claude_tarball
    if args.claude_arm64_tarball:
        MIRROR[CLAUDE_ARM64_PATH] = args.claude_arm64_tarball
    if args.portable_git:
        MIRROR[GIT_PATH] = args.portable_git

    def tls_server(cert, key, server=None):
        server = server or ThreadingServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        return server

    https = tls_server(args.cert, args.key)
    https6 = tls_server(args.cert, args.key,
                        ThreadingServer6(("::1", https.server_address[1]), Handler))
    untrusted = tls_server(args.untrusted_cert, args.untrusted_key)
    expired = tls_server(args.expired_cert, args.expired_key)
    wrongname = tls_server(args.wrongname_cert, args.wrongname_key)

    flaky = FlakyServer(("127.0.0.1", 0), Handler)
    flaky.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    flaky.context.load_cert_chain(args.cert, args.key)

    ProxyHandler.https_port = https.server_address[1]
    ProxyHandler.log_path = args.proxy_log
    proxy = ThreadingServer(("127.0.0.1", 0), ProxyHandler)

    for server in (https, https6, untrusted, expired, wrongname, proxy, flaky):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = args.ports + ".tmp"
    with open(tmp, "w") as f:
        f.write("KESTRUNE_TEST_HTTPS_PORT=%d\nKESTRUNE_TEST_PROXY_PORT=%d\n"
                "KESTRUNE_TEST_UNTRUSTED_PORT=%d\nKESTRUNE_TEST_EXPIRED_PORT=%d\n"
                "KESTRUNE_TEST_WRONG_NAME_PORT=%d\nKESTRUNE_TEST_FLAKY_PORT=%d\n"
                % (https.server_address[1], proxy.server_address[1], untrusted.server_address[1],
                   expired.server_address[1], wrongname.server_address[1], flaky.server_address[1]))
    os.rename(tmp, args.ports)
    threading.Event().wait()


if __name__ == "__main__":
    main()
