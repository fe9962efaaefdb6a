// A full-roster participant package of 16 participants, each with an audio,
// a video and an application source, as the focus writes it (compact
// names): read into records and written from them, beside libxml2 reading
// the same bytes with its SAX2 parser into empty handlers and writing the
// same document with its text writer.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Cmcp/KelParticipantPackage.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelBenchXmlAnchors.h"

namespace {

// The allocator is set up on the first call and never torn down, so records and static data may
// use it until the program ends. The two statics are initialised in the order written, which gives
// the constructor an existing object to fill.
KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

// The record is returned without being destructed, so the caller takes it over and must destruct
// it exactly once. The property vector and each property are temporaries, released here as soon as
// they have been handed on.
KelPartPkgSource Source(KelUint id, const char *type, const char *name, bool withProperties) {
    KelPartPkgSource s;
    KelPartPkgSourceConstruct(&s, id, type, Heap());
    KelPartPkgSourceSetNameAttribute(&s, name);
    KelPartPkgSourceSetEnabled(&s, true);
    if (withProperties) {
        KelVector<KelScelProperty> props;
        KelVectorConstructDefault(&props, Heap());
        const char *const pairs[][2] = {{"width", "1280"}, {"height", "720"}, {"frameRate", "30"}};
        for (const auto &pair : pairs) {
            KelScelProperty p;
            KelScelPropertyConstruct(&p, pair[0], pair[1], Heap());
            KelVectorPushBack(&props, &p);
            KelScelPropertyDestruct(&p);
        }
        KelPartPkgSourceSetProperties(&s, &props);
        KelVectorDestruct(&props);
    }
    return s;
}

// The document's text, written once from records.
const std::string &Document() {
    // The lambda runs on the first call only, so every benchmark works on the same bytes. Each
    // benchmark calls this function before its timed loop, which keeps the cost of building the
    // text out of the measurements.
    static const std::string text = [] {
        // The module is started here, before the first record is made. The benchmarks do not start
        // it themselves: fetching the document first is what makes it ready for them.
        KelCmcpInitialize();
        std::vector<KelPartPkgParticipant> list(16);
        for (KelUint i = 0; i < 16; ++i) {
            const std::string uri = "scip:participant" + std::to_string(i) + "@conference.example.net";
            // The ampersand has to be escaped in XML, so each of the 16 names makes the writers
            // escape and the readers decode.
            const std::string name = "Participant " + std::to_string(i) + " & Co";
            KelPartPkgParticipantConstruct(&list[i], uri.c_str(), name.c_str(), "conf", "0", kelPartPkgEventJoin,
                                           Heap());
            KelVector<KelPartPkgSource> sources;
            KelVectorConstructDefault(&sources, Heap());
            // Ids are unique across the package: participant 0 gets 1 to 3 and participant 15 gets
            // 46 to 48, which makes 48 sources in all.
            KelPartPkgSource made[] = {Source(3 * i + 1, "audio", "microphone", false),
                                       Source(3 * i + 2, "video", "camera", true),
                                       Source(3 * i + 3, "application", "screen", true)};
            for (KelPartPkgSource &s : made) {
                KelVectorPushBack(&sources, &s);
                KelPartPkgSourceDestruct(&s);
            }
            KelPartPkgParticipantSetSource(&list[i], &sources);
            KelVectorDestruct(&sources);
        }
        KelPartPkgParticipantPackage package;
        KelPartPkgParticipantPackageConstruct(&package, list.data(), list.size(), kelPartPkgStatusFull, Heap());
        KelPartPkgParticipantPackageSetVersionAttribute(&package, KelPartPkgParticipantPackageGetVersionNumber());
        KelString out;
        KelStringConstructDefault(&out, Heap());
        KelPartPkgParticipantPackageEncodeRoot(&package, false, true, &out);
        // The text is copied out by its length before the string that holds it is destructed.
        std::string doc(KelStringGetCStr(&out), out.length);
        KelStringDestruct(&out);
        KelPartPkgParticipantPackageDestruct(&package);
        // The participants were constructed one by one in the loop above, so they are destructed
        // one by one as well, after the package has been written.
        for (KelPartPkgParticipant &p : list) {
            KelPartPkgParticipantDestruct(&p);
        }
        return doc;
    }();
    return text;
}

// Each pass times creating the records and destroying them, so the cost of freeing a package is
// part of the result.
void BM_ReadOurs(benchmark::State &state) {
    const std::string &doc = Document();
    for (auto _ : state) {
        KelPartPkgParticipantPackage *p =
            KelPartPkgParticipantPackageCreateFromXmlWithLength(doc.data(), doc.size(), Heap());
        if (p == nullptr) {
            // Reporting an error does not leave the loop by itself, so the break is needed.
            // Without it the null package would go on to the destroy call.
            state.SkipWithError("the package does not read");
            break;
        }
        KelPartPkgParticipantPackageDestroy(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    // A rate counter is divided by the elapsed time, so the iteration count is shown as documents
    // per second.
    state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void BM_ReadLibxml2(benchmark::State &state) {
    KelBenchLibxml2SaxRead(state, Document(), "libxml2 refuses the package");
    state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// The package is read once, before the loop, so only the encoding is timed. The same string serves
// every pass.
void BM_WriteOurs(benchmark::State &state) {
    const std::string &doc = Document();
    KelPartPkgParticipantPackage *p =
        KelPartPkgParticipantPackageCreateFromXmlWithLength(doc.data(), doc.size(), Heap());
    if (p == nullptr) {
        state.SkipWithError("the package does not read");
        return;
    }
    KelString out;
    KelStringConstructDefault(&out, Heap());
    for (auto _ : state) {
        // Setting the length back to zero lets each pass write from the start of the same string,
        // so the size check after the loop sees one document and not a pile of them.
        out.length = 0;
        // The two flags must match those used to build the document, or the lengths compared below
        // would differ.
        if (!KelPartPkgParticipantPackageEncodeRoot(p, false, true, &out)) {
            state.SkipWithError("the package does not write");
            break;
        }
        // This keeps the compiler from treating the written text as unused and dropping work from
        // the loop.
        benchmark::DoNotOptimize(out.text);
    }
    // Only the length is compared, not the bytes. It shows that records read from the text write a
    // text of the same size, so the bytes reported below fit the work done.
    if (out.length != doc.size()) {
        state.SkipWithError("the package writes another text");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
    state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    KelStringDestruct(&out);
    KelPartPkgParticipantPackageDestroy(p);
}

// The document is parsed into a list of events before the timing starts, and the timed part
// replays that list. Parsing therefore does not count towards the writer's figure.
void BM_WriteLibxml2(benchmark::State &state) {
    std::vector<KelBenchXmlWriteEvent> events;
    if (!KelBenchLibxml2RecordEvents(Document(), &events)) {
        state.SkipWithError("libxml2 refuses the package");
        return;
    }
    KelBenchLibxml2WriteEvents(state, events);
    state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

}  // namespace

// The two sides of each comparison share the name before the slash, so one filter pattern selects
// both.
BENCHMARK(BM_ReadOurs)->Name("BM_ParticipantPackageRead/ours");
BENCHMARK(BM_ReadLibxml2)->Name("BM_ParticipantPackageRead/anchor_libxml2");
BENCHMARK(BM_WriteOurs)->Name("BM_ParticipantPackageWrite/ours");
BENCHMARK(BM_WriteLibxml2)->Name("BM_ParticipantPackageWrite/anchor_libxml2");
