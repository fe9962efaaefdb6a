#include "Products/Client/ClientLib/Logic/AppHelperRequest.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelString.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppSessionKey.h"

namespace {

constexpr const char kHelper302[] =
    "HTTP/1.1 302 Found\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
    "charset=UTF-8\r\nContent-Length: 0\r\nLocation: ";
constexpr const char kHelper400[] =
    "HTTP/1.1 400 Bad Request\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
    "charset=UTF-8\r\nContent-Length: 0\r\n";
constexpr const char kHelper403[] =
    "HTTP/1.1 403 Forbidden\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: text/html; "
    "charset=UTF-8\r\nContent-Length: 0\r\n";
constexpr const char kHelper405[] =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
    "text/html; charset=UTF-8\r\nContent-Length: 0\r\n\r\n";
constexpr const char kHelper505[] =
    "HTTP/1.1 505 HTTP Version Not Supported\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: "
    "text/html; charset=UTF-8\r\nContent-Length: 0\r\n\r\n";
constexpr const char kHelperPolicyRequest[] = "<policy-file-request/>";
// The longest Location a redirect sends: a longer address is refused, never
// cut (a cut header would lose the end of the header block).
constexpr KelSizeT kHelperMaxLocation = 1536;
constexpr KelSizeT kHelperPolicySize = 2048;
constexpr int kHelperMaxParameters = 15;
constexpr KelSizeT kHelperMaxProxies = 7;

int HelperHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void HelperCopyField(char *field, KelSizeT size, const std::string &value) {
    snprintf(field, size, "%s", value.c_str());
}

std::string HelperLower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string HelperAnswer200(const char *body) {
    char text[512];
    snprintf(text, sizeof text, "%s", body);
    char answer[2048];
    snprintf(answer, sizeof answer,
             "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nConnection: close\r\nContent-Type: %s; "
             "charset=UTF-8\r\nContent-Length: %d\r\n\r\n%s",
             "text/plain", static_cast<int>(strlen(text)), text);
    return answer;
}

// The tokens of a request line: separators are "=", "&", ";" and "?", a run
// of them counting as one.
struct HelperTokens {
    const char *text;
    KelSizeT at = 0;

    bool IsSeparator(char c, const char *set) const { return c != '\0' && strchr(set, c) != nullptr; }
    // The next token, cut at any character of ends; false at the end.
    bool Next(const char *ends, std::string *token) {
        while (IsSeparator(text[at], "=&;?")) {
            ++at;
        }
        if (text[at] == '\0') {
            return false;
        }
        const KelSizeT start = at;
        while (text[at] != '\0' && !IsSeparator(text[at], ends)) {
            ++at;
        }
        token->assign(text + start, at - start);
        return true;
    }
};

// The manager's "id@host[:port]" into the sign-in record.
void HelperReadManager(const std::string &value, TalvoClientInEventSignIn_ *signIn) {
    std::string host = value;
    const KelSizeT at = value.find('@');
    if (at == std::string::npos) {
        KEL_LOG_ERROR(AppLogicCategory(), "ProcessDataTcp: KM ID is unknown:<%s>", value.c_str());
        signIn->managerId[0] = '\0';
    } else {
        HelperCopyField(signIn->managerId, sizeof signIn->managerId, value.substr(0, at));
        host = value.substr(at + 1);
    }
    const KelSizeT bracket = host.find(']');
    const KelSizeT colon = host.find(':', bracket == std::string::npos ? 0 : bracket);
    std::string port = "17992";
    if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
    }
    HelperCopyField(signIn->serverAddress, 128, host);
    HelperCopyField(signIn->serverPort, sizeof signIn->serverPort, port);
}

