// Shared body of the stream-framer fuzz targets: the input is fed to a
// framer whole and in chunks whose sizes come from the input itself; both
// feeds must deliver the same messages and give the same result, in
// complete-only mode, and the partial mode must pass on the same bytes.
#ifndef KEL_TRANSPORT_FUZZ_KELSTREAMFRAMERFUZZ_H
#define KEL_TRANSPORT_FUZZ_KELSTREAMFRAMERFUZZ_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kel/Transport/KelStreamFramer.h"

namespace kelfuzz {

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Collected {
    std::vector<std::string> messages;
    std::string current;
    static void Deliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete,
                        const KelTransportPacketInfo *, void *user) {
        auto *self = static_cast<Collected *>(user);
        self->current.append(reinterpret_cast<const char *>(data), length);
        if (complete) {
            self->messages.push_back(self->current);
            self->current.clear();
        }
    }
};

// Feeds data to the framer in chunks; the chunk sizes cycle through seed.
// Returns false at the first failing call.
inline bool Feed(KelStreamFramer *f, const uint8_t *data, size_t size, const uint8_t *seed, size_t seedSize,
                 Collected *out) {
    size_t pos = 0, i = 0;
    while (pos < size) {
        size_t n = seedSize == 0 ? size : 1 + seed[i++ % seedSize] % 64;
        n = n > size - pos ? size - pos : n;
        if (!KelStreamFramerDataReceived(f, data + pos, n, nullptr, Collected::Deliver, out)) {
            return false;
        }
        pos += n;
    }
    return true;
}

// make(completeOnly) builds a framer, destroy frees it.
template <typename Make, typename Destroy>
void Run(const uint8_t *data, size_t size, Make make, Destroy destroy) {
    if (size < 4) {
        return;
    }
    const uint8_t *seed = data;
    const size_t seedSize = 4;
    data += seedSize;
    size -= seedSize;

    Collected whole, chunked, partial;
    KelStreamFramer *f = make(true);
    const bool wholeOk = Feed(f, data, size, nullptr, 0, &whole);
    destroy();
    f = make(true);
    const bool chunkedOk = Feed(f, data, size, seed, seedSize, &chunked);
    destroy();
    Check(wholeOk == chunkedOk);
    Check(whole.messages == chunked.messages);
    f = make(false);
    const bool partialOk = Feed(f, data, size, seed, seedSize, &partial);
    destroy();
    if (wholeOk && partialOk) {
        // Partial mode passes on every payload byte as it comes (an empty
        // last fragment gives no piece to flag complete, so boundaries may
        // merge): the whole messages' bytes are a prefix of its bytes.
        std::string all, passed;
        for (const std::string &m : whole.messages) {
            all += m;
        }
        for (const std::string &m : partial.messages) {
            passed += m;
        }
        passed += partial.current;
        Check(passed.compare(0, all.size(), all) == 0);
    }
}

}  // namespace kelfuzz

#endif
