/*
 * Checks how a processor's description becomes a score, an adjusted score and the encoding and
 * decoding rates, and which log lines explain the result. Most tests build a monitor from made-up
 * facts, so the expected numbers don't depend on the machine; the last one rates the real machine
 * and can check only loose bounds. The Os module and the log category are set up once, before the
 * first test, and stay up until the last has ended. Each test captures the log from its fixture's
 * construction, and a test that builds several monitors and counts lines has to clear it between
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelResourceMonitor.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

constexpr KelInt kCore2 = kelResourceMonitorModelCore2;
constexpr KelInt kCoreI = kelResourceMonitorModelCoreI;
constexpr KelInt kAmd = kelProcessorVendorAmd;
constexpr KelInt kIntel = kelProcessorVendorIntel;

// One processor and what the monitor must make of it. The score is cores times MHz after the class
// factors: two AMD cores at 2,000 MHz give 4,000, less 19 per cent, so 3,240.
struct RatingCase {
    const char *name;
    KelResourceMonitorFacts facts;
    KelUint score;
    KelUint adjusted;
    KelUint64 encodingRate;  // at the default share of 50
    KelBool coreI7;
    std::vector<std::string> lines;  // the factor lines, in order
    // True where a factor changes the base rating. A plain Core 2 keeps its base, so no such line
    // is expected.
    bool ratingLine;                 // "CPU rating = ..." logged
};

// The category is registered once per process, so the Os module (which keeps
// the categories) runs for the whole program.
class OsEnvironment : public ::testing::Environment {
  public:
    // The && keeps the log category from being registered unless the Os module has started. A
    // fatal failure here makes gtest skip the tests.
    void SetUp() override { ASSERT_TRUE(KelOsInitialize() && KelAppFrameworkLogInit()); }
    void TearDown() override { KelOsUninitialize(); }
};
// The initialiser registers the environment before main runs. Gtest takes ownership and deletes
// it, so nothing here may.
const ::testing::Environment *const osEnvironment = ::testing::AddGlobalTestEnvironment(new OsEnvironment);

class KelResourceMonitorTest : public ::testing::Test {
  protected:
    KelResourceMonitorTest() : log_("info@KelAppFramework") {}
    keltest::LogCapture log_;
};

// The last two strings are fixed, which is why each case expects the same "CPU = Test,1 (Test
// CPU)" line.
KelResourceMonitorFacts Facts(KelInt model, KelInt vendor, KelUint32 x86Model, const char *brand, KelBool ht,
                              KelUint cores, KelUint speed) {
    return KelResourceMonitorFacts{model, vendor, x86Model, brand, ht, cores, speed, "Test,1", "Test CPU"};
}

TEST_F(KelResourceMonitorTest, RatesTheProcessorClass) {
    const std::string core2 = "Core2 detected.";
    const std::string amd = "Not Core2, but AMD. CPU rating reduced by 19%.";
    const std::string other = "Not Core2, not AMD. CPU rating reduced by 40%.";
    const std::string ht = "Core Ix with hyper threading detected. CPU rating increased by 80%.";
    // The adjusted score weights higher parts of the score more: the first 7,000 count once, the
    // next four steps of 3,000 count 2, 3, 4 and 5 times, and the rest 6 times. So 20,160 gives
    // 7,000 + 6,000 + 9,000 + 12,000 + 15,000 + 6 x 1,160 = 55,960. The expected encoding rate is
    // 2,970 times the larger of the two scores, which matters for the two cores at 8,000, whose
    // adjusted score is only 7,200.
    const RatingCase cases[] = {
        {"core2 4x2400", Facts(kCore2, kIntel, 23, "", false, 4, 2400), 9600, 12200, 12200ull * 2970, false, {core2},
         false},
        {"amd 2x2000", Facts(0, kAmd, 0, "", false, 2, 2000), 3240, 3240, 9622800, false, {amd}, true},
        {"core iX ht 4x2800", Facts(kCoreI, kIntel, 42, "", true, 4, 2800), 20160, 55960, 166201200, true,
         {core2, ht}, true},
        {"core iX no ht", Facts(kCoreI, kIntel, 42, "", false, 4, 2800), 11200, 7000 + 2 * 3000 + 3 * 1200,
         (7000ull + 2 * 3000 + 3 * 1200) * 2970, false, {core2}, false},
        // Model 16 with x86 model 15 is a Core 2 only by its brand text.
        {"model 15 core2 brand", Facts(kCore2, kIntel, 15, "Intel(R) Core(TM)2 CPU 6600", false, 2, 2000), 4000,
         4000, 4000ull * 2970, false, {core2}, false},
        {"model 15 other brand", Facts(kCore2, kIntel, 15, "Intel(R) Xeon(R) CPU", false, 2, 2000), 2400, 2400,
         2400ull * 2970, false, {other}, true},
        {"model 15 amd", Facts(kCore2, kAmd, 15, "", false, 2, 2000), 3240, 3240, 9622800, false, {amd}, true},
        // Hyper-threading is asked of the Core iX family only.
        {"core2 with ht flag", Facts(kCore2, kIntel, 23, "", true, 2, 2000), 4000, 4000, 4000ull * 2970, false,
         {core2}, false},
        {"neither", Facts(1, kIntel, 0, "", false, 2, 3000), 3600, 3600, 3600ull * 2970, false, {other}, true},
        // Two cores scoring 8,000: 9,000 before the reduction for 3 or fewer cores.
        {"two cores 8000", Facts(kCoreI, kIntel, 42, "", false, 2, 4000), 8000, 7200, 8000ull * 2970, false, {core2},
         false},
    };
    for (const RatingCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below expect exactly one line, so messages from the previous case have to go
        // first.
        log_.Clear();
        KelResourceMonitor monitor;
        ASSERT_EQ(KelResourceMonitorConstructWithFacts_(&monitor, &c.facts), &monitor);
        EXPECT_EQ(KelResourceMonitorGetScore(&monitor), c.score);
        EXPECT_EQ(KelResourceMonitorGetAdjustedScore(&monitor), c.adjusted);
        EXPECT_EQ(KelResourceMonitorGetEncodingRate(&monitor), c.encodingRate);
        // Decoding follows the adjusted score even where it is the lower one. The rates in this
        // table stay below the caps, so the plain products can be compared.
        EXPECT_EQ(KelResourceMonitorGetDecodingRate(&monitor), KelUint64{c.adjusted} * 11880);
        EXPECT_EQ(KelResourceMonitorGetCoreI7(&monitor), c.coreI7);
        EXPECT_EQ(KelResourceMonitorGetNumProcessors(&monitor), c.facts.processors);
        EXPECT_EQ(KelResourceMonitorGetEncodingCpuPct(&monitor), 50u);
        EXPECT_EQ(KelResourceMonitorGetDecodingCpuPct(&monitor), 50u);

        // Keeps only the four known factor lines, in logged order, so other INFO messages can't
        // upset the comparison.
        std::vector<std::string> factorLines;
        for (const std::string &line : log_.Messages("INFO")) {
            if (line == core2 || line == amd || line == other || line == ht) {
                factorLines.push_back(line);
            }
        }
        EXPECT_EQ(factorLines, c.lines);
        EXPECT_EQ(log_.Find("CPU rating = ").size(), c.ratingLine ? 1u : 0u);
        EXPECT_EQ(log_.Count("Intel Core iX CPU with Hyper-threading support Detected."), c.coreI7 ? 1u : 0u);
        EXPECT_EQ(log_.Count("CPU = Test,1 (Test CPU)"), 1u);
        EXPECT_EQ(log_.Count("CPU Score = " + std::to_string(c.score) +
                             " & Adjusted CPU Score = " + std::to_string(c.adjusted)),
                  1u);
        KelResourceMonitorDestruct(&monitor);
    }
}

TEST_F(KelResourceMonitorTest, LogsTheBaseAndReducedRating) {
    const KelResourceMonitorFacts facts = Facts(0, kAmd, 0, "", false, 2, 2000);
    KelResourceMonitor monitor;
    KelResourceMonitorConstructWithFacts_(&monitor, &facts);
    EXPECT_EQ(log_.Count("Base CPU rating = 4000 MHz. (processors = 2, processor speed = 2000 MHz)"), 1u);
    EXPECT_EQ(log_.Count("CPU rating = 3240 MHz."), 1u);
    // The application's share of 55 per cent of the encoding rate.
    EXPECT_EQ(KelResourceMonitorSetEncodingCpuPct(&monitor, 55), 55u);
    // Dividing by 100 first gives 96,228, and 55 times that is 5,292,540.
    const KelUint64 rate = KelResourceMonitorGetEncodingRate(&monitor);
    EXPECT_EQ(55 * (rate / 100), 5292540u);
    KelResourceMonitorDestruct(&monitor);
}

TEST_F(KelResourceMonitorTest, RatesPastTheCapsKeepTheBudgetAtTheCap) {
    struct Case {
        KelUint cores, speed, encodingPct, decodingPct;
        KelUint64 encodingRate, decodingRate;
    };
    // 16 Core iX cores with hyper-threading at 4,000 MHz score 115,200: far past both caps.
    const KelUint bigAdjusted = 7000 + 6000 + 9000 + 12000 + 15000 + 6 * (115200 - 19000);
    // A rate above its cap is replaced by cap / share * 100, so that the share of it comes back to
    // the cap. The division truncates: 514,252,800 / 55 gives 9,350,050, and 55 times that is
    // 514,252,750, just under the cap. The products need 64 bits, since 514,252,800 x 100 doesn't
    // fit in 32.
    const Case cases[] = {
        {16, 4000, 55, 55, 514252800ull / 55 * 100, 943718400ull / 55 * 100},
        {16, 4000, 1, 100, 514252800ull * 100, 943718400ull},
        // 8 cores at 2,000 MHz: 28,800 → 107,800 adjusted; encoding 320,166,000 stays below its cap,
        // decoding 1,280,664,000 passes its cap at 50 per cent.
        {8, 2000, 50, 50, 320166000ull, 943718400ull / 50 * 100},
        // A share of 0 leaves the rate as it is (the budget is 0 anyway).
        {8, 2000, 0, 0, 320166000ull, 1280664000ull},
    };
    for (const Case &c : cases) {
        const KelResourceMonitorFacts facts = Facts(kCoreI, kIntel, 42, "", true, c.cores, c.speed);
        KelResourceMonitor monitor;
        KelResourceMonitorConstructWithFacts_(&monitor, &facts);
        if (c.cores == 16) {
            EXPECT_EQ(KelResourceMonitorGetAdjustedScore(&monitor), bigAdjusted);
        }
        // Both shares are set before the rates are read, because a capped rate depends on its
        // share. With a share of 0 there is nothing to divide by, and the uncapped rate is
        // expected.
        KelResourceMonitorSetEncodingCpuPct(&monitor, c.encodingPct);
        KelResourceMonitorSetDecodingCpuPct(&monitor, c.decodingPct);
        EXPECT_EQ(KelResourceMonitorGetEncodingRate(&monitor), c.encodingRate) << c.cores << " " << c.encodingPct;
        EXPECT_EQ(KelResourceMonitorGetDecodingRate(&monitor), c.decodingRate) << c.cores << " " << c.decodingPct;
        KelResourceMonitorDestruct(&monitor);
    }
}

TEST_F(KelResourceMonitorTest, RatesThisMachineAndMeasuresUsage) {
    KelResourceMonitor monitor;
    ASSERT_EQ(KelResourceMonitorConstruct(&monitor), &monitor);
    EXPECT_EQ(KelResourceMonitorGetNumProcessors(&monitor), KelProcessorGetNumPhysicalCores());
    EXPECT_GT(KelResourceMonitorGetScore(&monitor), 0u);
    EXPECT_EQ(log_.Find("CPU Score = ").size(), 1u);
    // The load of the machine is unknown, so only the upper limit of 100 per cent can be checked,
    // on two calls in a row.
    EXPECT_LE(KelResourceMonitorCalcCpuUsage(&monitor), 100u);
    EXPECT_LE(KelResourceMonitorCalcCpuUsage(&monitor), 100u);
    KelResourceMonitorDestruct(&monitor);
}

}  // namespace