// A proxy or reverse-proxy list: at most seven entries of host and port.
void HelperReadProxies(const std::string &value, bool reverse, TalvoClientInEventSignIn_ *signIn) {
    KelSizeT count = 0;
    KelSizeT start = 0;
    while (count < kHelperMaxProxies && start <= value.size()) {
        KelSizeT comma = value.find(',', start);
        if (comma == std::string::npos) {
            comma = value.size();
        }
        const std::string entry = value.substr(start, comma - start);
        start = comma + 1;
        std::string host;
        std::string port;
        KelSizeT prefix = std::string::npos;
        if (reverse && (entry.find("https") != std::string::npos || entry.find("HTTPS") != std::string::npos)) {
            prefix = 8;
        } else if (reverse && (entry.find("http") != std::string::npos || entry.find("HTTP") != std::string::npos)) {
            prefix = 7;
        }
        if (prefix != std::string::npos) {
            const KelSizeT colon = entry.size() > prefix ? entry.find(':', prefix) : std::string::npos;
            host = colon == std::string::npos ? entry : entry.substr(0, colon);
            port = colon == std::string::npos ? "" : entry.substr(colon + 1);
        } else {
            AppParseAddressPort(entry.c_str(), &host, &port);
        }
        if (port.empty()) {
            port = "443";
        }
        char(*hosts)[128] = reverse ? signIn->reverseProxyAddresses : signIn->proxyAddresses;
        char(*ports)[8] = reverse ? signIn->reverseProxyPorts : signIn->proxyPorts;
        HelperCopyField(hosts[count], sizeof hosts[count], host);
        HelperCopyField(ports[count], sizeof ports[count], port);
        ++count;
        if (comma == value.size()) {
            break;
        }
    }
    signIn->numProxies = static_cast<uint32_t>(count);
    signIn->proxyType = reverse ? 2 : 1;
}

// The value of the first header named name (any case), spaces trimmed;
// false when there is none.
bool HelperHeader(const char *data, KelSizeT length, const char *name, std::string *value) {
    const KelSizeT nameLength = strlen(name);
    KelSizeT line = 0;
    while (line < length) {
        KelSizeT end = line;
        while (end < length && data[end] != '\n') {
            ++end;
        }
        if (line > 0 && end - line > nameLength && strncasecmp(data + line, name, nameLength) == 0 &&
            data[line + nameLength] == ':') {
            KelSizeT from = line + nameLength + 1;
            KelSizeT to = end;
            while (from < to && (data[from] == ' ' || data[from] == '\t')) {
                ++from;
            }
            while (to > from && (data[to - 1] == '\r' || data[to - 1] == ' ' || data[to - 1] == '\t')) {
                --to;
            }
            value->assign(data + from, to - from);
            return true;
        }
        line = end + 1;
    }
    return false;
}

// The Host header names this machine at our port.
bool HelperHostAllowed(const char *data, KelSizeT length, KelUint16 port) {
    std::string host;
    if (!HelperHeader(data, length, "Host", &host)) {
        return false;
    }
    host = HelperLower(host);
    for (const char *name : {"127.0.0.1", "[::1]", "localhost"}) {
        char expected[32];
        snprintf(expected, sizeof expected, "%s:%u", name, static_cast<unsigned>(port));
        if (host == expected) {
            return true;
        }
    }
    return false;
}

// The session key of the request: the braced value of its "SecureID:" line.
bool HelperSessionKeyValid(const char *data, KelSizeT length) {
    std::string value;
    if (!HelperHeader(data, length, "SecureID", &value) || value.size() != kAppSessionKeySize + 1 ||
        value.front() != '{' || value.back() != '}') {
        return false;
    }
    return AppSessionKeyValidateKey(value.substr(1, value.size() - 2).c_str());
}

// A redirect target as a browser reads it: leading and trailing blanks are
// no part of it, so they are no part of the scheme test either.
std::string HelperTrimmedUrl(const std::string &url) {
    KelSizeT from = 0;
    KelSizeT to = url.size();
    while (from < to && url[from] == ' ') {
        ++from;
    }
    while (to > from && url[to - 1] == ' ') {
        --to;
    }
    return url.substr(from, to - from);
}

