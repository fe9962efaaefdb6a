/*
 * Checks the processor queries in two ways: pure helpers get hand-built input with known answers,
 * and the live queries are compared with what the running Linux machine reports about itself in
 * /proc/cpuinfo. The helper tests need no set-up. The live test brings up the allocator before the
 * processor module and shuts them down in reverse order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelProcessor.h"

namespace {

// Usage is 100 minus the rounded idle percentage of the interval. In the first case idle grows by
// 50 while the total grows by 200, so 25% was idle and 75 is expected. With equal totals there is
// no interval to divide by, so the later sample counts on its own: 300 of 1000 idle gives 70. Two
// zero samples give 0.
TEST(KelProcessorTest, AverageUsage) {
    struct Case {
        KelProcessorTimes earlier, later;
        KelUint32 usage;
    };
    const Case cases[] = {
        {{100, 1000}, {150, 1200}, 75},   // idle share of the interval
        {{300, 1000}, {300, 1000}, 70},   // equal totals: the average since boot
        {{0, 0}, {0, 0}, 0},
        {{0, 0}, {1, 3}, 67},             // 33.3% idle rounds to 33
        {{10, 20}, {10, 30}, 100},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.usage, KelProcessorTimesCalcAvgUsage(&c.earlier, &c.later))
            << c.earlier.idle << "/" << c.earlier.total << " -> " << c.later.idle << "/" << c.later.total;
    }
}

// Probes both ends of each table: the last valid index, the one just past it and, for models, a
// negative one. Anything outside must yield "Unknown" instead of reading beyond the table.
TEST(KelProcessorTest, NameTables) {
    EXPECT_STREQ("Unknown", KelProcessorModelGetName(0));
    EXPECT_STREQ("Intel Core i3/i5/i7", KelProcessorModelGetName(19));
    EXPECT_STREQ("Apple A8", KelProcessorModelGetName(36));
    EXPECT_STREQ("Unknown", KelProcessorModelGetName(37));
    EXPECT_STREQ("Unknown", KelProcessorModelGetName(-1));
    EXPECT_STREQ("3", KelProcessorArmArchitectureGetName(1));
    EXPECT_STREQ("6TEJ", KelProcessorArmArchitectureGetName(8));
    EXPECT_STREQ("8", KelProcessorArmArchitectureGetName(10));
    EXPECT_STREQ("Unknown", KelProcessorArmArchitectureGetName(0));
    EXPECT_STREQ("Unknown", KelProcessorArmArchitectureGetName(11));
}

// Leaf 1's EAX from its fields.
KelUint32 Signature(KelUint32 extFamily, KelUint32 extModel, KelUint32 family, KelUint32 model) {
    // Fields are not masked, so each must fit its width or it spills into its neighbour. The low
    // four bits, the stepping, stay zero. Signature(0, 2, 6, 10) gives 0x206A0.
    return extFamily << 20 | extModel << 16 | family << 8 | model << 4;
}

TEST(KelProcessorTest, IdentifiesFromTheSignature) {
    KelUint32 coreI = Signature(0, 2, 6, 10);
    EXPECT_EQ(19, KelProcessorIntelModelFromSignature_(coreI));
    // The extended model supplies the high four bits: 2 << 4 | 10 = 42.
    EXPECT_EQ(42u, KelProcessorX86ModelIdFromSignature_(coreI, false));
    EXPECT_EQ(6u, KelProcessorX86FamilyIdFromSignature_(coreI, false));
    EXPECT_EQ(12, KelProcessorIntelModelFromSignature_(Signature(0, 1, 6, 5)));  // EP80579, not PentiumII
    EXPECT_EQ(17, KelProcessorIntelModelFromSignature_(Signature(0, 0, 15, 6)));
    EXPECT_EQ(0, KelProcessorIntelModelFromSignature_(Signature(1, 0, 15, 6)));
    EXPECT_EQ(0, KelProcessorIntelModelFromSignature_(Signature(0, 7, 6, 1)));
    // AMD counts the extended fields only with family 15.
    EXPECT_EQ(2u, KelProcessorX86ModelIdFromSignature_(Signature(0, 3, 6, 2), true));
    EXPECT_EQ(0x32u, KelProcessorX86ModelIdFromSignature_(Signature(0, 3, 15, 2), true));
    // The extended family is added, not shifted in: 15 + 11 = 26. With base family 6 the AMD rule
    // ignores the 11, while the other rule yields 17.
    EXPECT_EQ(26u, KelProcessorX86FamilyIdFromSignature_(Signature(11, 0, 15, 2), true));
    EXPECT_EQ(6u, KelProcessorX86FamilyIdFromSignature_(Signature(11, 0, 6, 2), true));
    EXPECT_EQ(17u, KelProcessorX86FamilyIdFromSignature_(Signature(11, 0, 6, 2), false));
}

TEST(KelProcessorTest, BrandStringDropsLeadingBlanks) {
    const char raw[49] = "        Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz ";
    ASSERT_EQ(48u, strlen(raw));
    KelUint32 regs[12];
    // Copies the 48 characters without their terminator, as twelve registers hold just the text.
    // The function has to terminate the string itself, and the 'x' filling makes a missing
    // terminator visible.
    memcpy(regs, raw, 48);
    char buffer[49];
    memset(buffer, 'x', sizeof buffer);
    KelProcessorBrandStringFromRegisters_(regs, buffer);
    EXPECT_STREQ("Intel(R) Core(TM) i7-4770 CPU @ 3.40GHz ", buffer);
    EXPECT_EQ(48u, strlen(buffer) + 8);
}

// The first value of a /proc/cpuinfo field, or "".
std::string CpuInfoField(const char *name) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, strlen(name), name) == 0) {
            size_t colon = line.find(':');
            return colon == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", colon + 1));
        }
    }
    return "";
}

TEST(KelProcessorTest, DescribesThisMachine) {
    ASSERT_TRUE(KelMallocAllocatorInitialize());  // GetId and GetName keep their texts in heap blocks
    ASSERT_TRUE(KelProcessorInitialize());
    EXPECT_EQ(1, KelProcessorGetArch());
    EXPECT_EQ(0, KelProcessorGetArmArchitecture());
    EXPECT_FALSE(KelProcessorHasNeon());

    KelProcessorTimes a, b;
    KelProcessorGetTimes(&a);
    KelProcessorGetTimes(&b);
    EXPECT_GT(a.total, 1u);
    EXPECT_LE(a.idle, a.total);
    EXPECT_LE(KelProcessorTimesCalcAvgUsage(&a, &b), 100u);

    KelUint logical = KelProcessorGetNumLogicalCores();
    EXPECT_GE(KelProcessorGetNumPhysicalCores(), 1u);
    EXPECT_LE(KelProcessorGetNumPhysicalCores(), logical);
    EXPECT_GT(KelProcessorGetSpeed(), 0u);

    const char *name = KelProcessorGetName();
    ASSERT_NE(nullptr, name);
    // Compares pointers, not texts: the second call must return the same block.
    EXPECT_EQ(name, KelProcessorGetName());  // fetched once
    ASSERT_NE(nullptr, KelProcessorGetId());
    EXPECT_EQ(KelProcessorGetId(), KelProcessorGetId());

#if defined(__x86_64__)
    EXPECT_STREQ("x86_64", name);
    ASSERT_TRUE(KelProcessorHaveX86CpuId());
    char vendor[13];
    ASSERT_TRUE(KelProcessorGetX86VendorId(vendor));
    EXPECT_EQ(CpuInfoField("vendor_id"), vendor);
    EXPECT_EQ(strcmp(vendor, "GenuineIntel") == 0 ? 1 : strcmp(vendor, "AuthenticAMD") == 0 ? 2 : 0,
              KelProcessorGetVendor());
    EXPECT_EQ(CpuInfoField("cpu family"), std::to_string(KelProcessorGetX86FamilyId()));
    // The tab keeps "model name" from matching, since the lookup goes by prefix.
    EXPECT_EQ(CpuInfoField("model\t"), std::to_string(KelProcessorGetX86ModelId()));
    EXPECT_EQ(CpuInfoField("stepping"), std::to_string(KelProcessorGetX86SteppingId()));
    EXPECT_TRUE(KelProcessorHasSse());
    EXPECT_TRUE(KelProcessorHasSse2());  // part of x86-64
    EXPECT_EQ(CpuInfoField("flags").find(" ssse3") != std::string::npos, KelProcessorHasSsse3());
    // The leading space keeps "vaes" from counting as "aes".
    EXPECT_EQ(CpuInfoField("flags").find(" aes") != std::string::npos, KelProcessorHasAes());
    EXPECT_GE(KelProcessorGetMaxX86CpuIdFunction(false), 1u);
    // The brand text spans extended leaves 0x80000002 to 0x80000004, 16 bytes each, so the highest
    // one must exist before it is asked for.
    if (KelProcessorGetMaxX86CpuIdFunction(true) >= 0x80000004u) {
        char brand[49];
        ASSERT_TRUE(KelProcessorGetX86ProcessorBrandString(brand));
        EXPECT_NE(' ', brand[0]);
        EXPECT_LE(strlen(brand), 48u);
    }
    if (KelProcessorGetVendor() != 1) {
        EXPECT_EQ(0, KelProcessorGetModel());
    }
#endif
    KelProcessorUninitialize();
    KelMallocAllocatorUninitialize();
}

}  // namespace
