"""A scripted HTTP(S) server on python3's standard library, for tests.

    kel_fake_http_server.py [--cert FILE --key FILE]

Listens on 127.0.0.1, port chosen by the system, and prints "port N" first.
Then, for every request, one line: the JSON record of the request (method,
path, headers, body as Latin-1 text), after the answer has gone out. The path
says what to answer:
    /status/N           status N, body "status N" (302 also gets a Location)
    /delay/MS           waits MS milliseconds, then 200
    /close-after-headers  promises 1000 bytes, sends 10, closes
    /bytes/N            200 with N bytes of "x"
    anything else       200, body "ok"
Ends on SIGTERM or when its standard input closes.
"""
import json
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()


def record(handler, body):
    line = json.dumps({
        "method": handler.command,
        "path": handler.path,
        "headers": {k: v for k, v in handler.headers.items()},
        "body": body.decode("latin-1"),
    })
    with lock:
        print(line, flush=True)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        parts = path.strip("/").split("/")
        status, payload, extra = 200, b"ok", {}
        if parts[0] == "status" and len(parts) > 1:
            status = int(parts[1])
            payload = ("status %d" % status).encode()
            if status == 302:
                extra["Location"] = "http://127.0.0.1:1/moved"
            if status == 407:
                extra["Proxy-Authenticate"] = "Basic realm=\"x\""
        elif parts[0] == "delay" and len(parts) > 1:
            time.sleep(int(parts[1]) / 1000.0)
        elif parts[0] == "close-after-headers":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            self.close_connection = True
            record(self, body)
            return
        elif parts[0] == "bytes" and len(parts) > 1:
            payload = b"x" * int(parts[1])
        try:
            self.send_response(status)
            for k, v in extra.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass
        record(self, body)

    do_GET = answer
    do_POST = answer


def main():
    args = sys.argv[1:]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if "--cert" in args:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
