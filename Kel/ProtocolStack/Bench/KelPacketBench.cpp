// Reading and writing a typical protocol packet (a few kilobytes: a request
// carrying a session document as its raw body, a response and
// acknowledgements) into and from its generated record.
//
// BM_PacketRead: ours builds the packet record with a new reader per packet;
// ours_stream reads through one stream-mode reader as a stack connection
// does. Anchors tokenize the same bytes into empty handlers: libxml2's SAX2
// push parser reset between packets, and libexpat both fresh per packet and
// reset between packets.
// BM_PacketWrite: ours encodes the record into a reused string; the anchor is
// libxml2's xmlTextWriter writing the same elements, attributes and texts,
// and the bodies raw as the record holds them.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/ProtocolStack/KelBufferStream.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/Testing/KelBenchXmlAnchors.h"
#include "Kel/Xml/KelXsdParser.h"

namespace {

// Constructed on the first call and shared by the benchmarks from then on; it is not destructed.
// The order of the two statics matters, since the second constructs the first.
KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

// Builds the request body with a mix of nesting, attributes, short texts and escaped characters,
// so that readers have entities to decode as well as tags to scan.
std::string SessionDocument() {
    std::string doc =
        "<commands version=\"1\"><from>sip:alice@conference.example.net;transport=tcp</from>"
        "<command><dialogId><local>1711</local><remote>2290</remote></dialogId>"
        "<sessionInitiate><displayText>Alice &amp; Bob's weekly sync</displayText>"
        "<conferenceList>conf:room-42@example.net</conferenceList><capabilities version=\"3\">";
    // The media alternate between audio and video. For i = 3 the type is video, pt is 99 and the
    // ports are 50043 and 50053. The ports are made by appending n, so i has to stay a single
    // digit: 10 would give 500410, which is no port number.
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

// Assembles a record with five items (one request, one response, three acknowledgements) and
// returns its encoded text. The readers and both write benchmarks start from this one text, which
// keeps their byte rates comparable.
std::string TypicalPacket() {
    KelAllocator *a = Heap();
    KelPacket p;
    KelPacketConstruct(&p, "sip:alice@conference.example.net;transport=tcp", "sip:router@example.net", 2, a);
    KelVector<KelContent> items;
    KelVectorConstructDefault(&items, a);
    // One variable serves for each item in turn: constructed as the kind needed, pushed, then
    // destructed before it is constructed again.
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
    // Copied by length into a std::string before the KelString that holds the characters is
    // destructed.
    std::string text(KelStringGetCStr(&out), out.length);
    KelStringDestruct(&out);
    KelPacketDestruct(&p);
    return text;
}

// The text is made on the first call and kept. Benchmarks call this before their timing loop
// starts, so building it is not measured.
const std::string &Packet() {
    static const std::string text = TypicalPacket();
    return text;
}

// Both creating and destroying the record are inside the loop, so the time covers the allocations
// of a packet's whole life, not just the parsing.
void BM_PacketParse(benchmark::State &state) {
    const std::string &text = Packet();
    for (auto _ : state) {
        KelPacket *p = KelPacketCreateFromXmlWithLength(text.data(), text.size(), Heap());
        benchmark::DoNotOptimize(p);
        KelPacketDestroy(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PacketParse)->Name("BM_PacketRead/ours");

// As a stack connection reads: one parser in stream mode, each packet handed
// to the root callback.
void BM_PacketStreamParse(benchmark::State &state) {
    const std::string &text = Packet();
    // The parser is constructed and its callback registered once, outside the loop; only the two
    // streams over the text are set up again for each packet.
    KelXsdParser parser;
    KelXsdParserConstruct(&parser, KelPacketGetSchema(), Heap());
    KelUint packets = 0;
    KelXsdParserRegisterRootCallback(
        &parser,
        [](KelXsdParser *, void *root, void *user) -> KelBool {
            benchmark::DoNotOptimize(root);
            // The lambda captures nothing, so it can be passed as a plain function pointer; the
            // counter reaches it through the user argument.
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
    // The callback is the sign that a packet was completed, so 1000 iterations must have counted
    // 1000 packets. Without this check a parser that stopped early would look fast.
    if (packets != state.iterations()) {
        state.SkipWithError("a packet was not read");
    }
    KelXsdParserDestruct(&parser);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PacketStreamParse)->Name("BM_PacketRead/ours_stream");

// The record is parsed once before the loop, so only encoding is timed.
void BM_PacketEncode(benchmark::State &state) {
    const std::string &text = Packet();
    KelPacket *p = KelPacketCreateFromXmlWithLength(text.data(), text.size(), Heap());
    KelString out;
    KelStringConstructDefault(&out, Heap());
    for (auto _ : state) {
        // Starts the text over without giving up the string's buffer. It also leaves out.length at
        // the size of one packet after the loop, which the byte count below multiplies by the
        // iterations.
        out.length = 0;
        KelPacketEncodeRoot(p, false, true, &out);
        benchmark::DoNotOptimize(out.text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.length));
    KelStringDestruct(&out);
    KelPacketDestroy(p);
}
BENCHMARK(BM_PacketEncode)->Name("BM_PacketWrite/ours");

// Expat still has to split the input into names, attributes and text to make these calls, so the
// anchors measure tokenizing and delivery without building anything.
void StartElement(void *, const XML_Char *, const XML_Char **) {}
void EndElement(void *, const XML_Char *) {}
void CharacterData(void *, const XML_Char *, int) {}

void BM_ExpatParse(benchmark::State &state) {
    const std::string &text = Packet();
    for (auto _ : state) {
        // Creating and freeing the parser are part of the measured time here, in contrast to
        // BM_ExpatParseReused.
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetElementHandler(p, StartElement, EndElement);
        XML_SetCharacterDataHandler(p, CharacterData);
        const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
        // Freed before the result is looked at, so leaving the loop on an error does not leak the
        // parser.
        XML_ParserFree(p);
        if (!ok) {
            state.SkipWithError("expat refused the packet");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParse)->Name("BM_PacketRead/anchor_expat_fresh");

// Expat with one parser reset between packets, as a long-lived reader would.
void BM_ExpatParseReused(benchmark::State &state) {
    const std::string &text = Packet();
    XML_Parser p = XML_ParserCreate("UTF-8");
    for (auto _ : state) {
        // A parser that was given its final input cannot parse again until it is reset. The reset
        // also clears the handlers, which is why they are set again for each packet.
        XML_ParserReset(p, "UTF-8");
        XML_SetElementHandler(p, StartElement, EndElement);
        XML_SetCharacterDataHandler(p, CharacterData);
        benchmark::DoNotOptimize(XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE));
    }
    XML_ParserFree(p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExpatParseReused)->Name("BM_PacketRead/anchor_expat");

void BM_Libxml2ParseReused(benchmark::State &state) {
    KelBenchLibxml2SaxRead(state, Packet(), "libxml2 refused the packet");
}
BENCHMARK(BM_Libxml2ParseReused)->Name("BM_PacketRead/anchor_libxml2");

// The packet as the writer's calls, recorded once with expat. Request and
// response bodies are raw text in the record, so the writer copies them raw.
using WriteEvent = KelBenchXmlWriteEvent;

// State shared by the expat callbacks below, which find it through the user data pointer. The byte
// positions expat reports are offsets into text, so text must be the very buffer that is parsed,
// passed in one piece.
struct Recorder {
    XML_Parser parser;
    const std::string *text;
    std::vector<WriteEvent> events;
    int depth = 0;  // 0 outside the packet, 1 in it, 2 in a request or response, 3 in a body
    long bodyStart = 0;
};

// Turns the packet into the list of writer calls that reproduces it. Depth decides what is
// recorded: opening the packet (0 to 1) and a request in it (1 to 2) gives start events, the
// body's root (2 to 3) just notes its position, and anything deeper is ignored. On the way back, 3
// to 2 emits the body as one raw piece, while 2 to 1 and 1 to 0 emit end events.
std::vector<WriteEvent> RecordEvents(const std::string &text) {
    Recorder r{XML_ParserCreate("UTF-8"), &text, {}};
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(
        r.parser,
        [](void *user, const XML_Char *name, const XML_Char **attributes) {
            Recorder *r = static_cast<Recorder *>(user);
            // Compares the depth before this element and then counts it, so the check below
            // already sees the new depth.
            if (r->depth++ == 2) {
                r->bodyStart = XML_GetCurrentByteIndex(r->parser);
            }
            if (r->depth > 2) {
                return;
            }
            WriteEvent e{WriteEvent::kStart, name, {}};
            // Expat passes names and values alternating, ended by a null pointer, hence the step
            // of 2. They are copied because its strings last only for the callback.
            for (int i = 0; attributes[i] != nullptr; i += 2) {
                e.attributes.emplace_back(attributes[i], attributes[i + 1]);
            }
            r->events.push_back(std::move(e));
        },
        [](void *user, const XML_Char *) {
            Recorder *r = static_cast<Recorder *>(user);
            if (--r->depth == 2) {
                // In the end handler the index points at the start of the closing tag; adding the
                // tag's length makes the copied piece include it.
                const long end = XML_GetCurrentByteIndex(r->parser) + XML_GetCurrentByteCount(r->parser);
                r->events.push_back({WriteEvent::kRaw,
                                     r->text->substr(static_cast<size_t>(r->bodyStart),
                                                     static_cast<size_t>(end - r->bodyStart)),
                                     {}});
            } else if (r->depth < 2) {
                r->events.push_back({WriteEvent::kEnd, {}, {}});
            }
        });
    XML_SetCharacterDataHandler(r.parser, [](void *user, const XML_Char *s, int length) {
        Recorder *r = static_cast<Recorder *>(user);
        if (r->depth > 2) {
            return;
        }
        // Expat may deliver one run of text in several calls, for example around an entity.
        // Appending to a preceding text event makes the writer output it in a single call. The
        // characters are not null-terminated, so the length is used.
        if (!r->events.empty() && r->events.back().kind == WriteEvent::kText) {
            r->events.back().text.append(s, static_cast<size_t>(length));
        } else {
            r->events.push_back({WriteEvent::kText, std::string(s, static_cast<size_t>(length)), {}});
        }
    });
    XML_Parse(r.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(r.parser);
    // The move is spelled out because a member of a local variable is not moved implicitly on
    // return; without it the whole list would be copied.
    return std::move(r.events);
}

// The list is recorded while the arguments are evaluated, before the helper runs, so expat's work
// is not part of the time.
void BM_Libxml2Write(benchmark::State &state) {
    KelBenchLibxml2WriteEvents(state, RecordEvents(Packet()));
}
BENCHMARK(BM_Libxml2Write)->Name("BM_PacketWrite/anchor_libxml2");

}  // namespace
