#include <gtest/gtest.h>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Utils/KelByteReader.h"

namespace {

const KelUint8 kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// Each read in turn on a fresh reader over [begin, end) of the nine bytes:
// values in network order, and a read that does not fit fails without moving.
TEST(KelByteReader, ReadsInNetworkOrderAndNeverPastTheEnd) {
    struct Case {
        KelSizeT begin, end;
        int width;  // bytes per read
        bool ok;
        KelUint64 value;
        KelSizeT posAfter;
    } cases[] = {
        {0, 9, 1, true, 0x01, 1},
        {0, 9, 2, true, 0x0102, 2},
        {1, 9, 4, true, 0x02030405, 5},
        {1, 9, 8, true, 0x0203040506070809, 9},
        {8, 9, 2, false, 0, 8},       // one byte left
        {0, 3, 4, false, 0, 0},       // the range ends before the string
        {5, 100, 4, true, 0x06070809, 9},  // an end past the string is cut to it
        {6, 100, 4, false, 0, 6},
        {9, 9, 1, false, 0, 9},       // nothing left
        {12, 9, 1, false, 0, 12},     // begin past the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.begin << ", " << c.end << ") width " << c.width);
        KelByteReader r = KelByteReaderMakeRange(kBytes, sizeof kBytes, c.begin, c.end);
        KelUint64 got = 0;
        bool ok = false;
        if (c.width == 1) {
            KelUint8 v = 0;
            ok = KelByteReaderReadU8(&r, &v);
            got = v;
        } else if (c.width == 2) {
            KelUint16 v = 0;
            ok = KelByteReaderReadU16(&r, &v);
            got = v;
        } else if (c.width == 4) {
            KelUint32 v = 0;
            ok = KelByteReaderReadU32(&r, &v);
            got = v;
        } else {
            ok = KelByteReaderReadU64(&r, &got);
        }
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.value, got);
        EXPECT_EQ(c.posAfter, r.pos);
    }
}

TEST(KelByteReader, SkipAndRestStayInside) {
    KelByteReader r = KelByteReaderMake(kBytes, sizeof kBytes);
    EXPECT_FALSE(KelByteReaderSkip(&r, 10));
    EXPECT_EQ(0u, r.pos);
    EXPECT_TRUE(KelByteReaderSkip(&r, 7));
    EXPECT_EQ(0x08, *KelByteReaderCurrent(&r));
    EXPECT_EQ(2u, KelByteReaderLeft(&r));
    KelTestAllocator t;
    KelString rest;
    KelStringConstructDefault(&rest, t.Get());
    EXPECT_TRUE(KelByteReaderReadRest(&r, &rest));
    EXPECT_EQ(std::string("\x08\x09"), std::string(KelStringGetCStr(&rest), rest.length));
    EXPECT_EQ(0u, KelByteReaderLeft(&r));
    KelStringDestruct(&rest);
}

}  // namespace
