// Reading and writing a signalling document whose bytes are nearly all typed
// content (a session offer: media descriptions with payload types,
// candidates, keys and sources in attributes and nested records).
//
// BM_SignallingRead: ours reads the text into its generated records (numbers,
// enumerations and base64 converted, strings copied, every record built),
// with a new reader per document; ours_tokenizer is the reader's tokenizer
// alone (one reused, no callbacks), the part of the work the anchors do. The
// anchors only tokenize the same bytes
// into empty handlers, each with one parser reset between documents:
// libxml2's SAX2 push parser and expat.
//
// BM_SignallingWrite: ours encodes the records to text (numbers and base64
// formatted, text escaped) into a reused string; the anchor is libxml2's
// xmlTextWriter writing the same elements, attributes and texts, already
// formatted as strings, into a memory buffer.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <string>
#include <utility>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelBenchXmlAnchors.h"
#include "Kel/Xml/KelXmlParser.h"
#include "Kel/Xml/Bench/KelSignallingBenchSchema.h"

namespace {

KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

std::string OfferDocument() {
    std::string d =
        "<offer version=\"1\" sessionId=\"4611686018427387903\" sessionVersion=\"17\">"
        "<from>sip:alice@conference.example.net;transport=tls</from><to>sip:focus-42@example.net</to>"
        "<dialogId callId=\"c7f1e2a4-9b3d-4e55-8a61-0f2d3c4b5a69\" sequence=\"4711\"><local>1711</local>"
        "<remote>2290</remote></dialogId>";
    static const char *const types[] = {"audio", "video", "video", "data"};
    static const char *const codecs[] = {"opus", "H264", "VP8"};
    for (int m = 0; m < 4; ++m) {
        const std::string n = std::to_string(m);
        d += "<media id=\"" + n + "\" type=\"" + types[m] + "\" direction=\"" + (m == 3 ? "sendonly" : "sendrecv") +
             "\" port=\"" + std::to_string(50000 + 2 * m) + "\" rtcpMux=\"true\" bandwidth=\"" +
             std::to_string(2048 * (m + 1)) + "\">";
        for (int p = 0; p < 3; ++p) {
            d += "<payload pt=\"" + std::to_string(96 + 3 * m + p) + "\" name=\"" + codecs[p] + "\" clockRate=\"" +
                 (m == 0 ? "48000" : "90000") + "\" channels=\"" + (m == 0 ? "2" : "1") + "\" maxBitrate=\"" +
                 std::to_string(1500000 + 1000 * p) + "\"><param name=\"profile-level-id\">42e01f</param>"
                 "<param name=\"packetization-mode\">1</param></payload>";
        }
        for (int c = 0; c < 4; ++c) {
            d += "<candidate component=\"" + std::to_string(1 + c % 2) + "\" foundation=\"" +
                 std::to_string(3171234567u + c) + "\" priority=\"" + std::to_string(2130706431u - 255 * c) +
                 "\" address=\"192.0.2." + std::to_string(10 + c) + "\" port=\"" + std::to_string(50000 + 2 * m + c) +
                 "\" kind=\"" + (c < 2 ? "host" : "srflx") + "\" generation=\"0\"/>";
        }
        d += "<crypto tag=\"1\" suite=\"AES_CM_128_HMAC_SHA1_80\" lifetime=\"2147483648\">"
             "<key>WVNfX19PU3VfX0lQX19TWF9fX0JSX19GX18yMzQ1Njc4OWFi</key></crypto>";
        for (int s = 0; s < 2; ++s) {
            d += "<source ssrc=\"" + std::to_string(305419896u + 16 * m + s) + "\" label=\"camera &quot;" + n +
                 "&quot;\" active=\"" + (s == 0 ? "true" : "false") + "\"><width>" + (s == 0 ? "1280" : "640") +
                 "</width><height>" + (s == 0 ? "720" : "360") + "</height><frameRate>30</frameRate></source>";
        }
        d += "</media>";
    }
    d += "<expires>600</expires></offer>";
    return d;
}

const std::string &Document() {
    static const std::string text = OfferDocument();
    return text;
}

// ---- reading

void BM_ReadOurs(benchmark::State &state) {
    const std::string &text = Document();
    for (auto _ : state) {
        KelSigOffer *offer = KelSigOfferCreateFromXmlWithLength(text.data(), text.size(), Heap());
        if (offer == nullptr) {
            state.SkipWithError("the document was not read");
            break;
        }
        benchmark::DoNotOptimize(offer);
        KelSigOfferDestroy(offer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The document handed to the tokenizer in one span.
struct Span {
    const std::string *text;
    bool given;
};

KelInt ReadSpan(KelUtf8Stream *stream, const KelUint8 **bytes, KelSizeT *count) {
    Span *span = static_cast<Span *>(stream->userData);
    if (span->given) {
        return kelUtf8StreamEnd;
    }
    span->given = true;
    *bytes = reinterpret_cast<const KelUint8 *>(span->text->data());
    *count = span->text->size();
    return kelUtf8StreamByte;
}

KelInt ReadByte(KelUtf8Stream *, KelUint8 *) { return kelUtf8StreamEnd; }  // never used: the span reader is

void BM_ReadOursTokenizer(benchmark::State &state) {
    const std::string &text = Document();
    KelXmlParser tokenizer;
    if (KelXmlParserConstruct(&tokenizer, 4, nullptr, Heap()) == nullptr) {
        state.SkipWithError("no tokenizer");
        return;
    }
    for (auto _ : state) {
        Span span = {&text, false};
        KelUtf8Stream stream;
        KelUtf8StreamConstruct(&stream, ReadByte, &span);
        KelUtf8StreamSetSpanReader(&stream, ReadSpan);
        KelXmlParserReset(&tokenizer);
        if (!KelXmlParserParse(&tokenizer, &stream)) {
            state.SkipWithError("the tokenizer refused the document");
            break;
        }
    }
    KelXmlParserDestruct(&tokenizer);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadLibxml2(benchmark::State &state) {
    KelBenchLibxml2SaxRead(state, Document(), "libxml2 refused the document");
}

void ExpatStart(void *, const XML_Char *, const XML_Char **) {}
void ExpatEnd(void *, const XML_Char *) {}
void ExpatCharacters(void *, const XML_Char *, int) {}

void BM_ReadExpat(benchmark::State &state) {
    const std::string &text = Document();
    XML_Parser p = XML_ParserCreate("UTF-8");
    for (auto _ : state) {
        XML_ParserReset(p, "UTF-8");
        XML_SetElementHandler(p, ExpatStart, ExpatEnd);
        XML_SetCharacterDataHandler(p, ExpatCharacters);
        if (XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) {
            state.SkipWithError("expat refused the document");
            break;
        }
    }
    XML_ParserFree(p);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadOurs)->Name("BM_SignallingRead/ours");
BENCHMARK(BM_ReadOursTokenizer)->Name("BM_SignallingRead/ours_tokenizer");
BENCHMARK(BM_ReadLibxml2)->Name("BM_SignallingRead/anchor_libxml2");
BENCHMARK(BM_ReadExpat)->Name("BM_SignallingRead/anchor_expat");

// ---- writing

void BM_WriteOurs(benchmark::State &state) {
    const std::string &text = Document();
    KelSigOffer *offer = KelSigOfferCreateFromXmlWithLength(text.data(), text.size(), Heap());
    if (offer == nullptr) {
        state.SkipWithError("the document was not read");
        return;
    }
    KelString out;
    KelStringConstructDefault(&out, Heap());
    for (auto _ : state) {
        out.length = 0;
        KelSigOfferEncodeRoot(offer, false, false, &out);
        benchmark::DoNotOptimize(out.text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.length));
    KelStringDestruct(&out);
    KelSigOfferDestroy(offer);
}

// The document as the writer's calls: start (name and attribute pairs),
// text, end. Recorded once with expat.
using WriteEvent = KelBenchXmlWriteEvent;

std::vector<WriteEvent> RecordEvents(const std::string &text) {
    std::vector<WriteEvent> events;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &events);
    XML_SetElementHandler(
        p,
        [](void *user, const XML_Char *name, const XML_Char **attributes) {
            WriteEvent e{WriteEvent::kStart, name, {}};
            for (int i = 0; attributes[i] != nullptr; i += 2) {
                e.attributes.emplace_back(attributes[i], attributes[i + 1]);
            }
            static_cast<std::vector<WriteEvent> *>(user)->push_back(std::move(e));
        },
        [](void *user, const XML_Char *) {
            static_cast<std::vector<WriteEvent> *>(user)->push_back({WriteEvent::kEnd, {}, {}});
        });
    XML_SetCharacterDataHandler(p, [](void *user, const XML_Char *s, int length) {
        auto *events = static_cast<std::vector<WriteEvent> *>(user);
        if (!events->empty() && events->back().kind == WriteEvent::kText) {
            events->back().text.append(s, static_cast<size_t>(length));
        } else {
            events->push_back({WriteEvent::kText, std::string(s, static_cast<size_t>(length)), {}});
        }
    });
    XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(p);
    return events;
}

void BM_WriteLibxml2(benchmark::State &state) {
    KelBenchLibxml2WriteEvents(state, RecordEvents(Document()));
}

BENCHMARK(BM_WriteOurs)->Name("BM_SignallingWrite/ours");
BENCHMARK(BM_WriteLibxml2)->Name("BM_SignallingWrite/anchor_libxml2");

}  // namespace
