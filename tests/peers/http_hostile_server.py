#!/usr/bin/env python3
"""A hostile HTTP/1.1 server on loopback, for the HTTP client's bounds.

Prints "PORT <n>" once it listens; its bomb is made in the background from the start, so that an
answer seldom waits on it. It reads one request head per connection and answers by the
path of the target:
  /endless-chunked  200 chunked, chunks of 1 MiB for as long as the client reads
  /huge-length      200 with Content-Length: 10737418240, then bytes for as long as the client reads
  /gzip-bomb        200 gzip, a small body that inflates to 64 MiB of zeros
  /trickle          200 with Content-Length: 100, then one byte every 0.5 s
  /slow-head        a response head sent one byte every 0.2 s, never ending
  /steady           200 with Content-Length: 122880, sent in 4 KiB pieces every 0.1 s (3 s)
  /split            the request line it got, echoed as the body (to show what reached it)
Each request line received is printed as "REQUEST <line>" on standard output.
"""

import socket
import sys
import threading
import time
import zlib

BOMB_SIZE = 64 << 20
_bomb = None
_bomb_lock = threading.Lock()


def gzip_bomb():
    global _bomb
    with _bomb_lock:
        if _bomb is None:
            packer = zlib.compressobj(6, zlib.DEFLATED, 16 + 15)
            block = bytes(1 << 20)
            parts = [packer.compress(block) for _ in range(BOMB_SIZE >> 20)]
            parts.append(packer.flush())
            _bomb = b"".join(parts)
        return _bomb


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            return None
        data += more
    return data


def serve(conn):
    try:
        head = read_head(conn)
        if head is None:
            return
        line = head.split(b"\r\n", 1)[0]
        print("REQUEST " + line.decode("latin-1"), flush=True)
        parts = line.split(b" ")
        path = parts[1] if len(parts) > 1 else b""
        if path == b"/endless-chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"100000\r\n" + b"x" * (1 << 20) + b"\r\n"
            while True:
                conn.sendall(chunk)
        elif path == b"/huge-length":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n")
            block = b"y" * (1 << 20)
            while True:
                conn.sendall(block)
        elif path == b"/gzip-bomb":
            bomb = gzip_bomb()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n"
                         % len(bomb) + bomb)
            time.sleep(30)
        elif path == b"/trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
            for _ in range(100):
                time.sleep(0.5)
                conn.sendall(b"z")
        elif path == b"/slow-head":
            for byte in b"HTTP/1.1 200 OK\r\nX-Padding: " + b"p" * 100000:
                conn.sendall(bytes([byte]))
                time.sleep(0.2)
        elif path == b"/steady":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (30 * 4096))
            for _ in range(30):
                time.sleep(0.1)
                conn.sendall(b"s" * 4096)
            time.sleep(30)
        else:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(line) + line)
            time.sleep(30)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=gzip_bomb, daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
