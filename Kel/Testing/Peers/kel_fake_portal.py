"""A fake conferencing portal for tests, on python3's standard library only.

    kel_fake_portal.py [--cert FILE --key FILE] [--host ADDRESS]

Listens on 127.0.0.1 (or ADDRESS, e.g. ::1) at a port the system chooses
and prints "port N" first.
With --cert/--key the port serves TLS and plain HTTP both: a connection
whose first byte opens a TLS handshake is answered over TLS, any other in
the clear (so an http:// address can move to https:// on the same port). Then it reads commands on its standard input, one
per line, and answers each with one line:

    scenario <json>   replaces the scenario (answers "ok")
    requests          the requests answered since the last "requests", then
                      forgets them: per request lines "KEY VALUE" (VALUE a
                      JSON string; KEY method, path, header:NAME, body,
                      request, ns, field:NAME), then "end"; at last "done"

It ends on SIGTERM or when its standard input closes.

Served paths: POST to /services/[v1_1/]TalvoPortal{User,Guest,CAC,General}Service
and /services/TalvoDesktopService, answered by SOAP action; any other path
(GET or POST: linkendpoint.ajax, downloads, PAC files) answered by its path
without the query. What is not in the scenario gets 404.

The scenario:
    {"auth": ["user", "password", "key"...], optional: Basic required on services
                                            (the password or one of the keys)
     "tokens": ["token", ...],              endpoint tokens, taken with any user name
     "actions": {"logIn": ANSWER, ...},     by the SOAPAction header (unquoted)
     "paths": {"/file.bin": ANSWER, ...}}
An ANSWER holds any of:
    "status": N (200; a fault 500)
    "response": "LogInResponse", "fields": [["pak", "k"], ["Entity", [[...]]]]
        the answer element with its children in order, written in a SOAP
        envelope (a list value is a nested element; values are escaped)
    "fault": {"detail": "WrongPINFault" or null, "faultstring": "...",
              "faultcode": "soap:Server"}
    "body": "raw text"             the body as it stands
    "size": N                      a body of N bytes "x" (streamed)
    "download": N                  a body of N bytes (byte i is i % 251)
    "location": "URL"              a Location header (redirects)
    "headers": {"Name": "value"}   more headers; a Content-Type given (null:
                                   none at all) replaces "text/xml;charset=UTF-8"
    "delay_ms": N                  waits before answering
    "directory": {...}             a page of a directory by the request's
        Filter/start and Filter/limit: {"response": "SearchResponse",
        "total": N, "tag": "" (before each display name), "page": N (the
        most a page holds), "rooms": [i...] (EntityType Room), "owners":
        {"i": "owner"}, "disabled": [i...] (canJoinMeeting false)}; entity
        i is "e<i>" named "<tag>Name <i>"
An action's ANSWER may be a list of ANSWERs: its requests take them in turn
(the last repeats), as a portal whose state changes between requests.
At the top level, "plain": ANSWER answers every request that came in the
clear to a portal serving TLS, whatever it asks.
    "close": true                  closes the connection without an answer

Every request is recorded: method, path, scheme, headers, body (Latin-1) and, for an
XML body, "request" (the local name of the Body's first element), "ns" (its
namespace) and "fields" (its children as [local name, text] pairs, as
xml.etree reads them; the children of a nested element follow as
"outer/inner" in its place).
"""
import json
import re
import signal
import socket
import ssl
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

lock = threading.Lock()
scenario = {}
records = []
turns = {}  # requests of each listed action since the scenario came

SERVICE = re.compile(r"^/services/((v1_1/)?TalvoPortal(User|Guest|CAC|General)Service|TalvoDesktopService)$")
ENVELOPE_OPEN = ('<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
                 "<soapenv:Body>")
ENVELOPE_CLOSE = "</soapenv:Body></soapenv:Envelope>"
ANSWER_NS = "http://portal.fake.test/services/v1_1"


