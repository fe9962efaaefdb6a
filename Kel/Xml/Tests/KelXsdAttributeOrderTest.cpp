// The reader finds declared attributes whatever order they come in (it looks
// first where the previous one matched), sends undeclared ones to the
// wildcard, and still notices a missing required attribute.
#include <gtest/gtest.h>

#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelXmlTestSchema.h"

namespace {

struct AttributeCase {
    const char *attributes;  // on <commands>
    bool read;
    KelInt atomic;  // -1: absent
    KelInt version;
    const char *unparsed;  // null: none
};

TEST(KelXsdAttributeOrderTest, AttributesInAnyOrder) {
    const AttributeCase cases[] = {
        {"version=\"1\" atomic=\"2\" other=\"x\"", true, 2, 1, "x"},
        {"atomic=\"2\" version=\"1\" other=\"x\"", true, 2, 1, "x"},
        {"other=\"x\" version=\"1\" atomic=\"3\"", true, 3, 1, "x"},
        {"atomic=\"1\" other=\"x\" version=\"1\"", true, 1, 1, "x"},
        {"version=\"1\" version=\"1\" atomic=\"2\"", true, 2, 1, nullptr},  // a repeat sets it again
        {"atomic=\"2\" atomic=\"3\" version=\"1\"", true, 3, 1, nullptr},
        {"version=\"1\"", true, -1, 1, nullptr},
        {"atomic=\"2\" other=\"x\"", false, 0, 0, nullptr},  // version is required
        {"other=\"x\" atomic=\"2\" more=\"y\"", false, 0, 0, nullptr},
    };
    KelTestAllocator alloc;
    for (const AttributeCase &c : cases) {
        SCOPED_TRACE(c.attributes);
        // Two commands: the second element's search must not start where the first left off wrongly.
        const std::string doc = std::string("<commands ") + c.attributes +
                                "><from>f</from><command isFocus=\"true\" z=\"1\"><dialogId><local>1</local>"
                                "</dialogId><sTerm>1</sTerm></command><command z=\"2\" isFocus=\"false\">"
                                "<dialogId><local>2</local></dialogId><sTerm>2</sTerm></command></commands>";
        KelTestCommands *commands = KelTestCommandsCreateFromXmlWithLength(doc.data(), doc.size(), alloc.Get());
        ASSERT_EQ(commands != nullptr, c.read);
        if (commands == nullptr) {
            continue;
        }
        const KelTestAtomic *atomic = KelTestCommandsGetAtomicAttribute(commands);
        if (c.atomic < 0) {
            EXPECT_EQ(atomic, nullptr);
        } else {
            ASSERT_NE(atomic, nullptr);
            EXPECT_EQ(static_cast<KelInt>(*atomic), c.atomic);
        }
        EXPECT_EQ(*KelTestCommandsGetVersionAttribute(commands), c.version);
        const char *unparsed = KelTestCommandsGetUnparsedAttrAttribute(commands);
        if (c.unparsed == nullptr) {
            EXPECT_EQ(unparsed, nullptr);
        } else {
            ASSERT_NE(unparsed, nullptr);
            EXPECT_STREQ(unparsed, c.unparsed);
        }
        ASSERT_EQ(KelVectorSize(&commands->command), 2u);
        for (KelSizeT i = 0; i < 2; ++i) {
            const KelTestCommand *command = KelVectorAtConst(&commands->command, i);
            EXPECT_EQ(*KelTestHeaderInfoGetIsFocusAttribute(&command->base), i == 0);
            ASSERT_NE(KelTestCommandGetUnparsedAttrAttribute(command), nullptr);
            EXPECT_EQ(std::string(KelTestCommandGetUnparsedAttrAttribute(command)), std::to_string(i + 1));
        }
        KelTestCommandsDestroy(commands);
    }
}

}  // namespace
