// libFuzzer target: reading conference-control documents ("commands" and
// "replies", long and compact names). The first byte picks the root. A
// document that reads must write out in every form, read back, and write
// the same text again; the generations of a read show-selected convert to
// generation parameters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kel/Cmcp/KelCmcp.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"

namespace {

KelAllocator *Heap() { return KelFuzzHeap(); }

// The three functions of one root element, tied together by the record type. Check is thus written
// once, and functions of different roots cannot be mixed.
template <typename T>
struct Binding {
    T *(*create)(const char *, KelSizeT, KelAllocator *);
    void (*destroy)(T *);
    KelBool (*encode)(const T *, KelBool, KelBool, KelString *);
};

// Replies have nothing to convert. The empty overload exists so that Check can call Convert for
// either root, with the choice made at compile time.
void Convert(const KelCmcpReplies *) {}

void Convert(const KelCmcpCommands *commands) {
    const KelVector_KelCmcpCommand *list = KelCmcpCommandsGetCommandConst(commands);
    for (const KelCmcpCommand *c = list->begin; c != list->end; ++c) {
        const KelCmcpConferenceShowSelected *sel = KelCmcpCommandGetConferenceShowSelected(c);
        // Both members have the same type, so one loop body covers the video and the application
        // part.
        for (const KelCmcpDynamicVideo *video :
             {KelCmcpConferenceShowSelectedGetVideo(sel), KelCmcpConferenceShowSelectedGetApplication(sel)}) {
            const KelVector_KelCmcpGeneration *gens = KelCmcpDynamicVideoGetGenerationConst(video);
            if (gens == nullptr) {
                continue;
            }
            for (const KelCmcpGeneration *g = gens->begin; g != gens->end; ++g) {
                KelGenerationParameters params;
                // Neither argument is null here, so a null result means that the conversion itself
                // failed. The trap turns that into a crash that the fuzzer reports.
                if (KelGenerationParametersConstructFromProtocol(&params, g, Heap()) == nullptr) {
                    __builtin_trap();
                }
                KelGenerationParametersDestruct(&params);
            }
            const KelCmcpSelfViewPolicy *policy = KelCmcpDynamicVideoGetPolicyAttribute(video);
            // The conversion may give 0, 1 or 2 and nothing else, whatever index the document
            // held.
            if (policy != nullptr && KelCmcpSelfViewPolicyToSelfViewPolicy(*policy) > 2) {
                __builtin_trap();
            }
        }
    }
}

template <typename T>
void Check(const Binding<T> &b, const char *text, size_t size) {
    T *first = b.create(text, size, Heap());
    // A refused document is the usual outcome for random bytes and not a finding, so the input is
    // simply dropped.
    if (first == nullptr) {
        return;
    }
    Convert(first);
    KelFuzzRewriteEveryForm(b.create, b.destroy, b.encode, first);
    b.destroy(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The input has no terminating zero, so the length travels with the pointer. An input of one
    // byte gives length 0, and the reader is still called. A first byte of 4 picks commands, 7
    // picks replies.
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    if (data[0] % 2 == 0) {
        Check(Binding<KelCmcpCommands>{KelCmcpCommandsCreateFromXmlWithLength, KelCmcpCommandsDestroy,
                                       KelCmcpCommandsEncodeRoot},
              text, length);
    } else {
        Check(Binding<KelCmcpReplies>{KelCmcpRepliesCreateFromXmlWithLength, KelCmcpRepliesDestroy,
                                      KelCmcpRepliesEncodeRoot},
              text, length);
    }
    return 0;
}
