#!/usr/bin/env python3
"""Serves content objects on 127.0.0.1 and misbehaves on cue, for the object stream's tests.

Prints its port as the first line. An object's bytes are fixed by its name and size, so a test can
compute them: byte i of /o/NAME?n=N is (i * 31 + len(NAME)) % 251. Each request to a path takes the
next step of its plan (plan=a,b,c; the last step repeats):

  full      honours Range (206 with Accept-Ranges: bytes), else 200 with the whole object
  plain     200 with the whole object, ignoring Range, no Accept-Ranges
  cutK      like full, but closes after K body bytes (Accept-Ranges: bytes)
  bareK     like plain, but closes after K body bytes
  longK     200 with the object and K bytes more, Content-Length counting them all
  chunkK    200 chunked (no Content-Length) with the object and K bytes more
  wrong     200 with N bytes of other content
  sCODE     status CODE with an error page of errbody bytes (default 16)
  drop      closes without answering
  trickleD  like full, one byte every D ms
  from206K  206 with Accept-Ranges: bytes and the object from byte K, whatever Range asked for

/log?path=P lists the Range headers the requests to P carried ("-" for none), one a line.
"""
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
counts = {}
ranges = {}


def content(name, n):
    return bytes((i * 31 + len(name)) % 251 for i in range(n))


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        try:
            line = self.rfile.readline().decode("latin-1")
            if not line:
                return
            target = line.split(" ")[1]
            headers = {}
            while True:
                h = self.rfile.readline().decode("latin-1")
                if h in ("\r\n", "\n", ""):
                    break
                k, _, v = h.partition(":")
                headers[k.strip().lower()] = v.strip()
            url = urllib.parse.urlsplit(target)
            query = dict(urllib.parse.parse_qsl(url.query))
            if url.path == "/log":
                with lock:
                    body = "\n".join(ranges.get(query.get("path", ""), [])).encode()
                return self.reply(200, body, {})
            name = url.path
            n = int(query.get("n", "0"))
            plan = query.get("plan", "full").split(",")
            with lock:
                index = counts.get(name, 0)
                counts[name] = index + 1
                ranges.setdefault(name, []).append(headers.get("range", "-"))
            step = plan[min(index, len(plan) - 1)]
            self.serve(step, name, n, headers.get("range"), int(query.get("errbody", "16")))
        except (BrokenPipeError, ConnectionResetError):
            pass

    def reply(self, status, body, extra, length=None, limit=None, delay=0.0):
        fields = {"Content-Length": str(len(body) if length is None else length), "Connection": "close"}
        fields.update(extra)
        head = "HTTP/1.1 %d X\r\n" % status + "".join("%s: %s\r\n" % kv for kv in fields.items()) + "\r\n"
        self.wfile.write(head.encode("latin-1"))
        body = body if limit is None else body[:limit]
        if delay:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(delay)
        else:
            self.wfile.write(body)
        self.wfile.flush()

    def ranged(self, whole, rng, accept):
        extra = {"Accept-Ranges": "bytes"} if accept else {}
        if accept and rng and rng.startswith("bytes="):
            start = int(rng[6:].split("-")[0])
            if start >= len(whole):
                return 416, b"", extra
            extra["Content-Range"] = "bytes %d-%d/%d" % (start, len(whole) - 1, len(whole))
            return 206, whole[start:], extra
        return 200, whole, extra

    def serve(self, step, name, n, rng, errbody):
        whole = content(name, n)
        if step == "full":
            self.reply(*self.ranged(whole, rng, True))
        elif step == "plain":
            self.reply(200, whole, {})
        elif step.startswith("cut"):
            status, body, extra = self.ranged(whole, rng, True)
            self.reply(status, body, extra, limit=int(step[3:]))
        elif step.startswith("bare"):
            self.reply(200, whole, {}, limit=int(step[4:]))
        elif step.startswith("long"):
            self.reply(200, whole + b"x" * int(step[4:]), {})
        elif step.startswith("chunk"):
            body = whole + b"x" * int(step[5:])
            head = "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            self.wfile.write(head.encode() + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n")
        elif step == "wrong":
            self.reply(200, bytes((b + 1) % 256 for b in whole), {})
        elif step.startswith("s"):
            self.reply(int(step[1:]), b"e" * errbody, {})
        elif step == "drop":
            self.connection.shutdown(socket.SHUT_RDWR)
        elif step.startswith("from206"):
            start = int(step[7:])
            extra = {"Accept-Ranges": "bytes", "Content-Range": "bytes %d-%d/%d" % (start, len(whole) - 1, len(whole))}
            self.reply(206, whole[start:], extra)
        elif step.startswith("trickle"):
            status, body, extra = self.ranged(whole, rng, True)
            self.reply(status, body, extra, delay=int(step[7:]) / 1000.0)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
