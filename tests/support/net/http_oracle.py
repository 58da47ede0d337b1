#!/usr/bin/env python3
"""Fetches a URL with Python's http.client and prints "status sha256 length" of the raw body
(the Content-Encoding is not undone). Usage: http_oracle.py URL [CA-FILE]"""
import hashlib
import http.client
import ssl
import sys
import urllib.parse


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    if url.scheme == "https":
        context = ssl.create_default_context(cafile=sys.argv[2] if len(sys.argv) > 2 else None)
        conn = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=20)
    else:
        conn = http.client.HTTPConnection(url.hostname, url.port, timeout=20)
    target = url.path or "/"
    if url.query:
        target += "?" + url.query
    conn.request("GET", target)
    response = conn.getresponse()
    try:
        body = response.read()
    except http.client.IncompleteRead:
        print("incomplete")
        return 2
    print(response.status, hashlib.sha256(body).hexdigest(), len(body))
    return 0


if __name__ == "__main__":
    sys.exit(main())
