"""The demo conference's portal: a portal with state, on python3's standard library.

    KEL_DEMO_PORTAL_ACCOUNTS="USER:PASSWORD:NAME<newline>..." \
        kel_demo_portal.py --manager HOST:PORT [--contacts N] [--host ADDRESS] [--port N]

Serves plain HTTP on 127.0.0.1 (or ADDRESS) at port N (0: the system's
choice) and prints "port N" first. The first account is the user's; the
others are the demo participants, who sign in too. The state:
- a directory of N contacts (default 40, "Contact 1" ... with presence),
  the participants and the rooms; a search finds what it holds;
- the user's favorites (contacts added and removed), fetched as they stand;
- rooms: "Demo room" open to all, "PIN room" (PIN 1234), "Locked room";
  a PIN set or removed, a lock or an unlock, a room link made or removed is
  what the next request finds; a room link's key lets a guest in.
Requests are told apart by the SOAP body's first element. What the portal
does not know gets the fault a portal gives for an unknown operation
("Operation not found") and a line on standard error. A user service
request without the right Basic credentials gets 401.

On standard output, after "port N", one line per event the conference
manager acts on:
    link USER EID             an endpoint signed in as USER (a guest: guest-NAME)
    join EID ROOM             EID joins ROOM (room entity id), admitted
    call USER ENTITY          USER calls the contact ENTITY directly
    leave EID                 EID leaves its conference
Commands on standard input, each answered with one line:
    lock ROOM | unlock ROOM   ("ok" or "error no such room")
    room ROOM                 "room ROOM locked=0|1 pin=PIN|-"
    requests                  "requests N ACTIONS..." (the kinds answered so far)
It ends on SIGTERM or when its standard input closes.
"""
import base64
import json
import os
import re
import signal
import sys
import threading
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

ENVELOPE_OPEN = ('<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
                 "<soapenv:Body>")
ENVELOPE_CLOSE = "</soapenv:Body></soapenv:Envelope>"
ANSWER_NS = "http://portal.demo.test/services/v1_1"
SERVICE = re.compile(r"^/services/((v1_1/)?TalvoPortal(User|Guest|CAC|General)Service|TalvoDesktopService)$")

lock = threading.Lock()
out_lock = threading.Lock()
answered = {}  # request kind -> count


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def local(tag):
    return tag.split("}", 1)[1] if tag.startswith("{") else tag


def norm(name):
    n = name.lower()
    for suffix in ("request", "input", "response"):
        if n.endswith(suffix) and n != suffix:
            n = n[: -len(suffix)]
    return n


def element(name, fields):
    out = []
    for key, value in fields:
        if value is None:
            continue
        if isinstance(value, list):
            out.append("<%s>%s</%s>" % (key, element(None, value), key))
        else:
            out.append("<%s>%s</%s>" % (key, escape(str(value)), key))
    inner = "".join(out)
    if name is None:
        return inner
    return '<ns2:%s xmlns:ns2="%s">%s</ns2:%s>' % (name, ANSWER_NS, inner, name)


def envelope(text):
    return (ENVELOPE_OPEN + text + ENVELOPE_CLOSE).encode("utf-8")


def fault(text, detail=None, code="soapenv:Server"):
    inner = "<%s><ErrorMessage>%s</ErrorMessage></%s>" % (detail, escape(text), detail) if detail else ""
    return envelope("<soapenv:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring><detail>%s</detail>"
                    "</soapenv:Fault>" % (code, escape(text), inner))


def boolean(v):
    return "true" if v else "false"


