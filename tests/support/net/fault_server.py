#!/usr/bin/env python3
"""An HTTP(S) server on 127.0.0.1 that misbehaves on cue, for the transport's tests.

Writes raw bytes on the socket, so every fault is exactly what the test asks for. Prints the port it
listens on as the first line of stdout. Routes take their parameters from the query string:

  /bytes?n=N                200 with N deterministic bytes
  /cut?n=N&after=K          declares N bytes, sends K, closes
  /status?code=C&n=N&retry_after=R   status C with an N-byte body (and Retry-After R when given)
  /interim?count=K          K interim 100 responses, then 200 "ok"
  /redirect?code=C&location=0|1      status C with (or without) a Location field
  /trickle?n=N&delay_ms=D   N bytes, one every D ms
  /tricklehead?n=N&delay_ms=D   the head one byte every D ms, then N bytes at once
  /silent                   reads the request and never answers
  /range?n=N                ignores Range: always 200 with the whole N bytes
  /badrange?n=N             206 with a Content-Range that does not match the request
  /gzip?members=M&n=N       N deterministic bytes per member, gzip-coded as M members
  /gzipcut?n=N              a gzip body cut before its trailer
  /gzipjunk?n=N             a gzip member followed by bytes that are not gzip
  /encoding?name=E          Content-Encoding E
  /rawlength?value=V        Content-Length V (as written) and a 2-byte body
  /bighead?n=N              one header field of N bytes
  /echo                     the request head and body as the body
  /close                    200 with Connection: close
  /http10?keepalive=0|1     an HTTP/1.0 response
  /endless                  a chunked body that never ends
  /chunks?n=N               N deterministic bytes, chunked one byte a chunk
  /endlessgzip              a gzip body of zeros that never ends
  /endlesshead              header fields that never end
  /dropidle                 200, then closes the connection once the response is out
  /stats                    the number of connections accepted so far
  /count?path=P             the number of requests seen for path P
  /sni                      the TLS server name the client sent on this connection, or "none"

Options: --tls CERT KEY [--tls-max 1.1] serves TLS (at most the version given); --ipv6 listens on ::1.
"""
import gzip
import hashlib
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

connections = 0
connections_lock = threading.Lock()
requests_by_path = {}


def pattern(n, seed=0):
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:n])


