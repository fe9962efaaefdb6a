// The portal client's own work: a 50-entity search answer parsed and mapped
// into account records, beside libxml2's SAX2 parser copying the same fields
// into the same records; and a log-in answered by the fake portal over HTTP
// and HTTPS, beside one `curl` process per request posting the same envelope.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/Peers/KelTestFakePortal.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelUtils.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Products/Common/KcsoapClient/AppKcsoapClient.h"

namespace {

KelAllocator *ClientHeap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

std::string SearchAnswer() {
    std::string entities;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(1000 + i);
        entities += "<Entity><entityID>" + n + "</entityID><participantID>part-" + n +
                    "</participantID><EntityType>Member</EntityType><ownerID>owner-" + n +
                    "</ownerID><displayName>Member " + n + " Example</displayName><extension>4471" + n +
                    "</extension><emailAddress>member" + n +
                    "@portal.example.net</emailAddress><tenant>Default</tenant><description>Member " + n +
                    "</description><Language>en</Language><MemberStatus>Online</MemberStatus><MemberMode>Available"
                    "</MemberMode><canCallDirect>true</canCallDirect><RoomStatus>Empty</RoomStatus><RoomMode>"
                    "<roomURL>https://portal.example.net/r/" + n + "</roomURL><isLocked>false</isLocked><hasPIN>"
                    "false</hasPIN></RoomMode><audio>true</audio><video>true</video></Entity>";
    }
    return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
           "<ns2:SearchResponse xmlns:ns2=\"http://portal.example.net/services/v1_1\"><total>50</total>" +
           entities + "</ns2:SearchResponse></soapenv:Body></soapenv:Envelope>";
}