class State:
    def __init__(self, accounts, contacts, port):
        self.accounts = accounts  # [(user, password, name)]
        self.port = port
        self.entities = {}  # id -> dict
        self.order = []
        user = accounts[0]
        self.user_id = "m-" + user[0]
        self.add(self.user_id, "Member", user[2], "2000", status="Online", owner=None)
        for i, (u, _, name) in enumerate(accounts[1:]):
            self.add("m-" + u, "Member", name, str(2001 + i), status="Online")
        statuses = ["Online", "Offline", "Busy", "Online", "Offline"]
        for i in range(contacts):
            self.add("c-%d" % (i + 1), "Member", "Contact %d" % (i + 1), str(3000 + i + 1),
                     status=statuses[i % len(statuses)])
        self.add("room-demo", "Room", "Demo room", "1000", owner=self.user_id)
        self.add("room-pin", "Room", "PIN room", "1001", owner=self.user_id, pin="1234")
        self.add("room-locked", "Room", "Locked room", "1002", owner=self.user_id, locked=True)
        self.favorites = [e for e in ("m-" + a[0] for a in accounts[1:])]
        self.endpoints = {}  # EID -> user
        self.guests = {}  # guest id -> (name, room)
        self.next_guest = 1
        self.tokens = {}  # access token -> user

    def add(self, eid, kind, name, ext, status=None, owner=None, pin=None, locked=False):
        self.entities[eid] = {"id": eid, "type": kind, "name": name, "ext": ext, "status": status,
                              "owner": owner, "pin": pin, "locked": locked, "url": None}
        self.order.append(eid)

    def room_key(self, eid):
        """The key of the room's link; None while it has none."""
        return self.entities[eid].get("key")

    def entity_fields(self, eid):
        e = self.entities[eid]
        fields = [["entityID", e["id"]], ["EntityType", e["type"]], ["ownerID", e["owner"]],
                  ["displayName", e["name"]], ["extension", e["ext"]]]
        if e["type"] == "Member":
            fields.append(["emailAddress", "%s@demo.test" % e["id"]])
        fields += [["tenant", "Demo"], ["description", "Demo " + e["type"].lower()], ["Language", "en"]]
        if e["type"] == "Member":
            fields += [["MemberStatus", e["status"]], ["MemberMode", "Available"],
                       ["canCallDirect", boolean(e["status"] == "Online" and eid != self.user_id)],
                       ["canJoinMeeting", "true"], ["canRecordMeeting", "false"],
                       ["isInMyContacts", boolean(eid in self.favorites)]]
        else:
            members = 0
            fields += [["canCallDirect", "false"], ["canJoinMeeting", "true"], ["canRecordMeeting", "false"],
                       ["isInMyContacts", boolean(eid in self.favorites)],
                       ["RoomStatus", "Occupied" if members or eid == "room-demo" else "Empty"],
                       ["RoomMode", [["roomURL", e["url"]], ["isLocked", boolean(e["locked"])],
                                     ["hasPIN", boolean(e["pin"] is not None)], ["roomPIN", e["pin"]]]]]
        return fields

    def find(self, fields, keys=("entityid", "roomid", "conferenceid", "memberid")):
        for k in keys:
            v = fields.get(k)
            if v in self.entities:
                return v
        ext = fields.get("extension")
        for eid in self.order:
            if ext and self.entities[eid]["ext"] == ext:
                return eid
        return None

    def search(self, pool, fields):
        query = (fields.get("query") or "").strip().lower()
        try:
            start = int(fields.get("start") or 0)
            limit = int(fields.get("limit") or 50)
        except ValueError:
            start, limit = 0, 50
        found = [eid for eid in pool
                 if not query or query in self.entities[eid]["name"].lower() or query in self.entities[eid]["ext"]]
        page = found[start:start + max(0, limit)]
        return [["total", str(len(found))]] + [["Entity", self.entity_fields(eid)] for eid in page]


def fields_of(body):
    """The request's first element's local name and its leaves by local name (lower case)."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None, {}
    for child in root:
        if local(child.tag) == "Body" and len(child):
            request = child[0]
            leaves = {}
            for e in request.iter():
                if e is not request and not len(e):
                    leaves.setdefault(local(e.tag).lower(), (e.text or "").strip())
            return local(request.tag), leaves
    return None, {}


def schema_responses():
    """The response elements the client's schema knows, by their normalised name."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "..", "Products", "Common", "KcsoapClient", "Schema", "Kcsoap.xsd")
    names = {}
    try:
        with open(path, encoding="utf-8") as f:
            for name in re.findall(r'<xs:element name="(\w+Response)"', f.read()):
                names[norm(name)] = name
    except OSError:
        pass
    return names


RESPONSES = schema_responses()
OPEN_REQUESTS = {"getportalversion", "logintype", "clientversion", "getloginandwelcomebanner", "getportalfeatures"}
ALIASES = {"loginguest": "loginasguest", "loginasguest": "loginasguest", "linkendpointguest": "linkendpointtoguest",
           "joinconferenceguest": "guestjoinconference", "getroomaccessoptions": "roomaccessoptions",
           "getportalprefix": "portalprefix", "getlogintypehcanonymous": "logintype", "createroomurl": "createroomurl"}


