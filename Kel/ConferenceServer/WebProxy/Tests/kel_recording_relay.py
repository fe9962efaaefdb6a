#!/usr/bin/env python3
"""A TCP relay that records what passes: listens on 127.0.0.1 at a free port,
prints the port, and relays every connection to 127.0.0.1:TARGET_PORT until
stdin closes. Each chunk goes to the record file as one JSON line:
{"conn": n, "dir": "up" or "down", "hex": bytes}, in the order read.

usage: kel_recording_relay.py TARGET_PORT RECORD_FILE
"""
import json
import socket
import sys
import threading

target, record = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()


def pump(source, sink, conn, direction):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            with lock, open(record, "a") as f:
                f.write(json.dumps({"conn": conn, "dir": direction, "hex": data.hex()}) + "\n")
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(listener):
    conn = 0
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        upstream = socket.create_connection(("127.0.0.1", target))
        threading.Thread(target=pump, args=(client, upstream, conn, "up"), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, conn, "down"), daemon=True).start()
        conn += 1


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
threading.Thread(target=serve, args=(listener,), daemon=True).start()
sys.stdin.read()
