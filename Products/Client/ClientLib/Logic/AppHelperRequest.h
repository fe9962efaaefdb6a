// What the local helper server makes of its input, apart from the sockets:
// the UDP commands ("ping", "kel://" URIs), the browser's HTTP/1.1 GET
// requests (sign-in, room link, status values), the Flash policy request,
// and the URI decoding they share. Pure functions of the input and of a
// context the server fills per request, so that tests and fuzzers drive
// them without sockets.
//
// An HTTP request is answered only when its Host is this machine at the
// server's port (127.0.0.1, [::1] or localhost); status values other than
// "eid" and "epstatus" need the session key in a "SecureID: {<key>}" line;
// a redirect target must be an http(s) address without control characters
// (blanks around it are trimmed first, as a browser does) whose Location
// fits the answer. A request that is refused is answered all the same: 400
// when malformed, 405 for a method other than GET, 505 for another HTTP
// version. A "quit" datagram must carry this session's key ("key=<key>").
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPHELPERREQUEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPHELPERREQUEST_H

#include <string>
#include <utility>
#include <vector>

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientEventRecords.h"

enum AppHelperEvent_ : KelUint32 {
    APP_HELPEREVENT_SIGNIN = 0,
    APP_HELPEREVENT_CLIENT_LINK = 1,
    APP_HELPEREVENT_QUIT = 2,
    APP_HELPEREVENT_PING = 3,  // never raised by the server
    APP_HELPEREVENT_ECHO = 4,  // never raised by the server
    APP_HELPEREVENT_NONE = 0xFFFFFFFFu,
};

// The room-link record of APP_HELPEREVENT_CLIENT_LINK.
struct AppHelperClientLink_ {
    KelUint8 reserved;  // 0
    char portalAddress[257];
    char roomKey[128];
};
static_assert(sizeof(AppHelperClientLink_) == 386);

// The longest header block the server collects before it answers 400.
inline constexpr KelSizeT kAppHelperMaxRequest = 8192;

// What a request may read, filled by the server for each request.
struct AppHelperRequestContext_ {
    const char *endpointId = "";
    KelUint16 port = 0;
    const char *buildTag = "";
    const char *userId = "";
    const char *portalAddress = "";
    KelUint32 managerStatus = 0;  // 0 inactive, 1 registered, 2 bound
    KelBool logicIdle = true;
    KelBool clientLinkEnabled = false;
};

// The outcome of one HTTP request or datagram.
struct AppHelperRequestResult_ {
    std::string answer;  // sent as it stands; empty: nothing is sent
    KelUint32 event = APP_HELPEREVENT_NONE;
    TalvoClientInEventSignIn_ signIn{};
    AppHelperClientLink_ link{};
    // The decoded request line with its secrets masked: what the log shows.
    std::string loggedRequest;
};

// Copies the first length characters of source into destination (room for
// length + 1), decoding "%" and up to two hexadecimal digits into one byte
// (the three characters "%XY" give one). The decoded length, or 0 when
// length is 0 or a "%" has no hexadecimal digit after it.
KelSizeT CopyUriUtf(char *destination, const char *source, KelSizeT length);

// Splits text at the first ":" into address and port (both emptied first;
// without ":" the whole text is the address).
void AppParseAddressPort(const char *text, std::string *address, std::string *port);

// A "kel://host[:port]/name[=value][&name[=value]...]" URI into its items,
// names lowercased; false on a parse error.
KelBool AppHelperParseUri(const char *text, KelSizeT length, std::vector<std::pair<std::string, std::string>> *items);

// One datagram: the answer ("ACK" or "NAK") and APP_HELPEREVENT_QUIT for a
// quit URI with the session key; a quit without it has no answer (empty).
void AppHelperProcessDatagram(const char *data, KelSizeT length, AppHelperRequestResult_ *result);

// One whole HTTP request (header block) or policy request.
void AppHelperProcessRequest(const AppHelperRequestContext_ *context, const char *data, KelSizeT length,
                             AppHelperRequestResult_ *result);

// Where a request collected so far ends: the length of its header block with
// the blank line, or of a policy request; 0 while more is needed.
KelSizeT AppHelperRequestEnd(const char *data, KelSizeT length);

#endif
