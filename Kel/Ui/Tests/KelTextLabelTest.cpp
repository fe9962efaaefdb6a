// Text items (both forms, the lazy rebuild, copies of stale forms, four-byte
// characters) and labels (defaults, shared images, copies).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Ui/KelLabel.h"
#include "Kel/Ui/KelText.h"
#include "Kel/Utils/KelUtils.h"

namespace {

// Three bytes without alpha; opacity is a separate value of the text and starts at 255.
const KelUint8 kWhite[3] = {255, 255, 255};

class TextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A function-local static runs its initialiser once, so the utilities and the OS layer
        // start with the first test and stay up, while the fonts are started and ended around each
        // test.
        static const bool started = KelUtilsInitialize() && KelOsInitialize();  // kept for the program
        ASSERT_TRUE(started);
        ASSERT_TRUE(KelFontInitialize());
    }
    void TearDown() override {
        KelFontUninitialize();
    }
    KelTestAllocator alloc_;
};

// The text is fetched before its length, so a stale wide form is already rebuilt when the end is
// computed. The units are copied out, and the result stays valid when the text changes later.
std::vector<KelUint16> Units(KelText *t) {
    const KelWideChar *w = KelTextGetDecodedText(t);
    return std::vector<KelUint16>(w, w + KelTextGetDecodedTextLength(t));
}