def response_name(kind):
    n = norm(kind)
    n = ALIASES.get(n, n)
    if n in RESPONSES:
        return RESPONSES[n]
    if n.startswith("get") and n[3:] in RESPONSES:
        return RESPONSES[n[3:]]
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def send(self, status, payload, headers=None):
        try:
            self.send_response(status)
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.send_header("Content-Type", "text/xml;charset=UTF-8")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def user(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Basic "):
            return None
        try:
            user, _, password = base64.b64decode(header[6:]).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return None
        # The password, or the access key the sign-in gave; or a token the
        # portal made, which comes with the endpoint's id as the user.
        for u, p, _ in self.state.accounts:
            if u == user and password in (p, "pak-" + u):
                return u
        return self.state.tokens.get(password)

    def do_GET(self):
        self.send(404, b"not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        path = self.path.split("?")[0]
        match = SERVICE.match(path)
        if not match:
            self.send(404, b"not found")
            return
        kind, fields = fields_of(body)
        if kind is None:
            self.send(500, fault("Unexpected subelement", None, "soapenv:Client"))
            return
        # What a client asks before it signs in is answered to anyone.
        open_service = match.group(3) in ("General", "Guest") or norm(kind) in OPEN_REQUESTS
        user = self.user()
        if not open_service and user is None:
            if os.environ.get("KEL_DEMO_PORTAL_DEBUG"):
                sys.stderr.write("demo portal: 401 for %s (%s)\n" % (kind, self.headers.get("Authorization")))
            self.send(401, b"unauthorised", {"WWW-Authenticate": 'Basic realm="portal"'})
            return
        with lock:
            status, payload = self.answer(kind, fields, user)
            if status == 200:
                answered[norm(kind)] = answered.get(norm(kind), 0) + 1
        self.send(status, payload)

    # ---- the requests, with the lock held ----
    def answer(self, kind, fields, user):
        s = self.state
        n = ALIASES.get(norm(kind), norm(kind))
        name = response_name(kind)
        ok = [["OK", "OK"]]

        def reply(items):
            return 200, envelope(element(name, items))

        if name is None:
            sys.stderr.write("demo portal: unknown request %s\n" % kind)
            return 500, fault("Operation not found", None, "soapenv:Client")
        if n == "getportalversion":
            return reply([["portalVersion", "3.2.1"]])
        if n == "logintype":
            return reply([["LogInType", "PORTAL"], ["url", ""]])
        if n == "getportalfeatures":
            return reply([["PortalFeature", [["feature", f], ["enable", "true"]]]
                          for f in ("Guest", "EndpointPublicChat", "EndpointPrivateChat", "16TILES")])
        if n == "login":
            return reply([["pak", "pak-" + user], ["vmaddress", "km@" + MANAGER], ["loctag", "demo"]])
        if n == "linkendpoint":
            eid = fields.get("eid", "")
            s.endpoints[eid] = user
            say("link %s %s" % (user, eid))
            return reply([["Entity", s.entity_fields("m-" + user)]])
        if n in ("getusername",):
            return reply([["realUserName", user]])
        if n == "myaccount":
            return reply([["Entity", s.entity_fields("m-" + user)]])
        if n == "search":
            return reply(s.search(s.order, fields))
        if n == "searchmycontacts":
            return reply(s.search([e for e in s.favorites if e in s.entities], fields))
        if n in ("searchbyentityid", "getentitybyentityid"):
            eid = s.find(fields)
            if eid is None:
                return 500, fault("InvalidArgumentFault", "InvalidArgumentFault")
            return reply([["total", "1"], ["Entity", s.entity_fields(eid)]])
        if n == "addtomycontacts":
            eid = s.find(fields)
            if eid is None:
                return 500, fault("InvalidArgumentFault", "InvalidArgumentFault")
            if eid not in s.favorites:
                s.favorites.append(eid)
            return reply(ok)
        if n == "removefrommycontacts":
            eid = s.find(fields)
            if eid in s.favorites:
                s.favorites.remove(eid)
            return reply(ok)
        if n in ("createroompin", "removeroompin", "lockroom", "unlockroom", "createroomurl", "removeroomurl"):
            eid = s.find(fields)
            if eid is None or s.entities[eid]["type"] != "Room":
                return 500, fault("Invalid room", "InvalidArgumentFault")
            room = s.entities[eid]
            if n == "createroompin":
                room["pin"] = fields.get("pin") or None
            elif n == "removeroompin":
                room["pin"] = None
            elif n in ("lockroom", "unlockroom"):
                room["locked"] = n == "lockroom"
            elif n == "createroomurl":
                room["key"] = base64.b16encode(os.urandom(6)).decode().lower()
                room["url"] = "http://127.0.0.1:%d/flex.html?roomdirect.html&key=%s" % (s.port, room["key"])
            else:
                room["url"] = room["key"] = None
            return reply(ok)
        if n == "roomaccessoptions":
            eid = s.find(fields) or "room-demo"
            room = s.entities[eid]
            return reply([["RoomAccessOption", [["accessOption", "extension"], ["value", room["ext"]]]],
                          ["RoomAccessOption", [["accessOption", "PIN"], ["value", room["pin"] or ""]]],
                          ["RoomAccessOption", [["accessOption", "roomURL"], ["value", room["url"] or ""]]]])
        if n == "getentitybyroomkey":
            eid = self.by_key(fields.get("roomkey", ""))
            if eid is None:
                return 500, fault("Invalid room", "InvalidArgumentFault")
            return reply([["Entity", s.entity_fields(eid)]])
        if n == "getinvitecontent":
            eid = s.find(fields) or "room-demo"
            return reply([["content", "Join me in %s: extension %s" % (s.entities[eid]["name"],
                                                                         s.entities[eid]["ext"])],
                          ["subject", "Demo conference"]])
        if n == "joinconference":
            eid = s.find(fields)
            if eid is None:
                return 500, fault("Invalid room", "InvalidArgumentFault")
            refused = self.admit(eid, fields.get("pin", ""))
            if refused:
                return refused
            endpoint = self.endpoint_of(user)
            say("join %s %s" % (endpoint, eid))
            return reply(ok)
        if n == "directcall":
            eid = s.find(fields)
            if eid is None or s.entities[eid]["type"] != "Member":
                return 500, fault("Failed to place Direct Call", "GeneralFault")
            say("call %s %s" % (user, eid))
            return reply(ok)
        if n == "inviteconference" or n == "invitetoconference":
            return reply(ok)
        if n == "leaveconference":
            say("leave %s" % self.endpoint_of(user))
            return reply(ok)
        if n == "getparticipants":
            people = [e for e in s.order if s.entities[e]["type"] == "Member"][1:len(s.accounts)]
            return reply([["total", str(len(people))]] + [["Entity", s.entity_fields(e)] for e in people])
        if n == "loginasguest":
            eid = self.by_key(fields.get("roomkey", ""))
            if eid is None:
                return 500, fault("Invalid room", "InvalidArgumentFault")
            guest = s.next_guest
            s.next_guest += 1
            s.guests[str(guest)] = (fields.get("guestname") or "Guest", eid)
            room = s.entities[eid]
            return reply([["guestID", str(guest)], ["isLocked", boolean(room["locked"])],
                          ["hasPin", boolean(room["pin"] is not None)], ["vmaddress", "km@" + MANAGER],
                          ["loctag", "demo"], ["un", "guest-%d" % guest], ["pak", "pak-guest-%d" % guest],
                          ["portal", "http://127.0.0.1:%d" % s.port], ["portalVersion", "3.2.1"]])
        if n == "linkendpointtoguest":
            guest = fields.get("guestid", "")
            eid = fields.get("eid", "")
            if guest in s.guests:
                s.endpoints[eid] = "guest-" + guest
                say("link guest-%s %s" % (guest, eid))
            return reply(ok)
        if n == "guestjoinconference":
            guest = fields.get("guestid", "")
            if guest not in s.guests:
                return 500, fault("Invalid room", "InvalidArgumentFault")
            room = s.guests[guest][1]
            refused = self.admit(room, fields.get("pin", ""))
            if refused:
                return refused
            say("join %s %s" % (self.endpoint_of("guest-" + guest), room))
            return reply(ok)
        if n == "logout":
            return reply(ok)
        if n == "createroom":
            eid = "room-%d" % (len(s.order) + 1)
            s.add(eid, "Room", fields.get("name") or "Room", fields.get("extension") or str(5000 + len(s.order)),
                  owner=s.user_id if user else None)
            return reply([["Entity", s.entity_fields(eid)]])
        if n == "deleteroom":
            eid = s.find(fields)
            if eid is None or s.entities[eid]["type"] != "Room":
                return 500, fault("Invalid room", "InvalidArgumentFault")
            del s.entities[eid]
            s.order.remove(eid)
            return reply(ok)
        if n == "clientversion":
            return reply([["CurrentTag", "0"], ["InstallerURI", ""]])
        if n == "browseraccesskey":
            return reply([["BrowserAccessKey", "bak-" + (user or "guest")]])
        if n == "startmyconference":
            say("join %s room-demo" % self.endpoint_of(user))
            return reply([["Status", "Started"]])
        if n == "getconferenceid":
            return reply([["conferenceID", "room-demo"]])
        if n == "getrecordingprofiles":
            return reply([["total", "0"]])
        if n == "getwebcasturl":
            return reply([["webCastURL", ""], ["hasWebCastPIN", "false"]])
        if n in ("getmoderatorurlwithtoken", "getmoderatorurl"):
            return reply([["moderatorURL", ""], ["hasModeratorPIN", "false"]])
        if n == "generateauthtoken":
            token = "token-%d-%s" % (len(s.tokens) + 1, base64.b16encode(os.urandom(8)).decode())
            s.tokens[token] = user
            return reply([["authToken", token]])
        if n == "getloginandwelcomebanner":
            return reply([["loginBannerText", "Welcome to the demo conference"]])
        if n == "portalprefix":
            return reply([["portalPrefix", "demo"]])
        if n == "getchangepasswordhtmlurlwithtoken":
            return reply([["changePasswordHtmlUrlWithToken", ""]])
        if n == "createscheduledroom":
            return reply([["extension", "1000"], ["pin", ""], ["inviteContent", "Join the demo room"],
                          ["roomURL", "http://127.0.0.1:%d/" % s.port]])
        # The rest (media, recording, hands, webcasts, moderator PINs,
        # tokens, the conference's all-mutes) are taken and answered OK.
        return reply(ok)

    def by_key(self, key):
        for eid in self.state.order:
            if key and self.state.room_key(eid) == key and self.state.entities[eid]["type"] == "Room":
                return eid
        return None

    def admit(self, eid, pin):
        room = self.state.entities[eid]
        if room["locked"]:
            return 500, fault("ConferenceLockedFault", "ConferenceLockedFault")
        if room["pin"] is not None and pin != room["pin"]:
            return 500, fault("Wrong PIN", "WrongPinFault")
        return None

    def endpoint_of(self, user):
        for eid, u in self.state.endpoints.items():
            if u == user:
                return eid
        return "-"


class Server(ThreadingHTTPServer):
    daemon_threads = True


MANAGER = ""


def main():
    global MANAGER
    args = sys.argv[1:]

    def value(name, default):
        return args[args.index(name) + 1] if name in args else default

    # The accounts come in the environment, not on the command line that
    # every user of the machine can read.
    accounts = []
    for entry in os.environ.get("KEL_DEMO_PORTAL_ACCOUNTS", "").split("\n"):
        if entry.count(":") >= 2:
            user, password, name = entry.split(":", 2)
            accounts.append((user, password, name))
    if not accounts:
        sys.stderr.write("usage: KEL_DEMO_PORTAL_ACCOUNTS=USER:PASSWORD:NAME... kel_demo_portal.py --manager HOST:PORT\n")
        return 2
    MANAGER = value("--manager", "127.0.0.1:0")
    host = value("--host", "127.0.0.1")
    server = Server((host, int(value("--port", "0"))), Handler)
    Handler.state = State(accounts, int(value("--contacts", "40")), server.server_address[1])
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say("port %d" % server.server_address[1])
    s = Handler.state
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        with lock:
            if words[0] in ("lock", "unlock", "room") and len(words) == 2:
                room = s.entities.get(words[1])
                if room is None or room["type"] != "Room":
                    say("error no such room")
                elif words[0] == "room":
                    say("room %s locked=%d pin=%s" % (words[1], room["locked"], room["pin"] or "-"))
                else:
                    room["locked"] = words[0] == "lock"
                    say("ok %s %s" % (words[0], words[1]))
            elif words[0] == "requests":
                say("requests %d %s" % (len(answered), " ".join(sorted(answered))))
            else:
                say("error unknown command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
