// A KCAP BindUser request with a user profile (bit-rate limits and DSCP
// values) read into records and written from them, beside libxml2 reading
// the same bytes with its SAX2 parser into empty handlers and writing the
// same document with its text writer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelBenchXmlAnchors.h"
#include "Products/Common/KcapClient/KCAPParser.h"

namespace {

// Constructs the malloc-backed allocator on the first call and keeps the pointer the constructor
// returned. Both statics are initialised once, so each later call gets the same pointer without
// constructing again.
KelAllocator *Heap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

// The lambda runs on the first call only, and later calls return a reference to the same string.
// Callers pass it as an argument, so the text is complete before a benchmark helper starts.
const std::string &BindUser() {
    static const std::string doc = [] {
        std::string limits;
        const char *const media[][2] = {{"Video", "Local"}, {"Audio", "Local"}, {"Application", "Remote"},
                                        {"Video", "Remote"}};
        for (const auto &m : media) {
            // One entry per pair in the table, each at 1536. Video appears twice, once as Local
            // and once as Remote, so the media type alone doesn't tell the four limits apart.
            limits += std::string("<BitrateLimit><MediaChannel><MediaType>") + m[0] + "</MediaType><MediaSource>" +
                      m[1] + "</MediaSource></MediaChannel><Bitrate>1536</Bitrate></BitrateLimit>";
        }
        return std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace +
               "\"><Request><RequestID>17</RequestID><BindUser><Username>ann.example@talvo.example.net</Username>"
               "<Challenge>3f9a0c2e77d14b8e9a1f</Challenge><UserProfile><DisplayName>Ann Example</DisplayName>"
               "<Language>en-GB</Language><BitrateLimits>" +
               limits +
               "</BitrateLimits><DSCPValues><Signaling>24</Signaling><MediaVideo>34</MediaVideo><MediaAudio>46"
               "</MediaAudio><MediaData>18</MediaData><OAM>16</OAM></DSCPValues></UserProfile></BindUser></Request>"
               "</KCAP20:Root>";
    }();
    return doc;
}

void BM_ReadOurs(benchmark::State &state) {
    KelBenchReadRecords(state, BindUser(), KCAP20MessageCreateFromXmlWithLength, KCAP20MessageDestroy, Heap());
}
void BM_ReadLibxml2(benchmark::State &state) { KelBenchLibxml2SaxRead(state, BindUser(), "refused"); }
void BM_WriteOurs(benchmark::State &state) {
    KelBenchWriteRecords(state, BindUser(), KCAP20MessageCreateFromXmlWithLength, KCAP20MessageDestroy,
                         KCAP20MessageEncodeRoot, true, true, Heap());
}
void BM_WriteLibxml2(benchmark::State &state) {
    KelBenchLibxml2WriteDocument(state, BindUser());
}

}  // namespace

// The part before the slash is shared by the two sides of a comparison, so filtering on
// BM_KcapBindUserRead runs ours and the libxml2 anchor together. Renaming one side alone would
// break that pairing.
BENCHMARK(BM_ReadOurs)->Name("BM_KcapBindUserRead/ours");
BENCHMARK(BM_ReadLibxml2)->Name("BM_KcapBindUserRead/anchor_libxml2");
BENCHMARK(BM_WriteOurs)->Name("BM_KcapBindUserWrite/ours");
BENCHMARK(BM_WriteLibxml2)->Name("BM_KcapBindUserWrite/anchor_libxml2");