def local(tag):
    return tag.split("}", 1)[1] if tag.startswith("{") else tag


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def children(fields):
    out = []
    for name, value in fields:
        if isinstance(value, list):
            out.append("<%s>%s</%s>" % (name, children(value), name))
        else:
            out.append("<%s>%s</%s>" % (name, escape(str(value)), name))
    return "".join(out)


def answer_body(answer):
    if "body" in answer:
        return answer["body"].encode("utf-8")
    if "fault" in answer:
        fault = answer["fault"]
        detail = fault.get("detail")
        inner = "<%s><ErrorMessage>%s</ErrorMessage></%s>" % (detail, escape(fault.get("faultstring", "")), detail) \
            if detail else ""
        text = "<soapenv:Fault><faultcode>%s</faultcode>" % escape(fault.get("faultcode", "soapenv:Server"))
        if fault.get("faultstring") is not None:
            text += "<faultstring>%s</faultstring>" % escape(fault["faultstring"])
        text += "<detail>%s</detail></soapenv:Fault>" % inner
        return (ENVELOPE_OPEN + text + ENVELOPE_CLOSE).encode("utf-8")
    if "response" in answer:
        name = answer["response"]
        text = '<ns2:%s xmlns:ns2="%s">%s</ns2:%s>' % (name, ANSWER_NS, children(answer.get("fields", [])), name)
        return (ENVELOPE_OPEN + text + ENVELOPE_CLOSE).encode("utf-8")
    return b""


def directory_answer(d, body):
    fields = dict((k, v) for k, v in read_fields(body).get("fields", []))
    try:
        start = int(fields.get("Filter/start", "0") or 0)
        limit = int(fields.get("Filter/limit", "32") or 32)
    except ValueError:
        start, limit = 0, 32
    total = int(d.get("total", 0))
    n = max(0, min(limit, int(d.get("page", limit)), total - start))
    out = [["total", str(total)]]
    for i in range(start, start + n):
        entity = [["entityID", "e%d" % i],
                  ["EntityType", "Room" if i in d.get("rooms", []) else "Member"],
                  ["displayName", "%sName %d" % (d.get("tag", ""), i)],
                  ["extension", str(100 + i)]]
        if str(i) in d.get("owners", {}):
            entity.append(["ownerID", d["owners"][str(i)]])
        if i in d.get("disabled", []):
            entity.append(["canJoinMeeting", "false"])
        out.append(["Entity", entity])
    return {"response": d.get("response", "SearchResponse"), "fields": out}


def flatten(element, path):
    out = []
    for c in element:
        name = path + local(c.tag)
        if len(c):
            out.extend(flatten(c, name + "/"))
        else:
            out.append([name, c.text or ""])
    return out