def head(status, reason, fields, version="HTTP/1.1"):
    lines = ["%s %d %s" % (version, status, reason)] + ["%s: %s" % kv for kv in fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        global connections
        with connections_lock:
            connections += 1
        if self.server.tls_context is not None:
            self.request = self.server.tls_context.wrap_socket(self.request, server_side=True)
        self.buffer = b""

    def read_request(self):
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = raw.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        fields = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
        length = int(fields.get("content-length", "0"))
        while len(self.buffer) < length:
            chunk = self.request.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return method, target, fields, raw + b"\r\n\r\n" + body

    def handle(self):
        try:
            while True:
                request = self.read_request()
                if request is None:
                    return
                if not self.respond(*request):
                    return
        except (ConnectionError, ssl.SSLError, OSError):
            return

    def send(self, data):
        self.request.sendall(data)

    def respond(self, method, target, fields, raw):
        url = urllib.parse.urlsplit(target)
        q = dict(urllib.parse.parse_qsl(url.query))
        n = int(q.get("n", "0"))
        path = url.path
        with connections_lock:
            requests_by_path[path] = requests_by_path.get(path, 0) + 1
        if path == "/bytes":
            body = pattern(n)
            self.send(head(200, "OK", [("Content-Length", len(body))]) + body)
        elif path == "/cut":
            body = pattern(n)
            self.send(head(200, "OK", [("Content-Length", n)]) + body[: int(q["after"])])
            return False
        elif path == "/status":
            code = int(q["code"])
            body = pattern(n)
            fields_out = [("Content-Length", n)]
            if "retry_after" in q:
                fields_out.append(("Retry-After", q["retry_after"]))
            self.send(head(code, "Status", fields_out) + body)
        elif path == "/interim":
            for _ in range(int(q["count"])):
                self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.send(head(200, "OK", [("Content-Length", 2)]) + b"ok")
        elif path == "/redirect":
            fields_out = [("Content-Length", 0)]
            if q.get("location", "1") == "1":
                fields_out.append(("Location", "https://elsewhere.invalid/"))
            self.send(head(int(q["code"]), "Moved", fields_out))
        elif path == "/trickle":
            delay = int(q.get("delay_ms", "100")) / 1000.0
            self.send(head(200, "OK", [("Content-Length", n)]))
            for byte in pattern(n):
                self.send(bytes([byte]))
                time.sleep(delay)
        elif path == "/tricklehead":
            delay = int(q.get("delay_ms", "100")) / 1000.0
            for byte in head(200, "OK", [("Content-Length", n)]):
                self.send(bytes([byte]))
                time.sleep(delay)
            self.send(pattern(n))
        elif path == "/silent":
            while self.request.recv(65536):
                pass
            return False
        elif path == "/range":
            body = pattern(n)
            self.send(head(200, "OK", [("Content-Length", n), ("Accept-Ranges", "none")]) + body)
        elif path == "/badrange":
            body = pattern(n)[:10]
            self.send(head(206, "Partial Content",
                           [("Content-Length", 10), ("Content-Range", "bytes 0-9/%d" % n)]) + body)
        elif path in ("/gzip", "/gzipcut", "/gzipjunk"):
            members = int(q.get("members", "1"))
            body = b"".join(gzip.compress(pattern(n, seed)) for seed in range(members))
            if path == "/gzipcut":
                body = body[:-4]
            if path == "/gzipjunk":
                body += b"this is not gzip"
            self.send(head(200, "OK", [("Content-Length", len(body)), ("Content-Encoding", "gzip")]) + body)
        elif path == "/encoding":
            self.send(head(200, "OK", [("Content-Length", 2), ("Content-Encoding", q["name"])]) + b"xx")
        elif path == "/rawlength":
            self.send(head(200, "OK", [("Content-Length", q["value"])]) + b"xx")
            return False
        elif path == "/bighead":
            self.send(head(200, "OK", [("X-Big", "a" * n), ("Content-Length", 0)]))
        elif path == "/echo":
            self.send(head(200, "OK", [("Content-Length", len(raw))]) + raw)
        elif path == "/close":
            self.send(head(200, "OK", [("Content-Length", 2), ("Connection", "close")]) + b"ok")
            return False
        elif path == "/http10":
            fields_out = [("Content-Length", 2)]
            if q.get("keepalive") == "1":
                fields_out.append(("Connection", "keep-alive"))
            self.send(head(200, "OK", fields_out, version="HTTP/1.0") + b"ok")
            return q.get("keepalive") == "1"
        elif path == "/chunks":
            body = b"".join(b"1\r\n" + bytes([byte]) + b"\r\n" for byte in pattern(n)) + b"0\r\n\r\n"
            self.send(head(200, "OK", [("Transfer-Encoding", "chunked")]) + body)
        elif path == "/endless":
            self.send(head(200, "OK", [("Transfer-Encoding", "chunked")]))
            chunk = b"%x\r\n" % 65536 + pattern(65536) + b"\r\n"
            while True:
                self.send(chunk)
        elif path == "/endlessgzip":
            self.send(head(200, "OK", [("Transfer-Encoding", "chunked"), ("Content-Encoding", "gzip")]))
            compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(1 << 20)
            while True:
                data = compressor.compress(zeros)
                if data:
                    self.send(b"%x\r\n" % len(data) + data + b"\r\n")
        elif path == "/endlesshead":
            self.send(b"HTTP/1.1 200 OK\r\n")
            while True:
                self.send(b"X-More: " + b"b" * 1000 + b"\r\n")
        elif path == "/dropidle":
            self.send(head(200, "OK", [("Content-Length", 2)]) + b"ok")
            return False
        elif path == "/sni":
            body = str(getattr(self.request, "seen_server_name", None) or "none").encode()
            self.send(head(200, "OK", [("Content-Length", len(body))]) + body)
        elif path == "/count":
            with connections_lock:
                body = str(requests_by_path.get(q["path"], 0)).encode()
            self.send(head(200, "OK", [("Content-Length", len(body))]) + body)
        elif path == "/stats":
            with connections_lock:
                body = str(connections).encode()
            self.send(head(200, "OK", [("Content-Length", len(body))]) + body)
        else:
            self.send(head(404, "Not Found", [("Content-Length", 0)]))
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    args = sys.argv[1:]
    tls_context = None
    if args and args[0] == "--tls":
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args[1], args[2])

        def note_server_name(sock, name, context):
            sock.seen_server_name = name

        tls_context.sni_callback = note_server_name
        if "--tls-max" in args:
            tls_context.set_ciphers("ALL:@SECLEVEL=0")
            tls_context.minimum_version = ssl.TLSVersion.TLSv1
            tls_context.maximum_version = ssl.TLSVersion.TLSv1_1
    if "--ipv6" in args:
        Server.address_family = socket.AF_INET6
        server = Server(("::1", 0), Handler)
    else:
        server = Server(("127.0.0.1", 0), Handler)
    server.tls_context = tls_context
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