// A redirect target: no control characters, and no scheme but http(s).
bool HelperUrlAllowed(const std::string &url) {
    for (char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    KelSizeT i = 0;
    while (i < url.size() && (isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
                              url[i] == '.')) {
        ++i;
    }
    if (i > 0 && i < url.size() && url[i] == ':' && isalpha(static_cast<unsigned char>(url[0]))) {
        const std::string scheme = HelperLower(url.substr(0, i));
        return scheme == "http" || scheme == "https";
    }
    return true;
}

// The logged copy of a request line: secret-named values masked, and every
// secret the parser took, in whatever form it came, masked too.
std::string HelperMasked(const std::string &line, const std::vector<std::string> &secrets) {
    KelString out;
    std::string masked;
    if (KelStringConstructDefault(&out, KelMallocAllocatorGet()) != nullptr) {
        if (KelRedactAppend(&out, line.data(), line.size())) {
            masked = KelStringGetCStr(&out);
        }
        KelStringDestruct(&out);
    }
    for (const std::string &secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        for (KelSizeT at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 3)) {
            masked.replace(at, secret.size(), kelRedactMask);
        }
    }
    return masked;
}

const char *HelperManagerState(const AppHelperRequestContext_ *context) {
    switch (context->managerStatus) {
        case 0:
            return "KQ_STATUS_INACTIVE";
        case 1:
            return "KQ_STATUS_REGISTERED";
        case 2:
            return context->logicIdle ? "KQ_STATUS_BOUND" : "KQ_STATUS_BUSY";
        default:
            return "KQ_STATUS_UNKNOWN";
    }
}

// A "retrieve" value: its answer.
std::string HelperRetrieve(const AppHelperRequestContext_ *context, const std::string &value, const char *data,
                           KelSizeT length) {
    const std::string name = HelperLower(value);
    if (name != "eid" && name != "epstatus" && !HelperSessionKeyValid(data, length)) {
        return std::string(kHelper403) + "\r\n";
    }
    char body[512];
    if (name == "eid") {
        snprintf(body, sizeof body, "eid=%s", context->endpointId);
    } else if (name == "epstatus") {
        snprintf(body, sizeof body, "userId=%s,portalAddr=%s,kqpState=%s", context->userId, context->portalAddress,
                 HelperManagerState(context));
    } else if (name == "userid") {
        snprintf(body, sizeof body, "userId=%s", context->userId);
    } else if (name == "portaladdr") {
        snprintf(body, sizeof body, "portalAddr=%s", context->portalAddress);
    } else {
        if (name != "pak" && name != "sak") {
            KEL_LOG_ERROR(AppLogicCategory(), "ProcessDataTcp: Unknown retreive argument:<%s>", value.c_str());
        }
        return std::string(kHelper400) + "\r\n\r\n";
    }
    return HelperAnswer200(body);
}

void HelperProcessPolicy(const AppHelperRequestContext_ *context, AppHelperRequestResult_ *result) {
    KEL_LOG_RECEIVED(AppLogicCategory(), "Received policy request\n%s", kHelperPolicyRequest);
    char policy[kHelperPolicySize] = {};
    snprintf(policy, sizeof policy,
             "<cross-domain-policy>  <allow-access-from domain=\"*\" to-ports=\"%d\" /></cross-domain-policy>",
             static_cast<int>(context->port));
    result->answer.assign(policy, sizeof policy);
    KEL_LOG_SENT(AppLogicCategory(), "Sent policy response\n%s", policy);
}

}  // namespace

KelSizeT CopyUriUtf(char *destination, const char *source, KelSizeT length) {
    if (length == 0) {
        return 0;
    }
    KelSizeT out = 0;
    KelSizeT i = 0;
    while (i < length) {
        if (source[i] != '%') {
            destination[out++] = source[i++];
            continue;
        }
        const int high = i + 1 < length ? HelperHexValue(source[i + 1]) : -1;
        if (high < 0) {
            destination[out] = '\0';
            return 0;
        }
        const int low = i + 2 < length ? HelperHexValue(source[i + 2]) : -1;
        destination[out++] = static_cast<char>(low < 0 ? high : high * 16 + low);
        i = std::min(i + 3, length);
    }
    destination[out] = '\0';
    return out;
}

