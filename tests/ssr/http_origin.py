#!/usr/bin/env python3
"""A web origin for the HTTP front's tests: HTTP/1.1 with keep-alive on one
port and HTTPS (the test CA's server certificate) on another; prints
"ports HTTP HTTPS" once both listen.

  /small           "ok"
  /bytes?n=N       N patterned bytes with a Content-Length
  /chunked?n=N     the same, chunked
  /conn            the origin-side port of this TCP connection (which upstream carried it)
  /headers         the request line and headers as received
  /drop-next       "ok", and the next request on this connection gets no answer but a close
  POST /echo       the body's length and SHA-1 (Content-Length or chunked)
The pattern: byte i is base[(i % 65536 + i // 65536) % 65536], base[j] = (j * 2654435761 >> 13) & 255.
"""
import hashlib
import os
import http.server
import socketserver
import ssl
import sys
import threading
import time
from urllib.parse import parse_qs, urlparse

BLOCK = 65536
BASE = bytes(((j * 2654435761) >> 13) & 0xFF for j in range(BLOCK))
BASE2 = BASE + BASE


def pattern(start, n):
    """n bytes of the stream from offset start, start a multiple of BLOCK."""
    k = start // BLOCK
    out = []
    while n > 0:
        rot = k % BLOCK
        piece = BASE2[rot:rot + min(n, BLOCK)]
        out.append(piece)
        n -= len(piece)
        k += 1
    return b"".join(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, chunked=False, status=200):
        self.send_response(status)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 7000):
                piece = body[at:at + 7000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def do_GET(self):
        if getattr(self, "drop_next", False):
            self.close_connection = True  # as an origin closing an idle connection just then
            return
        url = urlparse(self.path)
        query = parse_qs(url.query)
        n = int(query.get("n", ["0"])[0])
        if url.path == "/small":
            self.send_body(b"ok")
        elif url.path == "/drop-next":
            self.drop_next = True
            self.send_body(b"ok")
        elif url.path == "/conn":
            self.send_body(str(self.client_address[1]).encode())
        elif url.path == "/headers":
            self.send_body((self.requestline + "\n" + str(self.headers)).encode())
        elif url.path == "/chunked":
            self.send_body(pattern(0, n), chunked=True)
        elif url.path == "/bytes":
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for at in range(0, n, 16 * BLOCK):
                self.wfile.write(pattern(at, min(16 * BLOCK, n - at)))
        else:
            self.send_body(b"not here\n", status=404)

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()

    def do_POST(self):
        digest = hashlib.sha1()
        length = 0
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                data = self.rfile.read(size)
                digest.update(data)
                length += len(data)
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length", "0"))
            while left > 0:
                data = self.rfile.read(min(left, BLOCK))
                if not data:
                    break
                digest.update(data)
                length += len(data)
                left -= len(data)
        self.send_body(("%d %s" % (length, digest.hexdigest())).encode())


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512


def main():
    certs = sys.argv[1]
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certs + "/server.pem", certs + "/server.key")
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ports %d %d" % (plain.server_address[1], secure.server_address[1]), flush=True)
    parent = os.getppid()
    while os.getppid() == parent:  # until the test ends, however it ends
        time.sleep(0.5)


if __name__ == "__main__":
    main()
