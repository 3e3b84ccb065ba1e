"""HTTP/1.1 test server (standard library).

POST /echo echoes the body with Content-Length; POST /chunked echoes it in
chunked transfer coding; POST /close answers and closes the connection.
Fault routes:
  /drop             reads the request and closes without an answer
  /linger-close     answers (keep-alive), then closes the idle connection;
                    /seen of "/linger-close/closed" tells when it has
  /announce/N       Content-Length N, then 1000 bytes and silence
  /endless-chunked  chunks until the client goes away
  /until-close/N    N bytes delimited by the end of the connection
  /stall            a chunked head and one chunk, then silence
  /seen             body "PATH\nBODY": how often that request was read
  /open             how many connections are open now, this one included
  /sleep/MS         like /echo, answered after MS milliseconds
GET-free: every route is POST. Every response carries x-connection, a
per-connection number, and x-seen, how many requests this server has read
on that path and body.
Prints "PORT <n>" once listening.
"""
import argparse
import itertools
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_ids = itertools.count(1)
_seen: dict = {}
_seen_lock = threading.Lock()
_open = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        global _open
        super().setup()
        self.conn_id = next(_ids)
        with _seen_lock:
            _open += 1

    def finish(self):
        global _open
        try:
            super().finish()
        finally:
            with _seen_lock:
                _open -= 1

    def log_message(self, *args):
        pass

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        with _seen_lock:
            key = (self.path, body)
            _seen[key] = _seen.get(key, 0) + 1
            seen = _seen[key]
        if self.path == "/seen":
            path, _, asked = body.partition(b"\n")
            with _seen_lock:
                out = str(_seen.get((path.decode(), asked), 0)).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)
            return
        if self.path == "/open":
            with _seen_lock:
                out = str(_open).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(out)))
            self.end_headers()
            self.wfile.write(out)
            return
        if self.path.startswith("/sleep/"):
            time.sleep(int(self.path[len("/sleep/"):]) / 1000)
        if self.path == "/drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.path.startswith("/announce/") or self.path == "/stall" or self.path == "/endless-chunked":
            self.send_response(200)
            if self.path == "/stall" or self.path == "/endless-chunked":
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", self.path[len("/announce/"):])
            self.end_headers()
            chunk = b"x" * 1000
            try:
                if self.path.startswith("/announce/"):
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(60)
                elif self.path == "/stall":
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                    self.wfile.flush()
                    time.sleep(60)
                else:
                    big = b"y" * 65536
                    while True:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(big), big))
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path.startswith("/until-close/"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            left = int(self.path[len("/until-close/"):])
            try:
                while left > 0:
                    part = min(left, 65536)
                    self.wfile.write(b"z" * part)
                    left -= part
            except OSError:
                pass
            self.close_connection = True
            return
        self.send_response(200)
        self.send_header("x-connection", str(self.conn_id))
        self.send_header("x-auth", self.headers.get("Authorization", ""))
        self.send_header("x-seen", str(seen))
        if self.path == "/chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 1000):
                part = body[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        if self.path == "/close":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        if self.path == "/linger-close":
            self.wfile.flush()
            time.sleep(0.1)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            # Counted once the hang-up is on its way, so a test can wait for it.
            with _seen_lock:
                key = ("/linger-close/closed", body)
                _seen[key] = _seen.get(key, 0) + 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    # A backlog for bursts of connections at once.
    ThreadingHTTPServer.request_queue_size = 128
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
    sys.exit(0)