void BM_AppKcsoapSearch50Map(benchmark::State &state) {
    const std::string answer = SearchAnswer();
    std::vector<AppKcsoapAccountData_> records(kAppKcsoapMaxEntities);
    for (auto _ : state) {
        KcsoapResponseBody *body = nullptr;
        if (!ParseResponse(&body, answer.c_str(), ClientHeap())) {
            state.SkipWithError("the answer did not parse");
            break;
        }
        const KcsoapSearchResponseParam *search = KcsoapResponsesGetSearchResponse(KcsoapResponseBodyGetBody(body));
        benchmark::DoNotOptimize(readMultipleKcsoapEntityParam(&search->Entity, records.data()));
        KcsoapResponseBodyDestroy(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}

// libxml2 copying the same fields: the text of each mapped element goes to
// its field of the current record.
struct SaxMapping {
    std::vector<AppKcsoapAccountData_> *records;
    int current = -1;
    std::string text;
};

void SaxStart(void *user, const xmlChar *name, const xmlChar *, const xmlChar *, int, const xmlChar **, int, int,
              const xmlChar **) {
    auto *m = static_cast<SaxMapping *>(user);
    m->text.clear();
    if (std::strcmp(reinterpret_cast<const char *>(name), "Entity") == 0 && m->current + 1 < kAppKcsoapMaxEntities) {
        ++m->current;
    }
}
void SaxText(void *user, const xmlChar *text, int length) {
    static_cast<SaxMapping *>(user)->text.append(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
}
void SaxEnd(void *user, const xmlChar *name, const xmlChar *, const xmlChar *) {
    auto *m = static_cast<SaxMapping *>(user);
    if (m->current < 0) {
        return;
    }
    AppKcsoapAccountData_ &a = (*m->records)[static_cast<size_t>(m->current)];
    const char *n = reinterpret_cast<const char *>(name);
    const char *t = m->text.c_str();
    const struct {
        const char *name;
        char *field;
        KelSizeT size;
    } texts[] = {{"entityID", a.entityId, sizeof a.entityId},       {"participantID", a.participantId, sizeof a.participantId},
                 {"ownerID", a.ownerId, sizeof a.ownerId},          {"displayName", a.displayName, sizeof a.displayName},
                 {"extension", a.extension, sizeof a.extension},   {"emailAddress", a.emailAddress, sizeof a.emailAddress},
                 {"tenant", a.tenant, sizeof a.tenant},             {"Language", a.language, sizeof a.language},
                 {"roomURL", a.roomUrl, sizeof a.roomUrl}};
    for (const auto &f : texts) {
        if (std::strcmp(n, f.name) == 0) {
            KelStrLCpy(f.field, t, f.size);
            return;
        }
    }
    if (std::strcmp(n, "EntityType") == 0) {
        a.entityType = getEntityType(t);
    } else if (std::strcmp(n, "MemberStatus") == 0) {
        a.memberStatus = getMemberStatus(t);
    } else if (std::strcmp(n, "MemberMode") == 0) {
        a.memberMode = getMemberMode(t);
    } else if (std::strcmp(n, "RoomStatus") == 0) {
        a.roomStatus = getRoomStatus(t);
    } else if (std::strcmp(n, "canCallDirect") == 0) {
        a.canCallDirect = std::strcmp(t, "false") != 0;
    } else if (std::strcmp(n, "isLocked") == 0) {
        a.isLocked = std::strcmp(t, "true") == 0;
    } else if (std::strcmp(n, "hasPIN") == 0) {
        a.hasPin = std::strcmp(t, "true") == 0;
    } else if (std::strcmp(n, "audio") == 0) {
        a.audio = std::strcmp(t, "false") != 0;
    } else if (std::strcmp(n, "video") == 0) {
        a.video = std::strcmp(t, "false") != 0;
    }
}

void BM_AppKcsoapSearch50Map_anchor_libxml2(benchmark::State &state) {
    const std::string answer = SearchAnswer();
    std::vector<AppKcsoapAccountData_> records(kAppKcsoapMaxEntities);
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = SaxStart;
    sax.endElementNs = SaxEnd;
    sax.characters = SaxText;
    for (auto _ : state) {
        SaxMapping mapping{&records, -1, {}};
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, &mapping, nullptr, 0, nullptr);
        const int rc = xmlParseChunk(ctxt, answer.data(), static_cast<int>(answer.size()), 1);
        xmlFreeParserCtxt(ctxt);
        if (rc != 0 || mapping.current != kAppKcsoapMaxEntities - 1) {
            state.SkipWithError("libxml2 refused the answer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer.size()));
}


// ---- log-in through the fake portal ----

struct PortalForBench {
    keltest::TestCertificates certificates;
    keltest::FakePortal plain, tls;
    bool ok = false, tlsOk = false;
    std::string envelope;

    PortalForBench() {
        std::string why;
        const std::string scenario =
            R"({"actions":{"logIn":{"response":"LogInResponse","fields":[["pak","PAK"],["vmaddress","vm"],["pak2","P2"]]}}})";
        ok = KelUtilsInitialize() && KelOsInitialize() && KelXmlInitialize() && AppKcsoapClientInitialize() == 1 &&
             plain.Start(&why) && plain.SetScenario(scenario);
        tlsOk = ok && certificates.Make(&why) && tls.Start(&why, &certificates) && tls.SetScenario(scenario);
        envelope = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
                   "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "xmlns:user=\"http://portal.talvo.example.net/services/user\">\n<soapenv:Body>\n"
                   "<user:LogInRequest>\n <user:ClientType>A</user:ClientType>\n</user:LogInRequest>\n"
                   "</soapenv:Body>\n</soapenv:Envelope>\n";
    }
};

PortalForBench &Portal() {
    static PortalForBench portal;
    return portal;
}

void LogInOurs(benchmark::State &state, bool secure) {
    PortalForBench &p = Portal();
    if (!(secure ? p.tlsOk : p.ok)) {
        state.SkipWithError("the fake portal did not start");
        return;
    }
    keltest::FakePortal &portal = secure ? p.tls : p.plain;
    AppKcsoap_ client{};
    AppKcsoapConstruct(&client, ClientHeap(), (portal.Base() + "/services").c_str(), "TalvoPortalUserService", "ann",
                       "s3cret", "", "", "", "", 1);
    AppKcsoapSetCaCertsFile(&client, p.certificates.Ca().c_str());
    AppKcsoapSetCdrVersion(&client, 2);
    for (auto _ : state) {
        RequestLogIn_ request{};
        request.clientType = 9;
        if (AppKcsoapLogIn(&client, &request, 1) != 0) {
            state.SkipWithError("log-in failed");
            break;
        }
    }
    portal.Requests();
}

void LogInCurl(benchmark::State &state, bool secure) {
    PortalForBench &p = Portal();
    const std::string curl = KelTestFindProgram("curl");
    if (!(secure ? p.tlsOk : p.ok) || curl.empty()) {
        state.SkipWithError("the fake portal or curl is missing");
        return;
    }
    keltest::FakePortal &portal = secure ? p.tls : p.plain;
    const std::vector<std::string> argv = {curl,
                                           "-s",
                                           "-o",
                                           "/dev/null",
                                           "--cacert",
                                           p.certificates.Ca(),
                                           "-u",
                                           "ann:s3cret",
                                           "-A",
                                           "TalvoDesktop",
                                           "-H",
                                           "SOAPAction: \"logIn\"",
                                           "-H",
                                           "Content-Type: text/xml;charset=UTF-8",
                                           "--data-binary",
                                           "@-",
                                           portal.Base() + "/services/TalvoPortalUserService"};
    for (auto _ : state) {
        if (keltest::RunToEnd(argv, p.envelope).status != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    portal.Requests();
}

struct LogInRegistered {
    LogInRegistered() {
        for (const bool secure : {false, true}) {
            // Real time: the anchor's work happens in a process of its own.
            const std::string base = std::string("BM_AppKcsoapLogIn") + (secure ? "Https" : "Http");
            benchmark::RegisterBenchmark((base + "/ours").c_str(), LogInOurs, secure)->Iterations(100)->UseRealTime();
            benchmark::RegisterBenchmark((base + "/anchor_curl").c_str(), LogInCurl, secure)
                ->Iterations(100)
                ->UseRealTime();
        }
        benchmark::RegisterBenchmark("BM_AppKcsoapSearch50Map/ours", BM_AppKcsoapSearch50Map);
        benchmark::RegisterBenchmark("BM_AppKcsoapSearch50Map/anchor_libxml2", BM_AppKcsoapSearch50Map_anchor_libxml2);
    }
} logInRegistered;

}  // namespace
