// Whole-document reads through the reader each thread keeps between
// documents: a document reads the same whatever was read before it, its
// record is made only of the caller's blocks, and reads on several threads,
// or a read begun inside another, each have a reader of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelXmlTestSchema.h"
#include "Kel/Xml/KelXsdParser.h"

// Named: the module's tests are built as one unit.
namespace xsdthreadreadertest {

// Every kind of content: attributes (a wildcard one too), compact names, a
// repeated choice, base64 data, namespaces and raw undeclared XML.
const std::string kCommands =
    "<KelTest:commands xmlns:KelTest=\"http://talvo.example.net/ns/KelXmlTest.xsd\" version=\"1\" extra=\"x\">"
    "<from>sip:me@example.net</from><command isFocus=\"true\"><dialogId><local>5</local><remote>6</remote>"
    "</dialogId><auth algorithm=\"md5\">se&quot;cr&amp;et</auth><sInit><dt>Hi &lt;you&gt;</dt><conf>conf:a</conf>"
    "<conf>conf:b</conf><id><n>client</n><v>1.2</v></id><exp>30</exp><key>AAH+/wABAgMEBQYHCAkKCwwNDg8Q</key>"
    "<x:ext xmlns:x=\"urn:x\" a=\"1&amp;\"><in>t&lt;</in></x:ext></sInit></command><command><dialogId><local>7"
    "</local></dialogId><sTerm>3</sTerm></command></KelTest:commands>";
const std::string kHeader =
    "<headerInfo isFocus=\"true\"><dialogId><local>1</local><remote>2</remote></dialogId>"
    "<auth algorithm=\"a\">x&amp;y</auth></headerInfo>";

std::string Str(const KelString *s) { return std::string(KelStringGetCStr(s), s->length); }

// The record written back in compact form ("" when it does not read).
std::string ReadAndWrite(const std::string &doc, KelAllocator *allocator) {
    KelTestCommands *c = KelTestCommandsCreateFromXmlWithLength(doc.data(), doc.size(), allocator);
    if (c == nullptr) {
        return "";
    }
    KelString out;
    KelStringConstructDefault(&out, allocator);
    EXPECT_TRUE(KelTestCommandsEncodeRoot(c, true, true, &out));
    std::string text = Str(&out);
    KelStringDestruct(&out);
    KelTestCommandsDestroy(c);
    return text;
}

// What a thread that never read before makes of the document.
std::string OnAFreshThread(const std::string &doc) {
    std::string text;
    std::thread([&] {
        KelTestAllocator a;
        text = ReadAndWrite(doc, a.Get());
    }).join();
    return text;
}

TEST(KelXsdThreadReaderTest, RecordsAreMadeOfTheCallersBlocksOnly) {
    KelTestAllocator a;
    for (int round = 0; round < 3; ++round) {
        KelTestCommands *c = KelTestCommandsCreateFromXmlWithLength(kCommands.data(), kCommands.size(), a.Get());
        ASSERT_NE(c, nullptr);
        const KelTestCommand *command = KelVectorAtConst(&c->command, 0);
        const KelTestInitiate *init = KelTestCommandBodyGetInitiate(&command->CommandBody);
        ASSERT_NE(init, nullptr);
        const KelDataBuffer *key = KelTestInitiateGetKey(init);
        ASSERT_EQ(KelDataBufferGetLength(key), 21u);
        // The decoded data lives in a block of the caller's allocator.
        EXPECT_GT(a.SizeOf(key->storage), 0u);
        const size_t live = a.BlocksLive();
        EXPECT_GT(live, 0u);
        KelTestCommandsDestroy(c);
        // Nothing of the reader stays on the caller's allocator between documents.
        EXPECT_EQ(a.BlocksLive(), 0u) << round;
    }
}

// Each refused text leaves the reader in some other state; the document
// after it reads exactly as on a thread that never read before.
TEST(KelXsdThreadReaderTest, ADocumentReadsTheSameAfterAnyOther) {
    const std::string expected = OnAFreshThread(kCommands);
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> before = {
        kCommands.substr(0, kCommands.size() / 2),            // cut inside an element
        kCommands.substr(0, kCommands.find("<in>") + 4),       // cut inside raw text
        kCommands + kCommands,                                 // a second root
        "<commands version=\"1\"><from>f</from><nope/></commands>",  // not in the schema
        "<commands version=\"1\"><from>f&bad;</from></commands>",    // not well-formed
        "<commands><from>f</from></commands>",                 // a required attribute missing
        "<a:commands xmlns:a=\"urn:a\" version=\"1\"><from>f</from><command><dialogId><local>1</local>"
        "</dialogId><y:raw xmlns:y=\"urn:y\"><z/>",             // namespaces left in scope
        kHeader,                                               // another root of another type
        "",
    };
    KelTestAllocator a;
    for (const std::string &doc : before) {
        if (doc == kHeader) {
            KelTestHeaderInfo *h = KelTestHeaderInfoCreateFromXmlWithLength(doc.data(), doc.size(), a.Get());
            ASSERT_NE(h, nullptr);
            KelTestHeaderInfoDestroy(h);
        } else {
            EXPECT_EQ(ReadAndWrite(doc, a.Get()), "") << doc;
        }
        EXPECT_EQ(a.BlocksLive(), 0u) << doc;
        EXPECT_EQ(ReadAndWrite(kCommands, a.Get()), expected) << "after " << doc;
    }
}

TEST(KelXsdThreadReaderTest, ThreadsReadAtOnce) {
    const std::string expected = OnAFreshThread(kCommands);
    ASSERT_FALSE(expected.empty());
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (size_t t = 0; t < same.size(); ++t) {
        threads.emplace_back([&, t] {
            KelTestAllocator a;
            for (int i = 0; i < 50; ++i) {
                same[t] += ReadAndWrite(kCommands, a.Get()) == expected;
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(same, std::vector<int>(4, 50));
}

// An allocator that reads a document of its own on its first call: a read
// begun while the thread's reader is busy with another.
struct NestingAllocator {
    KelAllocator base;
    KelAllocator *heap;
    bool nested = false;
    std::string inner;

    static void *Allocate(KelAllocator *allocator, KelSizeT size) {
        auto *self = reinterpret_cast<NestingAllocator *>(allocator);
        if (!self->nested) {
            self->nested = true;
            self->inner = ReadAndWrite(kCommands, self->heap);
        }
        return KelAllocatorAllocate(self->heap, size);
    }
    static void Deallocate(KelAllocator *allocator, void *block, KelSizeT size) {
        KelAllocatorDeallocate(reinterpret_cast<NestingAllocator *>(allocator)->heap, block, size);
    }
};

TEST(KelXsdThreadReaderTest, AReadInsideAReadHasAReaderOfItsOwn) {
    const std::string expected = OnAFreshThread(kCommands);
    KelTestAllocator a;
    NestingAllocator nesting;
    KelAllocatorConstruct(&nesting.base, NestingAllocator::Allocate, NestingAllocator::Deallocate, kelSizeTMax,
                          nullptr);
    nesting.heap = a.Get();
    EXPECT_EQ(ReadAndWrite(kCommands, &nesting.base), expected);
    EXPECT_TRUE(nesting.nested);
    EXPECT_EQ(nesting.inner, expected);
    EXPECT_EQ(a.BlocksLive(), 0u);
}

}  // namespace xsdthreadreadertest
