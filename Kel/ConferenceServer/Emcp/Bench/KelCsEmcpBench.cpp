// Manager signalling documents read into records and written from them: a
// JoinConf command carrying router information and a 1 KB application
// block, and a heartbeat notification; beside libxml2 reading the same bytes
// with its SAX2 parser into empty handlers and writing the same document with
// its text writer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Kel/ConferenceServer/Emcp/KelCsEmcp.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelBenchXmlAnchors.h"

namespace {

// Starts the EMCP module on the first call and leaves it up for the rest of the process; the
// initialiser of a function-local static runs once, even with several threads. If the start fails,
// callers get null in place of an allocator.
KelAllocator *Heap() {
    static const bool started = KelCsEmcpInitialize();
    return started ? KelMallocAllocatorGet() : nullptr;
}

// Asking Heap() for the allocator also starts the module, so the first Text() of a document comes
// before its builder call. The caller owns the string and destructs it.
KelString Text(const std::string &s) {
    KelString t;
    KelStringConstructCStrLen(&t, s.data(), s.size(), Heap());
    return t;
}

// Copies by the recorded length, not up to a terminator, then destructs the string, so *out must
// not be used afterwards.
std::string Take(KelString *out) {
    std::string s(KelStringGetCStr(out), out->length);
    KelStringDestruct(out);
    return s;
}

// Built on the first call and shared by the read and write benchmarks. The functions below
// evaluate it as an argument, before a timing loop starts, so building it is not measured.
const std::string &JoinConf() {
    static const std::string doc = [] {
        KelString sender = Text("manager-01.example.net"), conf = Text("conference-4711"),
                  name = Text("Weekly planning & review"), router = Text("router-7"),
                  addr = Text("tls://10.20.30.40:4443"),
                  info = Text("<router region=\"eu\"><capacity>200</capacity><load>0.4</load></router>");
        KelDataBuffer app;
        KelDataBufferConstruct(&app, 1024, Heap());
        for (KelSizeT i = 0; i < 1024; ++i) {
            // The cast keeps the low 8 bits: i = 37 gives 259, stored as 3. As 7 is odd, 256 bytes
            // in a row hold each byte value once, so the block holds each one four times.
            KelDataBufferGetData(&app)[i] = static_cast<KelUint8>(i * 7);
        }
        // The builder looks at this length: at 0 it would leave the application block out of the
        // document.
        KelDataBufferSetLength(&app, 1024);
        KelString out;
        KelCsEmcpJoinConfCommandConstruct(&out, 4711, &sender, &conf, &name, true, &router, &addr, &info, &app);
        // The text is already encoded into out, so the inputs can go before it is taken.
        for (KelString *s : {&sender, &conf, &name, &router, &addr, &info}) {
            KelStringDestruct(s);
        }
        KelDataBufferDestruct(&app);
        return Take(&out);
    }();
    return doc;
}

const std::string &Heartbeat() {
    static const std::string doc = [] {
        KelString sender = Text("endpoint-0042"), out;
        KelCsEmcpHeartbeatNotificationConstruct(&out, 99, &sender);
        KelStringDestruct(&sender);
        return Take(&out);
    }();
    return doc;
}

void ReadOurs(benchmark::State &state, const std::string &doc) {
    KelBenchReadRecords(state, doc, KelCsEmcpParserMessageCreateFromXmlWithLength, KelCsEmcpParserMessageDestroy,
                        Heap());
}

// Starts from the XML text too, so it passes the reader and the destroyer along with the encoder.
void WriteOurs(benchmark::State &state, const std::string &doc) {
    KelBenchWriteRecords(state, doc, KelCsEmcpParserMessageCreateFromXmlWithLength, KelCsEmcpParserMessageDestroy,
                         KelCsEmcpParserMessageEncodeRoot, true, false, Heap());
}

void WriteLibxml2(benchmark::State &state, const std::string &doc) {
    KelBenchLibxml2WriteDocument(state, doc);
}

void BM_JoinConfReadOurs(benchmark::State &state) { ReadOurs(state, JoinConf()); }
void BM_JoinConfReadLibxml2(benchmark::State &state) { KelBenchLibxml2SaxRead(state, JoinConf(), "refused"); }
void BM_JoinConfWriteOurs(benchmark::State &state) { WriteOurs(state, JoinConf()); }
void BM_JoinConfWriteLibxml2(benchmark::State &state) { WriteLibxml2(state, JoinConf()); }
void BM_HeartbeatReadOurs(benchmark::State &state) { ReadOurs(state, Heartbeat()); }
void BM_HeartbeatReadLibxml2(benchmark::State &state) { KelBenchLibxml2SaxRead(state, Heartbeat(), "refused"); }
void BM_HeartbeatWriteOurs(benchmark::State &state) { WriteOurs(state, Heartbeat()); }
void BM_HeartbeatWriteLibxml2(benchmark::State &state) { WriteLibxml2(state, Heartbeat()); }

}  // namespace

BENCHMARK(BM_JoinConfReadOurs)->Name("BM_EmcpJoinConfRead/ours");
BENCHMARK(BM_JoinConfReadLibxml2)->Name("BM_EmcpJoinConfRead/anchor_libxml2");
BENCHMARK(BM_JoinConfWriteOurs)->Name("BM_EmcpJoinConfWrite/ours");
BENCHMARK(BM_JoinConfWriteLibxml2)->Name("BM_EmcpJoinConfWrite/anchor_libxml2");
BENCHMARK(BM_HeartbeatReadOurs)->Name("BM_EmcpHeartbeatRead/ours");
BENCHMARK(BM_HeartbeatReadLibxml2)->Name("BM_EmcpHeartbeatRead/anchor_libxml2");
BENCHMARK(BM_HeartbeatWriteOurs)->Name("BM_EmcpHeartbeatWrite/ours");
BENCHMARK(BM_HeartbeatWriteLibxml2)->Name("BM_EmcpHeartbeatWrite/anchor_libxml2");
