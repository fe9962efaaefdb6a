// A session initiate carrying a three-connection capability offer, as the
// signalling stack sends it (compact names): written from its record and
// read into records, beside libxml2's SAX parser reading the same bytes
// with empty handlers.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstring>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/KelScip.h"

namespace {

// The allocator and the pointer to it are function-local statics, initialised in this order on the
// first call. Later calls hand back the same heap, and nothing tears it down, so records may use
// it until the process ends.
KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

// Builds one fixed text that all three benchmarks share. BM_ScipEncodeOffer compares the written
// length with this one, so the text has to stay in the exact form the encoder writes: an added
// space or line break between elements would still read but would fail that check.
std::string Offer() {
    // The display name holds an escaped ampersand, so the length check on writing passes only if
    // the character is escaped again.
    std::string doc =
        "<commands version=\"1\"><from>scip:alice@example.net</from><command><dialogId><local>17</local>"
        "</dialogId><sInit><dt>Alice &amp; Bob</dt><conf>scip:room-42@conference.example.net</conf><caps>";
    const char *const types[] = {"audio", "video", "application"};
    for (int i = 0; i < 3; ++i) {
        // The number goes into the connection's id and its ports: the second connection gets 52000
        // on the host address and 62000 on the reflexive one. A sixth connection would give 66000,
        // beyond the port range.
        const std::string n = std::to_string(i + 1);
        doc += std::string("<con id=\"") + n + "\" type=\"" + types[i] + "\" profile=\"AVPF\">";
        for (const char *comp : {"RTP", "RTCP/AVPF"}) {
            doc += std::string("<comp type=\"") + comp + "\"><addr foundation=\"1\" transport=\"UDP\" priority=\"2130706431\" "
                   "type=\"host\" defaultAddr=\"true\"><val>192.0.2.10:5" + n + "000</val></addr>"
                   "<addr foundation=\"2\" transport=\"UDP\" priority=\"1694498815\" type=\"srflx\" "
                   "related=\"192.0.2.10:5" + n + "000\"><val>198.51.100.7:6" + n + "000</val></addr>"
                   "<enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc>"
                   "<auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl></auth></comp>";
        }
        doc += "<un>u" + n + "Xk2p</un><pw>p" + n + "qZ0rT1yV8wB3nM6sD9fG</pw>";
        // Three entries for each connection, numbered 96 to 98, so nine in the whole offer. Only
        // the first connection takes the SPEEX branch; the other two share H264 at 90000.
        for (int pt = 96; pt < 99; ++pt) {
            doc += "<rcv id=\"" + std::to_string(pt) + "\" name=\"" + (i == 0 ? "SPEEX" : "H264") + "\"><cr>" +
                   (i == 0 ? "16000" : "90000") +
                   "</cr><prop><nm>packetization-mode</nm><val>1</val></prop><fbmsg><nm>nack</nm>"
                   "<atts><nm>pli</nm><val>1</val></atts></fbmsg><chns>1</chns></rcv>";
        }
        doc += "<srtp><keys><salt>WVNfX19PU3VfX0lQX19T</salt><k>WF9fX0JSX19GX18aGVsbG8=</k><lt>2147483647</lt>"
               "<mki>1</mki><len>4</len></keys></srtp><fbmsg><nm>ccm</nm><atts><nm>fir</nm><val>1</val></atts>"
               "</fbmsg><eh direction=\"sendrecv\"><uri>urn:ietf:params:rtp-hdrext:toffset</uri><id>2</id></eh></con>";
    }
    doc += "<src id=\"1\" type=\"audio\"><en>true</en></src><src id=\"2\" name=\"camera\" type=\"video\"><en>true</en>"
           "</src><ext><body id=\"sourceSelection\"><command>info</command></body></ext><bw>2048</bw></caps>"
           "<id><n>Talvo Desktop</n><v>4.2.1</v></id><exp>15</exp><ff>false</ff><to>scip:router@example.net</to>"
           "<epId>ep-9f2c</epId></sInit></command></commands>";
    return doc;
}

void BM_ScipParseOffer(benchmark::State &state) {
    const std::string doc = Offer();
    for (auto _ : state) {
        // Creating and destroying the records both fall inside the timed loop, so the figure
        // covers the allocations and their release as well as the parsing.
        KelScipCommands *c = KelScipCommandsCreateFromXmlWithLength(doc.data(), doc.size(), Heap());
        if (c == nullptr) {
            state.SkipWithError("the offer does not read");
            break;
        }
        KelScipCommandsDestroy(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ScipParseOffer)->Name("BM_SessionInitiateRead/ours");

void BM_ScipEncodeOffer(benchmark::State &state) {
    const std::string doc = Offer();
    // The records are read once, outside the timing, and every iteration writes from this same
    // tree.
    KelScipCommands *c = KelScipCommandsCreateFromXmlWithLength(doc.data(), doc.size(), Heap());
    if (c == nullptr) {
        state.SkipWithError("the offer does not read");
        return;
    }
    for (auto _ : state) {
        KelString out;
        // A fresh string each time makes the growth of the output buffer part of the measured
        // cost.
        KelStringConstructDefault(&out, Heap());
        if (!KelScipCommandsEncodeRoot(c, false, true, &out) || out.length != doc.size()) {
            state.SkipWithError("the offer does not write back");
        }
        KelStringDestruct(&out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    KelScipCommandsDestroy(c);
}
BENCHMARK(BM_ScipEncodeOffer)->Name("BM_SessionInitiateWrite/ours");

// The anchor: libxml2 SAX over the same bytes, no handler doing anything.
void BM_LibXml2SaxOffer(benchmark::State &state) {
    const std::string doc = Offer();
    xmlSAXHandler handler;
    // With the whole structure zeroed every callback is null, so the parser reports to nobody and
    // the null user data below is never used.
    std::memset(&handler, 0, sizeof(handler));
    for (auto _ : state) {
        // The parser takes its size as an int, which the few kilobytes of this offer fit easily.
        // It returns zero for a well-formed document.
        if (xmlSAXUserParseMemory(&handler, nullptr, doc.data(), static_cast<int>(doc.size())) != 0) {
            state.SkipWithError("libxml2 refuses the offer");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LibXml2SaxOffer)->Name("BM_SessionInitiateRead/anchor_libxml2_sax");

}  // namespace
