// The request binding as the conformance oracle of the client's envelopes:
// the Body's content of a recorded request, read as a "soap_Body" document
// through the typed request records, must select the alternative the fake
// portal saw and hold the same fields. The client's text departs from the
// request schema in a few known places (the guest sign-in and link names and
// their extra children, the guest join's guestID and pin, "pin" for "PIN",
// "local-part", the browser-access-key request without children, the room-key
// lookup's roomKey, the room-access options' name, the guest endpoint
// details' leading guestID); one table rewrites those before reading, and
// nothing else is forgiven.
#ifndef PRODUCTS_COMMON_KCSOAPCLIENT_TESTS_KCSOAPREQUESTORACLE_H
#define PRODUCTS_COMMON_KCSOAPCLIENT_TESTS_KCSOAPREQUESTORACLE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

namespace kcsoaptest {

using FieldList = std::vector<std::pair<std::string, std::string>>;

// One known departure: the client's request element, the schema's name for
// it, children renamed, children the schema has no member for, required
// children the text leaves off (the binding reads them empty).
struct RequestRewrite {
    const char *request;
    const char *schemaName;
    std::vector<std::pair<std::string, std::string>> renamed;
    std::vector<std::string> dropped;
    std::vector<std::string> leftOff = {};
};

inline const std::vector<RequestRewrite> &RequestRewrites() {
    static const std::vector<RequestRewrite> rewrites = {
        {"LogInAsGuestRequest", "LogInGuestRequest", {}, {"roomKey", "guestName"}},
        {"LinkEndpointToGuestRequest", "LinkEndpointGuestRequest", {}, {"EID", "guestID", "vrIP"}},
        {"GuestJoinConferenceRequest", "GuestJoinConferenceRequest", {}, {"guestID", "pin"}},
        {"JoinConferenceRequest", "JoinConferenceRequest", {{"pin", "PIN"}}, {}},
        {"JoinIPCConferenceRequest", "JoinIPCConferenceRequest", {{"local-part", "localPart"}, {"pin", "PIN"}}, {}},
        {"BrowserAccessKeyRequest", "BrowserAccessKeyRequest", {}, {}, {"UserName", "SAK"}},
        {"GetEntityByRoomKeyRequest", "GetEntityByRoomKeyRequest", {}, {"roomKey"}},
        {"RoomAccessOptionsRequest", "GetRoomAccessOptionsRequest", {}, {}},
        {"SetEndpointDetailsRequest", "SetEndpointDetailsRequest", {}, {"guestID"}},
    };
    return rewrites;
}

inline std::string LocalName(const std::string &name) {
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

inline std::string XmlUnescaped(const std::string &text) {
    static const std::pair<const char *, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto &e : entities) {
            const std::string entity = e.first;
            if (text.compare(i, entity.size(), entity) == 0) {
                out += e.second;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

// The children of the one element of xml as the fake portal lists them:
// [local name, text] for each leaf, "outer/inner" for a nested element's.
inline FieldList FlattenChildren(const std::string &xml) {
    struct Open {
        std::string name, text;
        bool hadChild = false;
    };
    std::vector<Open> stack;
    FieldList out;
    const auto path = [&] {
        std::string p;
        for (size_t k = 1; k < stack.size(); ++k) {
            p += (k > 1 ? "/" : "") + stack[k].name;
        }
        return p;
    };
    const auto close = [&] {
        if (stack.size() > 1 && !stack.back().hadChild) {
            out.emplace_back(path(), XmlUnescaped(stack.back().text));
        }
        stack.pop_back();
    };
    for (size_t i = 0; i < xml.size();) {
        if (xml[i] != '<') {
            const size_t next = xml.find('<', i);
            if (!stack.empty()) {
                stack.back().text += xml.substr(i, next - i);
            }
            i = next == std::string::npos ? xml.size() : next;
            continue;
        }
        if (xml.compare(i, 2, "</") == 0) {
            i = xml.find('>', i) + 1;
            close();
            continue;
        }
        size_t j = i + 1;
        while (j < xml.size() && xml[j] != ' ' && xml[j] != '>' && xml[j] != '/') {
            ++j;
        }
        if (!stack.empty()) {
            stack.back().hadChild = true;
        }
        stack.push_back({LocalName(xml.substr(i + 1, j - i - 1)), "", false});
        char quote = 0;
        while (j < xml.size() && (quote != 0 || xml[j] != '>')) {
            quote = quote != 0 ? (xml[j] == quote ? 0 : quote) : (xml[j] == '"' || xml[j] == '\'' ? xml[j] : 0);
            ++j;
        }
        const bool empty = xml[j - 1] == '/';
        i = j + 1;
        if (empty) {
            close();
        }
    }
    return out;
}

// One tag of a text: where it starts and ends (past ">"), its written name.
struct XmlTag {
    size_t start = 0, end = 0, nameStart = 0, nameEnd = 0;
    bool closing = false, selfClosing = false;
    std::string Local(const std::string &text) const {
        return LocalName(text.substr(nameStart, nameEnd - nameStart));
    }
};
// The next element tag at or after from (declarations and comments skipped).
inline bool NextXmlTag(const std::string &text, size_t from, XmlTag *tag) {
    for (size_t i = text.find('<', from); i != std::string::npos; i = text.find('<', i + 1)) {
        if (i + 1 >= text.size() || text[i + 1] == '?' || text[i + 1] == '!') {
            continue;
        }
        tag->start = i;
        tag->closing = text[i + 1] == '/';
        tag->nameStart = i + (tag->closing ? 2 : 1);
        size_t j = tag->nameStart;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '>' &&
               text[j] != '/') {
            ++j;
        }
        tag->nameEnd = j;
        char quote = 0;
        while (j < text.size() && (quote != 0 || text[j] != '>')) {
            quote = quote != 0 ? (text[j] == quote ? 0 : quote) : (text[j] == '"' || text[j] == '\'' ? text[j] : 0);
            ++j;
        }
        tag->selfClosing = j > 0 && text[j - 1] == '/';
        tag->end = j + 1;
        return j < text.size();
    }
    return false;
}

// The recorded request read through the request binding: its alternative is
// the element the portal saw (after the known rewrites) and it holds the
// fields the portal read.
inline void ExpectReadByTheRequestBinding(const keltest::PortalRequest &request) {
    SCOPED_TRACE("request binding: " + request.request);
    const std::string &body = request.body;
    XmlTag tag, envelope, open;
    bool haveEnvelope = false, haveOpen = false;
    size_t closeAt = std::string::npos;
    for (size_t at = 0; NextXmlTag(body, at, &tag); at = tag.end) {
        if (!haveEnvelope && !tag.closing) {
            envelope = tag;
            haveEnvelope = true;
        }
        if (tag.Local(body) == "Body") {
            if (!tag.closing && !haveOpen) {
                open = tag;
                haveOpen = true;
            } else if (tag.closing) {
                closeAt = tag.start;
            }
        }
    }
    ASSERT_TRUE(haveEnvelope && haveOpen && closeAt != std::string::npos) << body;
    std::string content = body.substr(open.end, closeAt - open.end);
    // The envelope's namespace declarations, kept for the content's prefixes.
    std::string declarations;
    const std::string head = body.substr(envelope.nameEnd, envelope.end - envelope.nameEnd);
    for (size_t i = head.find(" xmlns"); i != std::string::npos; i = head.find(" xmlns", i + 1)) {
        const size_t q1 = head.find('"', i);
        const size_t q2 = q1 == std::string::npos ? q1 : head.find('"', q1 + 1);
        if (q2 != std::string::npos) {
            declarations += head.substr(i, q2 + 1 - i);
        }
    }
    std::string element = request.request;
    FieldList fields = request.fields;
    const auto rename = [&](const std::string &from, const std::string &to) {
        XmlTag t;
        for (size_t at = 0; NextXmlTag(content, at, &t);) {
            if (t.Local(content) == from) {
                const size_t colon = content.find(':', t.nameStart);
                const size_t localStart = colon != std::string::npos && colon < t.nameEnd ? colon + 1 : t.nameStart;
                content.replace(localStart, t.nameEnd - localStart, to);
                at = localStart + to.size();
            } else {
                at = t.end;
            }
        }
    };
    const auto drop = [&](const std::string &name) {
        XmlTag t, e;
        for (size_t at = 0; NextXmlTag(content, at, &t);) {
            if (t.closing || t.Local(content) != name) {
                at = t.end;
                continue;
            }
            size_t end = t.end;
            if (!t.selfClosing) {
                for (size_t k = t.end; NextXmlTag(content, k, &e); k = e.end) {
                    if (e.closing && e.Local(content) == name) {
                        end = e.end;
                        break;
                    }
                }
            }
            content.erase(t.start, end - t.start);
            at = t.start;
        }
    };
    for (const RequestRewrite &r : RequestRewrites()) {
        if (element != r.request) {
            continue;
        }
        rename(r.request, r.schemaName);
        for (const auto &c : r.renamed) {
            rename(c.first, c.second);
            for (auto &f : fields) {
                f.first = f.first == c.first ? c.second : f.first;
            }
        }
        for (const std::string &d : r.dropped) {
            drop(d);
            std::erase_if(fields, [&](const auto &f) { return f.first == d; });
        }
        for (const std::string &l : r.leftOff) {
            if (!std::any_of(fields.begin(), fields.end(), [&](const auto &f) { return f.first == l; })) {
                fields.emplace_back(l, "");
            }
        }
        element = r.schemaName;
    }
    const std::string doc = "<soap_Body" + declarations + ">" + content + "</soap_Body>";
    KelTestAllocator alloc;
    KcsoapRequests *read = KcsoapRequestsCreateFromXmlWithLength(doc.data(), doc.size(), alloc.Get());
    ASSERT_NE(read, nullptr) << doc;
    std::string selector = element;
    selector[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(selector[0])));
    const KelXsdChoiceKcsoapRequests *choice = KcsoapRequestsGetC0(read);
    EXPECT_EQ(std::string(KelXsdChoiceKcsoapRequestsEnumsToCStr(
                  static_cast<KelUint32>(KelXsdChoiceKcsoapRequestsGetSelector(choice)))),
              "KELXSDCHOICEKCSOAPREQUESTS_" + selector);
    KelString out;
    KelStringConstructDefault(&out, alloc.Get());
    EXPECT_TRUE(KelXsdChoiceKcsoapRequestsEncode(choice, nullptr, nullptr, nullptr, false, &out));
    EXPECT_EQ(FlattenChildren(std::string(KelStringGetCStr(&out), out.length)), fields) << doc;
    KelStringDestruct(&out);
    KcsoapRequestsDestroy(read);
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

}  // namespace kcsoaptest

#endif
