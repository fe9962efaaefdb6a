// libFuzzer target: the tokenizer on arbitrary bytes, whole and split in two
// at a point taken from the input. Both ways must agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Xml/KelXmlMemoryReader.h"
#include "Kel/Xml/KelXmlParser.h"

namespace {

// Counts events into a hash, so that the two runs can be compared.
struct Trace {
    // Each byte is mixed in by xor and then a multiplication, so the value depends on the order of
    // the bytes as well as on the bytes themselves.
    uint64_t hash = 1469598103934665603ull;
    void Add(char kind, const KelString *s) {
        hash = (hash ^ static_cast<uint8_t>(kind)) * 1099511628211ull;
        for (KelSizeT i = 0; s != nullptr && i < s->length; ++i) {
            hash = (hash ^ static_cast<uint8_t>(s->text[i])) * 1099511628211ull;
        }
    }
};

Trace *TraceOf(KelXmlParser *p) { return static_cast<Trace *>(p->userData); }

// Parses the bytes before split and then those from split on with one parser, and returns the hash
// of all events. A split equal to size leaves the second range empty, so that it only reports the
// end of input.
uint64_t Run(KelAllocator *a, const uint8_t *data, size_t size, size_t split, bool spans, std::string *message) {
    KelXmlParser parser;
    Trace trace;
    if (KelXmlParserConstruct(&parser, 4, &trace, a) == nullptr) {
        return 0;
    }
    KelXmlParserRegisterStartOfStartTagCallback(&parser, [](KelXmlParser *p, const KelString *n) -> KelBool {
        TraceOf(p)->Add('S', n);
        return true;
    });
    KelXmlParserRegisterEndOfStartTagCallback(&parser, [](KelXmlParser *p, const KelString *n) -> KelBool {
        TraceOf(p)->Add('E', n);
        return true;
    });
    KelXmlParserRegisterEndTagCallback(&parser, [](KelXmlParser *p, const KelString *n) -> KelBool {
        TraceOf(p)->Add('/', n);
        return true;
    });
    KelXmlParserRegisterAttributeCallback(&parser,
                                          [](KelXmlParser *p, const KelString *n, const KelString *v) -> KelBool {
                                              TraceOf(p)->Add('A', n);
                                              TraceOf(p)->Add('=', v);
                                              return true;
                                          });
    KelXmlParserRegisterContentCallback(&parser, [](KelXmlParser *p, const KelString *t) -> KelBool {
        TraceOf(p)->Add('T', t);
        return true;
    });
    KelXmlParserRegisterCommentCallback(&parser, [](KelXmlParser *p, const KelString *t) -> KelBool {
        TraceOf(p)->Add('C', t);
        return true;
    });
    KelXmlParserRegisterProcessingInstructionCallback(
        &parser, [](KelXmlParser *p, const KelString *t, const KelString *d) -> KelBool {
            TraceOf(p)->Add('P', t);
            TraceOf(p)->Add('D', d);
            return t->length != 4;  // refuse some, to exercise refusals
        });
    KelXmlMemoryReader first;
    KelXmlMemoryReader second;
    // The first range is not the last, so at its end the parser returns true and keeps its state
    // for the second.
    KelXmlMemoryReaderConstruct(&first, data, split, false);
    KelXmlMemoryReaderConstruct(&second, data + split, size - split, true);
    KelUtf8Stream stream;
    KelUtf8StreamConstruct(&stream, ReadCharFromBuffer_, &first);
    if (spans) {
        KelUtf8StreamSetSpanReader(&stream, KelXmlMemoryReaderReadSpan);
    }
    KelBool ok = KelXmlParserParse(&parser, &stream);
    // Only an accepted first range may go on: after a failure the parser is finished, and another
    // call would start a new document in the middle of the data.
    if (ok) {
        stream.userData = &second;
        ok = KelXmlParserParse(&parser, &stream);
    }
    // The verdict enters the hash before the parser is used again. The events of the second
    // document below are hashed as well, as the parser's user data is still the trace.
    trace.Add(ok ? 'Y' : 'N', nullptr);
    *message = KelStringGetCStr(KelXmlParserGetMessage(&parser));
    // A finished parser starts a new document cleanly.
    KelXmlMemoryReader again;
    KelXmlMemoryReaderConstruct(&again, data, size, true);
    stream.userData = &again;
    KelXmlParserParse(&parser, &stream);
    KelXmlParserDestruct(&parser);
    return trace.hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static KelAllocator allocator;
    static KelAllocator *a = KelMallocAllocatorConstruct(&allocator);
    // The split lies between 0 and size: with size 3, a first byte of 97 gives 97 % 4 = 1, and 60
    // gives 0, an empty first range.
    const size_t split = size == 0 ? 0 : data[0] % (size + 1);
    std::string m1, m2, m3;
    const uint64_t whole = Run(a, data, size, size, true, &m1);
    const uint64_t pieces = Run(a, data, size, split, true, &m2);
    const uint64_t bytes = Run(a, data, size, split, false, &m3);
    // Equal hashes are not enough, as the message is no part of the hash, so the texts are
    // compared too.
    if (whole != pieces || whole != bytes || m1 != m2 || m1 != m3) {
        __builtin_trap();
    }
    return 0;
}
