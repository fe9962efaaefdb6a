// libFuzzer target: reading session signalling documents ("commands" and
// "replies", long and compact names). The first byte picks the root. A
// document that reads must write out in every form, read back, and write
// the same text again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kel/Scip/KelScip.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"

namespace {

KelAllocator *Heap() { return KelFuzzHeap(); }

template <typename T>
struct Binding {
    T *(*create)(const char *, KelSizeT, KelAllocator *);
    void (*destroy)(T *);
    KelBool (*encode)(const T *, KelBool, KelBool, KelString *);
};

template <typename T>
void Check(const Binding<T> &b, const char *text, size_t size) {
    T *first = b.create(text, size, Heap());
    if (first == nullptr) {
        return;
    }
    KelFuzzRewriteEveryForm(b.create, b.destroy, b.encode, first);
    b.destroy(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    if (data[0] % 2 == 0) {
        Check(Binding<KelScipCommands>{KelScipCommandsCreateFromXmlWithLength, KelScipCommandsDestroy,
                                       KelScipCommandsEncodeRoot},
              text, length);
    } else {
        Check(Binding<KelScipReplies>{KelScipRepliesCreateFromXmlWithLength, KelScipRepliesDestroy,
                                      KelScipRepliesEncodeRoot},
              text, length);
    }
    return 0;
}
