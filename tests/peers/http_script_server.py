#!/usr/bin/env python3
"""Scripted HTTP/1.1 server on loopback for the HTTP client's tests.

Prints "PORT <n>" once it listens. Every request is appended to the log file as one JSON line:
{"conn": <connection number>, "method": ..., "target": ..., "raw": <base64 of head and body>}.
The answer depends on the path of the target:
  /len5          200 with Content-Length 5 ("hello")
  /soap          200 with a length; the body names the request's number on its connection
  /slow          as /soap, answered after 300 ms
  /chunked100k   200 chunked: "abc", then a chunk of 100 KiB, then the end
  /close         200 without length or chunking; the body ends when the connection closes
  /gzip          200 with Content-Encoding gzip
  /download      200 with a length and a file body
  /status404     404 with a body
  /empty         200 with Content-Length 0
  /stall         200 announcing 10 bytes, sending 3, then silence
  /silent        no answer at all
  /reset         half a head, then a connection reset
OPTIONS answers 200 without body, or 405 when the target contains "preflight405".
A connection stays open until the client closes it, except after /close and /reset.
"""

import argparse
import base64
import gzip
import json
import socket
import struct
import sys
import threading
import time

DOWNLOAD_BODY = b"downloaded file content\n" * 50


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, pending
        pending += data
    end = pending.index(b"\r\n\r\n") + 4
    head, pending = pending[:end], pending[end:]
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(pending) < length:
        data = conn.recv(65536)
        if not data:
            return None, pending
        pending += data
    body, pending = pending[:length], pending[length:]
    return head + body, pending


def answer(status, body, extra=b""):
    reason = {200: b"OK", 404: b"Not Found", 405: b"Method Not Allowed"}[status]
    return (b"HTTP/1.1 %d %s\r\nContent-Length: %d\r\n%s\r\n" % (status, reason, len(body), extra)
            + body)


class Server:
    def __init__(self, log_path):
        self.log_path = log_path
        self.lock = threading.Lock()
        self.connections = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)

    def log(self, number, raw):
        line = raw.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        entry = {"conn": number, "method": line[0], "target": line[1] if len(line) > 1 else "",
                 "raw": base64.b64encode(raw).decode("ascii")}
        with self.lock:
            with open(self.log_path, "a") as out:
                out.write(json.dumps(entry) + "\n")

    def serve(self, conn, number):
        pending = b""
        count = 0
        try:
            while True:
                raw, pending = read_request(conn, pending)
                if raw is None:
                    return
                count += 1
                self.log(number, raw)
                method, target = raw.split(b" ", 2)[:2]
                path = target.split(b"?", 1)[0]
                if method == b"OPTIONS":
                    conn.sendall(answer(405 if b"preflight405" in target else 200, b""))
                elif path in (b"/soap", b"/slow"):
                    if path == b"/slow":
                        time.sleep(0.3)
                    conn.sendall(answer(200, b"soap-answer %d on %d" % (count, number)))
                elif path == b"/len5":
                    conn.sendall(answer(200, b"hello"))
                elif path == b"/chunked100k":
                    big = bytes(ord("a") + i % 26 for i in range(100 * 1024))
                    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 b"3\r\nabc\r\n%x\r\n" % len(big))
                    for offset in range(0, len(big), 7000):
                        conn.sendall(big[offset:offset + 7000])
                    conn.sendall(b"\r\n0\r\n\r\n")
                elif path == b"/close":
                    conn.sendall(b"HTTP/1.1 200 OK\r\n\r\nbody until the end")
                    return
                elif path == b"/gzip":
                    conn.sendall(answer(200, gzip.compress(b"unpacked text"),
                                        b"Content-Encoding: gzip\r\n"))
                elif path == b"/download":
                    conn.sendall(answer(200, DOWNLOAD_BODY))
                elif path == b"/status404":
                    conn.sendall(answer(404, b"not found"))
                elif path == b"/empty":
                    conn.sendall(answer(200, b""))
                elif path == b"/stall":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")
                elif path == b"/silent":
                    pass
                elif path == b"/reset":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-")
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                else:
                    conn.sendall(answer(200, b"ok"))
        except OSError:
            pass
        finally:
            conn.close()

    def run(self):
        print("PORT %d" % self.listener.getsockname()[1], flush=True)
        while True:
            conn, _ = self.listener.accept()
            with self.lock:
                self.connections += 1
                number = self.connections
            threading.Thread(target=self.serve, args=(conn, number), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    Server(parser.parse_args().log).run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