def read_fields(body):
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        return {"parse_error": str(e)}
    for element in root:
        if local(element.tag) == "Body" and len(element):
            request = element[0]
            return {"request": local(request.tag), "ns": namespace(request.tag),
                    "fields": flatten(request, "")}
    return {"parse_error": "no body element"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "scheme": "https" if isinstance(self.connection, ssl.SSLSocket) else "http",
                 "headers": {k: v for k, v in self.headers.items()},
                 "body": body.decode("latin-1")}
        if body.lstrip().startswith(b"<"):
            entry.update(read_fields(body))
        with lock:
            records.append(entry)

    def send(self, status, payload, headers=None):
        try:
            self.send_response(status)
            typed = False
            for k, v in (headers or {}).items():
                typed = typed or k.lower() == "content-type"
                if v is not None:
                    self.send_header(k, v)
            if not typed:
                self.send_header("Content-Type", "text/xml;charset=UTF-8")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def authorised(self, current):
        auth = current.get("auth")
        if not auth:
            return True
        import base64
        given = self.headers.get("Authorization", "")
        try:
            user, _, secret = base64.b64decode(given[6:]).decode("latin-1").partition(":") \
                if given.startswith("Basic ") else ("", "", "")
        except ValueError:
            return False
        # The user's password or a session key the portal gave the user; or
        # a token it gave an endpoint, which signs in as itself (any name).
        return (user == auth[0] and secret in auth[1:]) or secret in current.get("tokens", [])

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        self.record(body)
        with lock:
            current = scenario
        path = self.path.split("?")[0]
        if "plain" in current and tls_context is not None and not isinstance(self.connection, ssl.SSLSocket):
            answer = current["plain"]
        elif self.command == "POST" and SERVICE.match(path):
            # The general and guest services answer anyone, as a portal's
            # do: the log-in type and a guest's requests come before any
            # sign-in.
            open_service = SERVICE.match(path).group(3) in ("General", "Guest")
            if not open_service and not self.authorised(current):
                self.send(401, b"unauthorised", {"WWW-Authenticate": 'Basic realm="portal"'})
                return
            action = self.headers.get("SOAPAction", "").strip('"')
            answer = current.get("actions", {}).get(action)
            if isinstance(answer, list):
                with lock:
                    turn = turns.get(action, 0)
                    turns[action] = turn + 1
                answer = answer[min(turn, len(answer) - 1)] if answer else None
        else:
            answer = current.get("paths", {}).get(path)
        if answer is None:
            self.send(404, b"no scenario")
            return
        if "directory" in answer:
            answer = dict(answer, **directory_answer(answer["directory"], body))
        if answer.get("delay_ms"):
            time.sleep(answer["delay_ms"] / 1000.0)
        if answer.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        status = answer.get("status", 500 if "fault" in answer else 200)
        headers = dict(answer.get("headers", {}))
        if "location" in answer:
            headers["Location"] = answer["location"]
        if "size" in answer or "download" in answer:
            size = answer.get("size", answer.get("download"))
            try:
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"x" * 65536 if "size" in answer else bytes(i % 251 for i in range(251 * 261))
                sent = 0
                while sent < size:
                    if "size" in answer:
                        part = chunk[:min(len(chunk), size - sent)]
                    else:
                        offset = sent % 251
                        part = chunk[offset:offset + min(65000, size - sent)]
                    self.wfile.write(part)
                    sent += len(part)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        self.send(status, answer_body(answer), headers)

    do_GET = answer
    do_POST = answer


tls_context = None


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # On the connection's own thread: a TLS handshake opens with 0x16.
        if tls_context is not None:
            try:
                request.settimeout(10)
                first = request.recv(1, socket.MSG_PEEK)
                request.settimeout(None)
                if first == b"\x16":
                    request = tls_context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        super().finish_request(request, client_address)


def main():
    global scenario, records, tls_context
    args = sys.argv[1:]
    host = args[args.index("--host") + 1] if "--host" in args else "127.0.0.1"
    if ":" in host:
        Server.address_family = socket.AF_INET6
    server = Server((host, 0), Handler)
    if "--cert" in args:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_context.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        command, _, rest = line.strip().partition(" ")
        if command == "scenario":
            with lock:
                scenario = json.loads(rest)
                turns.clear()
            print("ok", flush=True)
        elif command == "requests":
            with lock:
                taken, records = records, []
            lines = []
            for r in taken:
                lines.append("method " + json.dumps(r["method"]))
                lines.append("path " + json.dumps(r["path"]))
                lines.append("scheme " + json.dumps(r["scheme"]))
                for k, v in r["headers"].items():
                    lines.append("header:%s %s" % (k, json.dumps(v)))
                lines.append("body " + json.dumps(r["body"]))
                for key in ("request", "ns", "parse_error"):
                    if key in r:
                        lines.append("%s %s" % (key, json.dumps(r[key])))
                for name, text in r.get("fields", []):
                    lines.append("field:%s %s" % (name, json.dumps(text)))
                lines.append("end")
            lines.append("done")
            print("\n".join(lines), flush=True)
        else:
            print("unknown command", flush=True)


if __name__ == "__main__":
    main()
