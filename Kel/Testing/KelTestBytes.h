// Byte strings for tests: a data buffer made from bytes, the bytes of a data
// buffer or a string, and their hex text for failure messages. Suites pull
// the names they use into their own scope with using-declarations.
#ifndef KEL_TESTING_KELTESTBYTES_H
#define KEL_TESTING_KELTESTBYTES_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelString.h"

namespace keltest {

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

// The buffer's bytes; none when it holds no storage.
inline Bytes BufferBytes(const KelDataBuffer &b) {
    const KelUint8 *p = KelDataBufferGetDataConst(&b);
    return p == nullptr ? Bytes() : Bytes(p, p + KelDataBufferGetLength(&b));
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

}  // namespace keltest

#endif
