#!/usr/bin/env python3
"""A CONNECT proxy that answers as a script says, for what real proxies will
not do. Listens on 127.0.0.1 at a free port, prints the port, then serves
until stdin closes. Every request head it reads goes to the record file, one
JSON line each. After a 200 it echoes the tunnel's bytes.

usage: kel_scripted_connect_proxy.py SCENARIO RECORD_FILE
"""
import json
import socket
import sys
import threading

# A challenge without extended session security (flags 0x00008205).
NTLM_CHALLENGE = ("TlRMTVNTUAACAAAAAAAAADgAAAAFggAAASNFZ4mrze8AAAAAAAAAAAAAAAAAAAAA")

scenario, record = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    with lock, open(record, "a") as f:
        f.write(json.dumps(head) + "\n")
    return head


def echo(conn):
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            return
        conn.sendall(chunk)


def auth(head):
    for line in head.split("\r\n"):
        if line.lower().startswith("proxy-authorization:"):
            return line.split(":", 1)[1].strip()
    return ""


def serve(conn):
    try:
        head = read_head(conn)
        if head is None:
            return
        ok = b"HTTP/1.0 200 Connection established\r\n\r\n"
        if scenario == "split":
            for byte in ok:
                conn.sendall(bytes([byte]))
            echo(conn)
        elif scenario == "noise":
            conn.sendall(b"garbage HTT\r\nxx" + ok)
            echo(conn)
        elif scenario == "flood":
            conn.sendall(b"HTTP/1.0 200 " + b"x" * 65537)
            echo(conn)
        elif scenario == "tunnelbytes":
            conn.sendall(ok + b"WELCOME")
            echo(conn)
        elif scenario == "notfound":
            conn.sendall(b"HTTP/1.0 403 Forbidden 200\r\n\r\n")
        elif scenario == "body407":
            if not auth(head).startswith("Basic "):
                body = b"HTTP/1.1 200 Connection established\r\n\r\n"
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"kel\"\r\n"
                             b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                conn.recv(1)
                return
            conn.sendall(ok)
            echo(conn)
        elif scenario == "basicrefused":
            conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"kel\"\r\nContent-Length: 0\r\n\r\n")
            conn.recv(1)
        elif scenario == "negotiate":
            while head is not None:
                credential = auth(head)
                if credential.startswith("NTLM TlRMTVNTUAAD"):
                    conn.sendall(ok)
                    echo(conn)
                    return
                if credential.startswith("NTLM "):
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: NTLM " + NTLM_CHALLENGE.encode() +
                                 b"\r\nContent-Length: 0\r\n\r\n")
                else:
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"
                                 b"Content-Length: 0\r\nProxy-Connection: close\r\n\r\n")
                    return
                head = read_head(conn)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), listener.close()), daemon=True).start()
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
