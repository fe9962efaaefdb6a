// libFuzzer target: the schema-driven reader and the generated binding. The
// first byte picks a schema; a document that reads must write out and read
// back to an equal record, in both name forms, whole and as a stream.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Kel/ProtocolStack/KelBufferStream.h"
#include "Kel/ProtocolStack/KelPacket.h"
#include "Kel/Xml/KelXsdParser.h"
#include "Kel/Testing/KelFuzzXmlRoundTrip.h"
#include "Kel/Testing/KelXmlTestSchema.h"

namespace {

KelAllocator *Heap() { return KelFuzzHeap(); }

// The operations of one generated type, so that Check is written once for all four. Instances are
// filled by position, and the two flags of encode have the same type, so a swapped order would
// still compile.
template <typename T>
struct Binding {
    T *(*create)(const char *, KelSizeT, KelAllocator *);
    void (*destroy)(T *);
    KelBool (*encode)(const T *, KelBool, KelBool, KelString *);
    KelBool (*equal)(const T *, const T *);
    const KelXsdSchema *(*schema)(void);
};

// split must lie in 0..size, or size - split would wrap around. A trap marks a broken promise; a
// document that create rejects ends quietly, whatever the streaming parser made of it.
template <typename T>
void Check(const Binding<T> &b, const char *text, size_t size, size_t split) {
    T *first = b.create(text, size, Heap());
    // The same bytes in two pieces through a stream-mode parser.
    struct Count {
        int roots = 0;
    } count;
    KelXsdParser parser;
    if (KelXsdParserConstruct(&parser, b.schema(), Heap()) != nullptr) {
        // The lambda captures nothing, so that it converts to a plain function pointer; the
        // counter comes in as user data.
        KelXsdParserRegisterRootCallback(
            &parser,
            [](KelXsdParser *, void *, void *user) -> KelBool {
                ++static_cast<Count *>(user)->roots;
                return true;
            },
            &count);
        KelBufferStream piece;
        KelUtf8Stream reader;
        KelBufferStreamConstruct(&piece, text, split, false);
        KelBufferStreamConstructUtf8Stream(&piece, &reader);
        KelBool ok = KelXsdParserParse(&parser, &reader);
        if (ok) {
            // The piece is rebuilt in place: reader still points at it, so the parser goes on
            // where the first range stopped. It is marked last, so running out of bytes now means
            // end of input.
            KelBufferStreamConstruct(&piece, text + split, size - split, true);
            ok = KelXsdParserParse(&parser, &reader);
        }
        // Checked one way: what create accepts must also parse in pieces and yield exactly one
        // root.
        if (first != nullptr && (!ok || count.roots != 1)) {
            __builtin_trap();
        }
        KelXsdParserDestruct(&parser);
    }
    if (first == nullptr) {
        return;
    }
    // Four rounds, one per pair of flags, all encoded from first, so that an error in one form is
    // not carried into the next.
    for (KelBool compact : {false, true}) {
        for (KelBool ns : {false, true}) {
            KelString out;
            KelStringConstructDefault(&out, Heap());
            if (!b.encode(first, ns, compact, &out)) {
                __builtin_trap();
            }
            T *again = b.create(KelStringGetCStr(&out), out.length, Heap());
            if (again == nullptr || !b.equal(first, again)) {
                __builtin_trap();
            }
            b.destroy(again);
            KelStringDestruct(&out);
        }
    }
    b.destroy(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t pick = data[0];
    const char *text = reinterpret_cast<const char *>(data + 2);
    const size_t length = size - 2;
    // The + 1 allows a split at the very end and avoids a division by zero for an empty text. With
    // size 12 and data[1] 25, length is 10 and split is 25 % 11 = 3, giving pieces of 3 and 7
    // bytes.
    const size_t split = data[1] % (length + 1);
    switch (pick % 4) {
        case 0:
            Check(Binding<KelPacket>{KelPacketCreateFromXmlWithLength, KelPacketDestroy, KelPacketEncodeRoot,
                                     KelPacketEqual, KelPacketGetSchema},
                  text, length, split);
            break;
        case 1:
            Check(Binding<KelTestCommands>{KelTestCommandsCreateFromXmlWithLength, KelTestCommandsDestroy,
                                           KelTestCommandsEncodeRoot, KelTestCommandsEqual, KelTestCommandsGetSchema},
                  text, length, split);
            break;
        case 2:
            Check(Binding<KelTestHeaderInfo>{KelTestHeaderInfoCreateFromXmlWithLength, KelTestHeaderInfoDestroy,
                                             KelTestHeaderInfoEncodeRoot, KelTestHeaderInfoEqual,
                                             KelTestHeaderInfoGetSchema},
                  text, length, split);
            break;
        default:
            Check(Binding<KelTestNode>{KelTestNodeCreateFromXmlWithLength, KelTestNodeDestroy, KelTestNodeEncodeRoot,
                                       KelTestNodeEqual, KelTestNodeGetSchema},
                  text, length, split);
            break;
    }
    return 0;
}