TEST_F(TextTest, Utf8DecodesToCodeUnits) {
    struct Case {
        const char *name;
        const char *utf8;
        std::vector<KelUint16> units;
    };
    // A surrogate pair splits the value less 0x10000: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D
    // and 0xDC00 + 0x200. One malformed sequence empties the whole result, even after good
    // characters, as "a\x80" shows. Overlong means a longer form than needed: F0 8F BF BF would be
    // U+FFFF, which fits in three bytes.
    const Case cases[] = {
        {"ascii", "abc", {'a', 'b', 'c'}},
        {"empty", "", {}},
        {"two-byte", "\xC3\xA9t\xC3\xA9", {0xE9, 't', 0xE9}},
        {"three-byte", "\xE2\x82\xAC", {0x20AC}},
        {"emoji in a name", "Ann \xF0\x9F\x98\x80", {'A', 'n', 'n', ' ', 0xD83D, 0xDE00}},
        {"highest character", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"stray lead byte", "\xFF\x41", {}},
        {"stray continuation", "a\x80", {}},
        {"missing continuation", "\xC3", {}},
        {"four-byte cut short", "\xF0\x9F\x98", {}},
        {"four-byte overlong", "\xF0\x8F\xBF\xBF", {}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {}},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", {}},
        {"overlong NUL", "a\xC0\x80", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KelText t;
        // Construction succeeds for malformed input too; the refusal shows only in the decoded
        // form.
        ASSERT_NE(KelTextConstruct(&t, c.utf8, nullptr, kWhite, alloc_.Get()), nullptr);
        EXPECT_EQ(Units(&t), c.units);
        // The terminator is there even when nothing was decoded, so the pointer can be read at
        // index 0.
        EXPECT_EQ(KelTextGetDecodedText(&t)[c.units.size()], 0);
        EXPECT_STREQ(KelTextGetText(&t), c.utf8);  // the UTF-8 form stays as set
        KelTextDestruct(&t);
    }
}

TEST_F(TextTest, EachFormIsRebuiltOnlyWhenStale) {
    KelText t;
    KelTextConstruct(&t, "abc", nullptr, kWhite, alloc_.Get());
    EXPECT_EQ(KelTextGetOpacity(&t), 255);
    EXPECT_EQ(Units(&t), (std::vector<KelUint16>{'a', 'b', 'c'}));
    const KelWideChar *first = KelTextGetDecodedText(&t);
    // Counted after the wide form was built, so a second read that allocated anything would show,
    // even if it came back with the same pointer.
    const size_t calls = alloc_.AllocationCalls();
    EXPECT_EQ(KelTextGetDecodedText(&t), first);  // reused
    EXPECT_EQ(alloc_.AllocationCalls(), calls);

    const KelWideChar eacute[] = {0xE9, 0};
    // Setting the wide form makes the UTF-8 form stale; the next read encodes it again, with 0xE9
    // becoming two bytes.
    ASSERT_TRUE(KelTextSetDecodedText(&t, eacute));
    EXPECT_STREQ(KelTextGetText(&t), "\xC3\xA9");
    EXPECT_EQ(KelTextGetTextLength(&t), 2u);
    // A lone surrogate survives the round trip as three bytes.
    const KelWideChar lone[] = {'x', 0xD800, 0};
    KelTextSetDecodedText(&t, lone);
    // The length is asked for without reading the text first, so it has to trigger the rebuild
    // itself: one byte for x plus three.
    EXPECT_EQ(KelTextGetTextLength(&t), 4u);
    const KelWideChar none[] = {0};
    KelTextSetDecodedText(&t, none);
    EXPECT_STREQ(KelTextGetText(&t), "");

    // Setting text by format makes the wide form stale in turn, so Units must not return the empty
    // form set just before.
    ASSERT_TRUE(KelTextSetTextFormatted(&t, "%s %d", "Bo", 7));
    EXPECT_EQ(Units(&t), (std::vector<KelUint16>{'B', 'o', ' ', '7'}));
    KelTextDestruct(&t);
}

TEST_F(TextTest, CopiesTakeOnlyCurrentForms) {
    KelText src;
    KelTextConstruct(&src, "abc", nullptr, kWhite, alloc_.Get());
    KelTextSetUserData(&src, &src);
    KelTextSetOpacity(&src, 9);
    // Wide form stale: the copy starts with an empty vector and builds it.
    KelText copy;
    ASSERT_NE(KelTextConstructCopy(&copy, &src), nullptr);
    // Looks at the field directly, because the getter would build the form. Opacity is copied, but
    // the user data is not.
    EXPECT_TRUE(KelVectorEmpty(&copy.decodedText));
    EXPECT_EQ(KelTextGetUserData(&copy), nullptr);
    EXPECT_EQ(KelTextGetOpacity(&copy), 9);
    EXPECT_EQ(Units(&copy), (std::vector<KelUint16>{'a', 'b', 'c'}));
    // UTF-8 form stale in the source: assignment keeps dst's old bytes, stale.
    const KelWideChar xy[] = {'x', 'y', 0};
    KelTextSetDecodedText(&src, xy);
    KelText dst;
    KelTextConstruct(&dst, "old", nullptr, kWhite, alloc_.Get());
    KelTextSetUserData(&dst, &dst);
    ASSERT_NE(KelTextAssign(&dst, &src), nullptr);
    // The raw fields have to be checked before KelTextGetText, which rebuilds "xy" from the copied
    // wide form and overwrites "old". Unlike a constructed copy, the target of an assignment keeps
    // its own user data.
    EXPECT_FALSE(dst.textCurrent);
    EXPECT_STREQ(KelStringGetCStr(&dst.text), "old");
    EXPECT_STREQ(KelTextGetText(&dst), "xy");
    EXPECT_EQ(KelTextGetUserData(&dst), &dst);
    KelTextDestruct(&dst);
    KelTextDestruct(&copy);
    KelTextDestruct(&src);
}

TEST_F(TextTest, KeepsTheDefaultFontOfItsBuilding) {
    KelText t;
    KelTextConstruct(&t, "a", nullptr, kWhite, alloc_.Get());
    EXPECT_STREQ(KelFontGetTypeface(KelTextGetFont(&t)), "System");
    // A font that is not built-in: a record of the test's own, freed by the pointer.
    KelFontImpl impl{};
    KelFont other;
    KelSharedPtrConstructWithDeleter(&other, &impl, [](void *, KelAllocator *) {}, alloc_.Get());
    KelFontSetDefault(&other);
    // A text built with a null font takes the default of that moment and keeps it. Here the
    // built-in font has no record, so null means that t did not move to the new default.
    EXPECT_EQ(KelFontGetImpl(KelTextGetFont(&t)), nullptr);
    KelText later;
    KelTextConstruct(&later, "b", nullptr, kWhite, alloc_.Get());
    EXPECT_EQ(KelFontGetImpl(KelTextGetFont(&later)), &impl);
    // An empty pointer stands for the built-in font. It goes back in as the default before the
    // stack record ends, so that the default does not go on pointing to it.
    KelFont builtIn;
    KelSharedPtrConstructDefault(&builtIn);
    KelFontSetDefault(&builtIn);
    KelTextDestruct(&later);
    KelTextDestruct(&t);
    KelFontDestruct(&other);
}

TEST_F(TextTest, LabelsStartLeftJustifiedAndShareTheirImage) {
    KelLabel label;
    KelLabelConstruct(&label, 10, 90, 80, 8, alloc_.Get());
    EXPECT_EQ(KelLabelGetJustification(&label), KEL_LABEL_JUSTIFY_LEFT);
    EXPECT_EQ(label.imageAlignment, KEL_LABEL_ALIGN_END);
    EXPECT_EQ(KelLabelGetBackgroundOpacity(&label), 0);
    EXPECT_EQ(label.imageWidth, 0);
    // 2 x 3 pixels of four bytes each make 24 bytes. The setter gets no byte count and works it
    // out from the width and height.
    const std::vector<KelUint8> pixels(2 * 3 * 4, 0x5A);
    ASSERT_TRUE(KelLabelSetBackgroundImage(&label, pixels.data(), 2, 3, 77));
    EXPECT_EQ(KelDataBufferGetLength(&label.backgroundImage), 24u);
    KelText t;
    KelTextConstruct(&t, "Ann", nullptr, kWhite, alloc_.Get());
    ASSERT_TRUE(KelLabelAddText(&label, &t));
    // The label keeps a text of its own, so the caller's can go at once; "Ann" is read back later
    // from a copy of the label.
    KelTextDestruct(&t);
    KelLabelSetUserData(&label, &label);

    KelLabel copy;
    ASSERT_NE(KelLabelConstructCopy(&copy, &label), nullptr);
    // Equal addresses show that the pixels are shared, not duplicated.
    EXPECT_EQ(KelDataBufferGetDataConst(&copy.backgroundImage), KelDataBufferGetDataConst(&label.backgroundImage));
    EXPECT_TRUE(KelLabelEqual(&copy, &label));
    // The shared pixels must outlive the label that first held them; index 23 is the last of the
    // 24 bytes.
    KelLabelDestruct(&label);
    EXPECT_EQ(KelDataBufferGetDataConst(&copy.backgroundImage)[23], 0x5A);
    EXPECT_EQ(copy.imageExtra, 77);
    ASSERT_EQ(KelVectorSize(KelLabelGetTextConst(&copy)), 1u);
    EXPECT_STREQ(KelTextGetText(KelVectorAt(KelLabelGetText(&copy), 0)), "Ann");

    // Clearing the image also resets its size: the height of 5 passed here is not kept.
    ASSERT_TRUE(KelLabelSetBackgroundImage(&copy, nullptr, 0, 5, 0));
    EXPECT_EQ(copy.imageWidth, 0);
    EXPECT_EQ(copy.imageHeight, 0);
    EXPECT_EQ(KelDataBufferGetLength(&copy.backgroundImage), 0u);
    KelLabelSetText(&copy, nullptr, 0);
    EXPECT_TRUE(KelVectorEmpty(KelLabelGetTextConst(&copy)));
    KelLabelDestruct(&copy);
}

}  // namespace
