// What the XML reader fuzz targets share: one heap allocator for the whole
// run, and the check that a record that read writes out in every form (long
// and compact names, with and without the namespace), reads back, and writes
// the same text again. A broken promise traps, so libFuzzer keeps the input.
#ifndef KEL_TESTING_KELFUZZXMLROUNDTRIP_H
#define KEL_TESTING_KELFUZZXMLROUNDTRIP_H

#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelString.h"

inline KelAllocator *KelFuzzHeap() {
    static KelAllocator allocator;
    static KelAllocator *made = KelMallocAllocatorConstruct(&allocator);
    return made;
}

template <typename T>
using KelFuzzEncodeFn = KelBool (*)(const T *, KelBool, KelBool, KelString *);

// The record written in one form; traps when the encoder fails.
template <typename T>
std::string KelFuzzEncode(KelFuzzEncodeFn<T> encode, const T *r, KelBool ns, KelBool compact) {
    KelString out;
    KelStringConstructDefault(&out, KelFuzzHeap());
    if (!encode(r, ns, compact, &out)) {
        __builtin_trap();
    }
    std::string text(KelStringGetCStr(&out), out.length);
    KelStringDestruct(&out);
    return text;
}

// Every form of first reads back and writes the same text again.
template <typename T>
void KelFuzzRewriteEveryForm(T *(*create)(const char *, KelSizeT, KelAllocator *), void (*destroy)(T *),
                             KelFuzzEncodeFn<T> encode, const T *first) {
    for (KelBool compact : {false, true}) {
        for (KelBool ns : {false, true}) {
            const std::string written = KelFuzzEncode(encode, first, ns, compact);
            T *again = create(written.data(), written.size(), KelFuzzHeap());
            if (again == nullptr || KelFuzzEncode(encode, again, ns, compact) != written) {
                __builtin_trap();
            }
            destroy(again);
        }
    }
}

#endif
