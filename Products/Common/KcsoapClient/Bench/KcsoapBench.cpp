// Portal answers read into records and written from them, beside libxml2
// reading the same bytes with its SAX2 parser into empty handlers and writing
// the same document with its text writer: a 50-entity search answer (about
// 60 KB), a log-in answer (about 1 KB), the log-in-type answer (the last of
// the 71 body members) and a fault.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelBenchXmlAnchors.h"
#include "Products/Common/KcsoapClient/Kcsoap.h"

namespace {

// Built on the first call and then shared by OwnForm and the record benchmarks. Being
// function-local, it is ready even when the static registered object asks for it before main; the
// allocator must be declared ahead of the pointer made from it.
KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

// The answer is pasted in as it stands, so it must already be well-formed and escaped. It may use
// the soapenv prefix declared here, as Fault does.
std::string Envelope(const std::string &answer) {
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soapenv:Body>" +
           answer + "</soapenv:Body></soapenv:Envelope>";
}

std::string Search() {
    std::string entities;
    for (int i = 0; i < 50; ++i) {
        // Numbers run from 1000 to 1049, four digits throughout, so the entities have equal length
        // while their values differ.
        const std::string n = std::to_string(1000 + i);
        // The room URL carries an escaped ampersand, so reading has an entity to decode and
        // writing a character to escape again.
        entities +=
            "<Entity><entityID>" + n + "</entityID><participantID>part-" + n +
            "</participantID><EntityType>Member</EntityType><ownerID>owner-" + n + "</ownerID><displayName>Member " +
            n + " Example</displayName><extension>4471" + n + "</extension><emailAddress>member" + n +
            "@portal.example.net</emailAddress><tenant>Default</tenant><description>Member " + n +
            " of the engineering group</description><Language>en</Language><MemberStatus>Online</MemberStatus>"
            "<MemberMode>Available</MemberMode><canCallDirect>true</canCallDirect><canJoinMeeting>true"
            "</canJoinMeeting><canRecordMeeting>false</canRecordMeeting><isInMyContacts>true</isInMyContacts>"
            "<RoomStatus>Empty</RoomStatus><RoomMode><roomURL>https://portal.example.net/flex.html?roomdirect.html&amp;"
            "key=Zx8Q" + n + "kLm</roomURL><isLocked>false</isLocked><hasPIN>false</hasPIN><webCastURL>"
            "https://portal.example.net/webcast/" + n + "</webCastURL><hasWebCastPIN>false</hasWebCastPIN>"
            "<hasModeratorPIN>true</hasModeratorPIN></RoomMode><canControl>false</canControl><audio>true</audio>"
            "<video>true</video><appshare>false</appshare></Entity>";
    }
    // The total is written by hand and has to follow the loop count above.
    return Envelope("<ns2:SearchMyContactsResponse xmlns:ns2=\"http://portal.example.net/services/v1_1\"><total>50"
                    "</total>" + entities + "</ns2:SearchMyContactsResponse>");
}

std::string LogIn() {
    // The token goes in twice, so 720 bytes of this answer are two long runs of plain text.
    const std::string token(360, 'Q');
    return Envelope("<ns2:LogInResponse xmlns:ns2=\"http://portal.example.net/services/v1_1\"><pak>" + token +
                    "</pak><vmaddress>vm.portal.example.net:17992;transport=TLS</vmaddress><proxyaddress>"
                    "proxy.portal.example.net:443</proxyaddress><loctag>Default</loctag><ReverseProxy>"
                    "rp.portal.example.net</ReverseProxy><ClientIPAddress>192.0.2.41</ClientIPAddress><pak2>" +
                    token + "</pak2></ns2:LogInResponse>");
}

std::string LogInType() {
    return Envelope("<ns2:LogInTypeResponse xmlns:ns2=\"http://portal.example.net/services/v1_1\"><LogInType>"
                    "SAML_BROWSER</LogInType><url>https://idp.example.net/saml/login?tenant=portal</url>"
                    "</ns2:LogInTypeResponse>");
}

std::string Fault() {
    return Envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode><faultstring>Wrong PIN</faultstring><detail>"
                    "<ns2:WrongPINFault xmlns:ns2=\"http://portal.example.net/services/v1_1\"><ErrorMessage>The PIN "
                    "is not correct</ErrorMessage></ns2:WrongPINFault></detail></soapenv:Fault>");
}

// The document as the binding writes it (namespace on), which the writers
// reproduce.
std::string OwnForm(const std::string &doc) {
    // Reads the document into records and encodes them again. A document that does not read, or
    // does not encode, gives an empty string, which the write benchmarks would then receive.
    KcsoapResponseBody *m = KcsoapResponseBodyCreateFromXmlWithLength(doc.data(), doc.size(), Heap());
    std::string text;
    KelString out;
    // The string is constructed only once the records exist, and destructed inside this branch, so
    // an unconstructed one is never destructed.
    if (m != nullptr && KelStringConstructDefault(&out, Heap()) != nullptr) {
        if (KcsoapResponseBodyEncodeRoot(m, true, false, &out)) {
            // The text has to be copied out before the string that owns the bytes is destructed.
            text.assign(KelStringGetCStr(&out), out.length);
        }
        KelStringDestruct(&out);
    }
    KcsoapResponseBodyDestroy(m);
    return text;
}

void ReadOurs(benchmark::State &state, const std::string &doc) {
    KelBenchReadRecords(state, doc, KcsoapResponseBodyCreateFromXmlWithLength, KcsoapResponseBodyDestroy, Heap());
}
void ReadLibxml2(benchmark::State &state, const std::string &doc) { KelBenchLibxml2SaxRead(state, doc, "refused"); }
// Takes the reader as well as the encoder because records must exist before they can be written.
// The flags true and false match those in OwnForm, so the output has the same form as the document
// passed in.
void WriteOurs(benchmark::State &state, const std::string &doc) {
    KelBenchWriteRecords(state, doc, KcsoapResponseBodyCreateFromXmlWithLength, KcsoapResponseBodyDestroy,
                         KcsoapResponseBodyEncodeRoot, true, false, Heap());
}
void WriteLibxml2(benchmark::State &state, const std::string &doc) {
    KelBenchLibxml2WriteDocument(state, doc);
}

// The constructor registers the benchmarks during static initialization, so they are known before
// main runs them. The library keeps its own copies of names and documents, so the locals here may
// go away afterwards.
struct Registered {
    Registered() {
        const std::pair<const char *, std::string> docs[] = {
            {"Search50", Search()}, {"LogIn", LogIn()}, {"LogInType", LogInType()}, {"Fault", Fault()}};
        for (const auto &[name, doc] : docs) {
            const std::string base = std::string("BM_Kcsoap") + name;
            benchmark::RegisterBenchmark((base + "Read/ours").c_str(), ReadOurs, doc);
            benchmark::RegisterBenchmark((base + "Read/anchor_libxml2").c_str(), ReadLibxml2, doc);
            // Reading is measured on the portal's form and writing on the binding's own, so both
            // writers aim at the same text. For Fault the names are BM_KcsoapFaultRead/ours,
            // BM_KcsoapFaultWrite/ours and the two anchors.
            const std::string own = OwnForm(doc);
            benchmark::RegisterBenchmark((base + "Write/ours").c_str(), WriteOurs, own);
            benchmark::RegisterBenchmark((base + "Write/anchor_libxml2").c_str(), WriteLibxml2, own);
        }
    }
} registered;

}  // namespace