void AppParseAddressPort(const char *text, std::string *address, std::string *port) {
    address->clear();
    port->clear();
    const char *colon = strchr(text, ':');
    if (colon == nullptr) {
        address->assign(text);
        return;
    }
    address->assign(text, static_cast<KelSizeT>(colon - text));
    port->assign(colon + 1);
}

KelBool AppHelperParseUri(const char *text, KelSizeT length, std::vector<std::pair<std::string, std::string>> *items) {
    items->clear();
    const std::string uri(text, length);
    if (uri.empty()) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "parse error: empty URI");
        return false;
    }
    if (uri.compare(0, 6, "kel://") != 0) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "parse error: incorrect or missing protocol prefix");
        return false;
    }
    const KelSizeT slash = uri.find('/', 6);
    if (slash == std::string::npos) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "parse error: invalid URI!");
        return false;
    }
    std::string address;
    std::string port;
    AppParseAddressPort(uri.substr(6, slash - 6).c_str(), &address, &port);
    KelSizeT start = slash + 1;
    while (start <= uri.size()) {
        KelSizeT amp = uri.find('&', start);
        if (amp == std::string::npos) {
            amp = uri.size();
        }
        const std::string item = uri.substr(start, amp - start);
        const KelSizeT eq = item.find('=');
        items->emplace_back(HelperLower(item.substr(0, eq)), eq == std::string::npos ? "" : item.substr(eq + 1));
        start = amp + 1;
    }
    return true;
}

void AppHelperProcessDatagram(const char *data, KelSizeT length, AppHelperRequestResult_ *result) {
    const std::string text(data, length);
    // The session key a quit carries is masked in the log.
    std::string logged = text;
    for (KelSizeT at = HelperLower(logged).find("key="); at != std::string::npos;
         at = HelperLower(logged).find("key=", at + 4)) {
        const KelSizeT end = std::min(logged.find('&', at), logged.size());
        logged.replace(at + 4, end - at - 4, kelRedactMask);
    }
    KEL_LOG_RECEIVED(AppLogicCategory(), "data received:\n%s\n", logged.c_str());
    if (text == "ping") {
        result->answer = "ACK";
        return;
    }
    std::vector<std::pair<std::string, std::string>> items;
    if (!AppHelperParseUri(data, length, &items)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "ParseUri() returned error!");
        result->answer = "NAK";
        return;
    }
    bool quit = false;
    const std::string *key = nullptr;
    for (const auto &item : items) {
        quit = quit || item.first == "quit";
        if (item.first == "key" && key == nullptr) {
            key = &item.second;
        }
    }
    if (quit) {
        // Every local user reaches the port: only the one who can read this
        // session's key file may end it. Anything else is dropped unanswered,
        // logged once so that a flood does not fill the log.
        if (key == nullptr || !AppSessionKeyValidateKey(key->c_str())) {
            static std::atomic<bool> logged{false};
            if (!logged.exchange(true)) {
                KEL_LOG_WARNING(AppLogicCategory(), "%s", "Dropped a quit command without this session's key");
            }
            return;
        }
        result->answer = "ACK";
        result->event = APP_HELPEREVENT_QUIT;
        return;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s", "unexpected helper command received on UDP port!");
    result->answer = "NAK";
}

