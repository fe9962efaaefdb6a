// Shared helpers of the payload tests: byte strings, data buffers and a
// media payload that cleans up after itself.
#ifndef KEL_MEDIAPAYLOAD_TESTS_KELMEDIAPAYLOADTESTSUPPORT_H
#define KEL_MEDIAPAYLOAD_TESTS_KELMEDIAPAYLOADTESTSUPPORT_H

#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Testing/KelTestBytes.h"

using keltest::Bytes;
using keltest::BufferBytes;
using keltest::Hex;
using keltest::MakeBuffer;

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
