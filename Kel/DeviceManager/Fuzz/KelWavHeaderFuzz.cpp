// Feeds arbitrary bytes to the WAV header reader, with the input's own
// length and a length taken from its first bytes as the file's length.
#include <cstddef>
#include <cstdint>

#include "Kel/DeviceManager/KelAudioFileCapturer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KelWavHeader header;
    KelWavHeaderRead(data, size, size, &header);
    if (size >= 8) {
        const KelUint64 claimed = (KelUint64{data[4]} | KelUint64{data[5]} << 8 | KelUint64{data[6]} << 16 |
                                   KelUint64{data[7]} << 24) + 8;
        KelWavHeaderRead(data, size, claimed, &header);
    }
    return 0;
}