KelSizeT AppHelperRequestEnd(const char *data, KelSizeT length) {
    constexpr KelSizeT policyLength = sizeof kHelperPolicyRequest - 1;
    if (length >= policyLength && memcmp(data, kHelperPolicyRequest, policyLength) == 0) {
        return length;
    }
    for (KelSizeT i = 0; i + 1 < length; ++i) {
        if (data[i] == '\n' && data[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 3 < length && memcmp(data + i, "\r\n\r\n", 4) == 0) {
            return i + 4;
        }
    }
    return 0;
}

void AppHelperProcessRequest(const AppHelperRequestContext_ *context, const char *data, KelSizeT length,
                             AppHelperRequestResult_ *result) {
    const KelSizeT textLength = strnlen(data, length);
    if (textLength == sizeof kHelperPolicyRequest - 1 && memcmp(data, kHelperPolicyRequest, textLength) == 0) {
        HelperProcessPolicy(context, result);
        return;
    }
    // Every refused request is answered: a browser otherwise waits for the
    // close with nothing to show. The request line is "METHOD target
    // HTTP/1.1"; nothing in it may be a NUL or a control character.
    KelSizeT lineEnd = 0;
    while (lineEnd < length && data[lineEnd] != '\r' && data[lineEnd] != '\n') {
        ++lineEnd;
    }
    const std::string firstLine(data, lineEnd);
    const KelSizeT methodSpace = firstLine.find(' ');
    const KelSizeT versionSpace = firstLine.rfind(' ');
    bool wellFormed = methodSpace != std::string::npos && methodSpace > 0 && versionSpace > methodSpace + 1;
    for (char c : firstLine) {
        wellFormed = wellFormed && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    }
    const std::string protocol = wellFormed ? firstLine.substr(versionSpace + 1) : std::string();
    if (!wellFormed || protocol.compare(0, 5, "HTTP/") != 0) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Rejected a malformed HTTP/1.1 request");
        result->answer = std::string(kHelper400) + "\r\n";
        return;
    }
    if (protocol != "HTTP/1.1") {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Rejected a malformed HTTP/1.1 request");
        result->answer = kHelper505;
        return;
    }
    if (strcasecmp(firstLine.substr(0, methodSpace).c_str(), "GET") != 0) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Rejected a request that is not a GET request");
        result->answer = kHelper405;
        return;
    }
    // The request line without " HTTP/1.1", decoded.
    const KelSizeT version = versionSpace + 1;
    std::string line(version, '\0');
    if (CopyUriUtf(line.data(), data, version - 1) == 0) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Error converting to UTF8");
        result->answer = std::string(kHelper400) + "\r\n";
        return;
    }
    line.resize(strlen(line.c_str()));
    const KelSizeT methodEnd = std::min(line.find(' '), line.size());

    TalvoClientInEventSignIn_ *signIn = &result->signIn;
    std::string url;
    std::string portal;
    std::string key;
    std::vector<std::string> secrets;
    bool answered = false;
    bool linkRaised = false;
    HelperTokens tokens{line.c_str() + methodEnd};
    std::string name;
    std::string value;
    tokens.Next("=&;?", &name);  // the path
    for (int parameter = 0; parameter < kHelperMaxParameters && tokens.Next("=&;?", &name); ++parameter) {
        const std::string lowered = HelperLower(name);
        if (lowered == "canhandleguestlink") {
            char body[64];
            snprintf(body, sizeof body, "canhandleguestlink=%s", context->clientLinkEnabled ? "yes" : "no");
            const std::string answer = HelperAnswer200(body);
            KEL_LOG_SENT(AppLogicCategory(), "Response to canhandleguestlink \n%s", answer.c_str());
            result->answer += answer;
            linkRaised = linkRaised || context->clientLinkEnabled;
            continue;
        }
        const bool keepsEquals = lowered == "un" || lowered == "pak" || lowered == "key";
        if (!tokens.Next(keepsEquals ? "&;?" : "=&;?", &value)) {
            if (lowered == "retrieve") {
                KEL_LOG_ERROR(AppLogicCategory(), "%s", "ProcessDataTcp: Missing retreive argument");
            }
            break;
        }
        if (lowered == "url") {
            url = value;
        } else if (lowered == "portal") {
            portal = value;
        } else if (lowered == "portalversion") {
            HelperCopyField(signIn->portalVersion, sizeof signIn->portalVersion, value);
        } else if (lowered == "km") {
            HelperReadManager(value, signIn);
        } else if (lowered == "transport") {
            signIn->emcpSecured = strcasecmp(value.c_str(), "tls") == 0 ? 1 : 0;
        } else if (lowered == "un") {
            HelperCopyField(signIn->userName, sizeof signIn->userName, value);
        } else if (lowered == "pak") {
            HelperCopyField(signIn->password, sizeof signIn->password, value);
            secrets.push_back(value);
        } else if (lowered == "guest") {
            signIn->guestLogin = strcasecmp(value.c_str(), "yes") == 0;
        } else if (lowered == "proxy" || lowered == "reverseproxy") {
            HelperReadProxies(value, lowered == "reverseproxy", signIn);
        } else if (lowered == "clientipaddress") {
            HelperCopyField(signIn->externalAddress, 48, value);
        } else if (lowered == "loctag") {
            HelperCopyField(signIn->locationTag, sizeof signIn->locationTag, value);
        } else if (lowered == "showdialpad") {
            signIn->showDialpad = value == "yes";
        } else if (lowered == "showstartmeeting") {
            signIn->showStartMeeting = value == "yes";
        } else if (lowered == "passphrase") {
            HelperCopyField(signIn->passphrase, sizeof signIn->passphrase, value);
            secrets.push_back(value);
        } else if (lowered == "token") {
            HelperCopyField(signIn->externalAccessToken, sizeof signIn->externalAccessToken, value);
            secrets.push_back(value);
        } else if (lowered == "key") {
            key = value;
        } else if (lowered == "retrieve") {
            // Answered by the access checks below, once the whole request
            // line is known to come from this machine.
        }
    }
    result->loggedRequest = HelperMasked(line, secrets);
    KEL_LOG_RECEIVED(AppLogicCategory(), "Received helper request\n%s", result->loggedRequest.c_str());

    // Only a request to this machine by its own name is served: a page that
    // rebinds its host name to the loopback address is refused.
    if (!HelperHostAllowed(data, length, context->port)) {
        KEL_LOG_ERROR(AppLogicCategory(), "%s", "Rejected a helper request for another host");
        result->answer = std::string(kHelper403) + "\r\n";
        result->event = APP_HELPEREVENT_NONE;
        return;
    }
    // The retrieve answers, in the order of the request.
    {
        HelperTokens again{line.c_str() + methodEnd};
        again.Next("=&;?", &name);
        for (int parameter = 0; parameter < kHelperMaxParameters && again.Next("=&;?", &name); ++parameter) {
            const std::string lowered = HelperLower(name);
            if (lowered == "canhandleguestlink") {
                continue;
            }
            const bool keepsEquals = lowered == "un" || lowered == "pak" || lowered == "key";
            if (!again.Next(keepsEquals ? "&;?" : "=&;?", &value)) {
                break;
            }
            if (lowered == "retrieve") {
                result->answer += HelperRetrieve(context, value, data, length);
                answered = true;
            }
        }
    }
    HelperCopyField(signIn->portalAddress, sizeof signIn->portalAddress, portal.empty() ? url : portal);
    if (linkRaised) {
        result->link.reserved = 0;
        HelperCopyField(result->link.portalAddress, sizeof result->link.portalAddress, portal.empty() ? url : portal);
        HelperCopyField(result->link.roomKey, sizeof result->link.roomKey, key);
        result->event = APP_HELPEREVENT_CLIENT_LINK;
    } else if (!answered) {
        // Control characters anywhere refuse the address; blanks around it
        // go before the scheme test.
        const bool allowed = HelperUrlAllowed(url);
        url = HelperTrimmedUrl(url);
        const std::string location = url + "?id=" + context->endpointId + "&version=" + context->buildTag +
                                     "&clientType=M\r\n\r\n";
        if (url.empty() || !allowed || !HelperUrlAllowed(url) || location.size() >= kHelperMaxLocation) {
            if (!url.empty()) {
                KEL_LOG_ERROR(AppLogicCategory(), "%s", "Rejected a helper request with a bad url");
            }
            result->answer += std::string(kHelper400) + "\r\n\r\n";
        } else {
            result->answer += std::string(kHelper302) + location;
            if (signIn->userName[0] != '\0' && signIn->serverAddress[0] != '\0' && signIn->password[0] != '\0' &&
                signIn->portalAddress[0] != '\0') {
                result->event = APP_HELPEREVENT_SIGNIN;
            } else {
                KEL_LOG_ERROR(AppLogicCategory(), "%s", "Invalid helper message received is ignored");
            }
        }
    }
    KEL_LOG_SENT(AppLogicCategory(), "Sent helper response\n%s", result->answer.c_str());
}
