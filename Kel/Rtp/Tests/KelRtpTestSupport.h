// Shared helpers of the RTP tests: byte strings and data buffers.
#ifndef KEL_RTP_TESTS_KELRTPTESTSUPPORT_H
#define KEL_RTP_TESTS_KELRTPTESTSUPPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelString.h"

using Bytes = std::vector<KelUint8>;

// A data buffer holding a copy of bytes (on allocator).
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
    return Bytes(p, p + KelDataBufferGetLength(&b));
}

inline Bytes StringBytes(const KelString &s) {
    const char *p = KelStringGetCStr(&s);
    return Bytes(p, p + s.length);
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

#endif
