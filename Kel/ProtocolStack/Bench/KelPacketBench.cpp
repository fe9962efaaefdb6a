// Reading and writing a typical protocol packet (a few kilobytes: a request
// carrying a session document with nested elements and attributes, a
// response and acknowledgements) into and from its generated record, beside
// libexpat reading the same bytes with empty handlers.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/ProtocolStack/KelBufferStream.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/Xml/KelXsdParser.h"

namespace {

KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

std::string SessionDocument() {
    std::string doc =
        "<commands version=\"1\"><from>sip:alice@conference.example.net;transport=tcp</from>"
        "<command><dialogId><local>1711</local><remote>2290</remote></dialogId>"
        "<sessionInitiate><displayText>Alice &amp; Bob's weekly sync</displayText>"
        "<conferenceList>conf:room-42@example.net</conferenceList><capabilities version=\"3\">";
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        doc += "<media id=\"" + n + "\" type=\"" + (i % 2 ? "video" : "audio") +
               "\" direction=\"sendrecv\"><payload pt=\"" + std::to_string(96 + i) +
               "\" name=\"H264-SVC\" clockRate=\"90000\"><param name=\"profile-level-id\">42e01f</param>"
               "<param name=\"packetization-mode\">1</param></payload><connection protocol=\"RTP/SAVPF\">"
               "<component id=\"1\" address=\"192.0.2." + n + "\" port=\"5004" + n +
               "\"/><component id=\"2\" address=\"192.0.2." + n + "\" port=\"5005" + n +
               "\"/><srtp suite=\"AES_CM_128_HMAC_SHA1_80\" key=\"WVNfX19PU3VfX0lQX19TWF9fX0JSX19GX18\"/>"
               "</connection><source id=\"" + n + "\" label=\"camera &quot;front&quot;\"><width>1280</width>"
               "<height>720</height></source></media>";
    }
    doc += "</capabilities><identity><name>Talvo Desktop</name><version>4.2.1</version></identity>"
           "<expires>600</expires><focusFlag>false</focusFlag></sessionInitiate></command></commands>";
    return doc;
}

std::string TypicalPacket() {
    KelAllocator *a = Heap();
    KelPacket p;
    KelPacketConstruct(&p, "sip:alice@conference.example.net;transport=tcp", "sip:router@example.net", 2, a);
    KelVector<KelContent> items;
    KelVectorConstructDefault(&items, a);
    KelContent c;
    KelRequest request;
    KelRequestConstruct(&request, SessionDocument().c_str(), 4711, a);
    KelContentConstructRequest(&c, &request, a);
    KelVectorPushBack(&items, &c);
    KelContentDestruct(&c);
    KelRequestDestruct(&request);
    KelResponse response;
    KelResponseConstruct(&response, "<replies version=\"1\"><reply code=\"200\"><dialogId><local>9</local></dialogId>"
                                    "<reason>OK</reason></reply></replies>",
                         4710, a);
    KelContentConstructResponse(&c, &response, a);
    KelVectorPushBack(&items, &c);
    KelContentDestruct(&c);
    KelResponseDestruct(&response);
    for (KelUint ack : {4701u, 4702u, 4703u}) {
        KelContentConstructAck(&c, ack, a);
        KelVectorPushBack(&items, &c);
        KelContentDestruct(&c);
    }
    KelPacketSetContent(&p, &items);
    KelVectorDestruct(&items);
    KelString out;
    KelStringConstructDefault(&out, a);
    KelPacketEncodeRoot(&p, false, true, &out);
    std::string text(KelStringGetCStr(&out), out.length);
    KelStringDestruct(&out);
    KelPacketDestruct(&p);
    return text;
}

const std::string &Packet() {
    static const std::string text = TypicalPacket();
    return text;
}

void BM_PacketParse(benchmark::State &state) {
    const std::string &text = Packet();
    for (auto _ : state) {
        KelPacket *p = KelPacketCreateFromXmlWithLength(text.data(), text.size(), Heap());
        benchmark::DoNotOptimize(p);
        KelPacketDestroy(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PacketParse);

// As a stack connection reads: one parser in stream mode, each packet handed
// to the root callback.
void BM_PacketStreamParse(benchmark::State &state) {
    const std::string &text = Packet();
    KelXsdParser parser;
    KelXsdParserConstruct(&parser, KelPacketGetSchema(), Heap());
    KelUint packets = 0;
    KelXsdParserRegisterRootCallback(
        &parser,
        [](KelXsdParser *, void *root, void *user) -> KelBool {
            benchmark::DoNotOptimize(root);
            ++*static_cast<KelUint *>(user);
            return true;
        },
        &packets);
    for (auto _ : state) {
        KelBufferStream piece;
        KelUtf8Stream reader;
        KelBufferStreamConstruct(&piece, text.data(), text.size(), false);
        KelBufferStreamConstructUtf8Stream(&piece, &reader);
        KelXsdParserParse(&parser, &reader);
    }
    if (packets != state.iterations()) {
        state.SkipWithError("a packet was not read");
    }
    KelXsdParserDestruct(&parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PacketStreamParse);

void BM_PacketEncode(benchmark::State &state) {
    const std::string &text = Packet();
    KelPacket *p = KelPacketCreateFromXmlWithLength(text.data(), text.size(), Heap());
    KelString out;
    KelStringConstructDefault(&out, Heap());
    for (auto _ : state) {
        out.length = 0;
        KelPacketEncodeRoot(p, false, true, &out);
        benchmark::DoNotOptimize(out.text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.length));
    KelStringDestruct(&out);
    KelPacketDestroy(p);
}
BENCHMARK(BM_PacketEncode);

void StartElement(void *, const XML_Char *, const XML_Char **) {}
void EndElement(void *, const XML_Char *) {}
void CharacterData(void *, const XML_Char *, int) {}

void BM_ExpatParse(benchmark::State &state) {
    const std::string &text = Packet();
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetElementHandler(p, StartElement, EndElement);
        XML_SetCharacterDataHandler(p, CharacterData);
        const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(p);
        if (!ok) {
            state.SkipWithError("expat refused the packet");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParse);

// Expat with one parser reset between packets, as a long-lived reader would.
void BM_ExpatParseReused(benchmark::State &state) {
    const std::string &text = Packet();
    XML_Parser p = XML_ParserCreate("UTF-8");
    for (auto _ : state) {
        XML_ParserReset(p, "UTF-8");
        XML_SetElementHandler(p, StartElement, EndElement);
        XML_SetCharacterDataHandler(p, CharacterData);
        benchmark::DoNotOptimize(XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE));
    }
    XML_ParserFree(p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParseReused);

}  // namespace
