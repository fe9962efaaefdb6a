// libFuzzer target over all of the decoder's readers: the input is an Annex B
// stream cut at its start codes; each unit is stripped by the NAL reader and
// goes, by type, to the SPS and subset SPS readers (into their lists), the
// PPS reader, the prefix reader, or the base-layer or scalable slice-header
// reader of its dependency/quality layer; every slice whose header is taken
// then has each of its macroblocks parsed (CAVLC or CABAC) by the test-side
// slice loop. Checks: no read outside the exact-size copies, and every
// failure is a status (no assertion is reachable from the bytes).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecSliceLoop.h"
#include "Kel/Video/H264/Common/KelH264NalUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 200000) return 0;
    KelH264DecTest::StreamParser parser;
    parser.Stream(data, size);
    return 0;
}
