// Shared helpers of the payload tests: byte strings, data buffers and a
// media payload that cleans up after itself.
#ifndef KEL_MEDIAPAYLOAD_TESTS_KELMEDIAPAYLOADTESTSUPPORT_H
#define KEL_MEDIAPAYLOAD_TESTS_KELMEDIAPAYLOADTESTSUPPORT_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelDataBuffer.h"

using Bytes = std::vector<KelUint8>;

// A data buffer holding a copy of bytes (on allocator), capacity exactly its length.
inline KelDataBuffer MakeBuffer(const Bytes &bytes, KelAllocator *allocator) {
    KelDataBuffer b;
    KelDataBufferConstruct(&b, bytes.size(), allocator);
    if (!bytes.empty()) {
        std::memcpy(KelDataBufferGetData(&b), bytes.data(), bytes.size());
    }
    KelDataBufferSetLength(&b, bytes.size());
    return b;
}

inline Bytes BufferBytes(const KelDataBuffer &b) {
    const KelUint8 *p = KelDataBufferGetDataConst(&b);
    return p == nullptr ? Bytes() : Bytes(p, p + KelDataBufferGetLength(&b));
}

inline std::string Hex(const Bytes &bytes) {
    std::string out;
    char text[4];
    for (KelUint8 b : bytes) {
        std::snprintf(text, sizeof text, "%02x", b);
        out += text;
    }
    return out;
}

// A media payload for one test.
struct ScopedPayload {
    KelMediaPayload p;
    explicit ScopedPayload(KelAllocator *a) { KelMediaPayloadConstructDefault(&p, a); }
    ~ScopedPayload() { KelMediaPayloadDestruct(&p); }
    ScopedPayload(const ScopedPayload &) = delete;
    ScopedPayload &operator=(const ScopedPayload &) = delete;
    // The bytes stored under key, or nothing when absent.
    Bytes Get(KelMediaFormatKey key) {
        KelMediaDescription *d = KelMediaPayloadFindMediaDescriptionByFormat(&p, key);
        return d == nullptr ? Bytes() : BufferBytes(*KelMediaDescriptionGetData(d));
    }
    bool Has(KelMediaFormatKey key) { return KelMediaPayloadFindMediaDescriptionByFormat(&p, key) != nullptr; }
};

#endif
