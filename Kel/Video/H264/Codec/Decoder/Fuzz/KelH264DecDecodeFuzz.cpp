// libFuzzer target over KelH264DecoderDecode: the input's first byte picks
// one or two layers to decode (bit 0) and 0 to 3 R rows for the units of
// temporal level 0 (bits 1-2), the rest is an Annex B stream fed NAL unit by
// NAL unit; the top layer's picture is taken after every access unit that
// completes it. Checks: every failure is a status (no assertion is
// reachable from the bytes) and nothing reads or writes outside its buffers.
#include <cstdint>
#include <vector>

#include "Kel/Video/H264/Codec/Decoder/Tests/KelH264DecDecodeSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 300000) return 0;
    static const bool initialized = KelH264DecoderInitialize();
    (void)initialized;
    const KelUint32 layers = 1 + (data[0] & 1);
    const std::vector<KelUint8> stream(data + 1, data + size);
    const KelUint32 rows = (data[0] >> 1) & 3;
    KelH264DecTest::DecodeStream(stream, layers, false, 2, true, rows);
    return 0;
}
