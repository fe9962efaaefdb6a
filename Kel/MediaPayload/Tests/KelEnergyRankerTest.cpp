#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/MediaPayload/KelEnergyRanker.h"
#include "Kel/MediaPayload/KelMediaPayload.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000000000;

KelBool StartMediaPayload() { return KelMediaPayloadInitialize(); }
void StopMediaPayload() { KelMediaPayloadUninitialize(); }

struct TestClock {
    TestClock() { KelTimeSetTestClock_(true, 900 * kSec); }
    ~TestClock() { KelTimeSetTestClock_(false, 0); }
};

// A ranker and named candidates on the test clock, with the ranker's log.
class EnergyRankerTest : public ::testing::Test {
  protected:
    TestClock clock;
    keltest::LogCapture log{"info@KelEnergyRanker", StartMediaPayload, StopMediaPayload};
    KelTestAllocator alloc;
    KelEnergyRanker ranker;
    std::vector<KelEnergyRankerCandidate> candidates = std::vector<KelEnergyRankerCandidate>(6);

    void SetUp() override {
        ASSERT_EQ(&ranker, KelEnergyRankerConstruct(&ranker, alloc.Get()));
        for (size_t i = 0; i < candidates.size(); ++i) {
            ASSERT_TRUE(KelEnergyRankerCandidateConstruct(&candidates[i], &ranker, alloc.Get()));
            ASSERT_TRUE(KelEnergyRankerCandidateSetName(&candidates[i], std::string(1, char('A' + i)).c_str()));
        }
    }
    void TearDown() override {
        for (KelEnergyRankerCandidate &c : candidates) {
            KelEnergyRankerCandidateDestruct(&c);
        }
        KelEnergyRankerDestruct(&ranker);
        EXPECT_EQ(0u, alloc.BlocksLive());
    }
    KelEnergyRankerCandidate *C(char name) { return &candidates[static_cast<size_t>(name - 'A')]; }
    bool Update(char name, int dbfs) {
        KelBool changed = true;
        EXPECT_TRUE(KelEnergyRankerCandidateUpdate(C(name), static_cast<KelInt8>(dbfs), true, &changed));
        return changed;
    }
    KelInt32 Rank(char name) { return KelEnergyRankerCandidateGetRank(C(name)); }
    // The names in list order, front (lowest rank) to back (rank 1).
    std::string Order() {
        std::string s;
        for (KelListLink *p = KelListBegin(&ranker.list).node; p != KelListEnd(&ranker.list).node; p = p->next) {
            const KelEnergyRankerCandidate *c = *KelListIteratorContentOf<KelEnergyRankerCandidatePtr>(
                KelList_KelEnergyRankerCandidatePtrIterator{p});
            s += KelStringGetCStr(&c->name);
            EXPECT_EQ(p, c->node);
        }
        return s;
    }
    size_t LinesContaining(const std::string &text) {
        size_t n = 0;
        for (const auto &line : log.Lines()) {
            n += line.message.find(text) != std::string::npos;
        }
        return n;
    }
};

TEST(EnergyRankerTable, IsTenToTheTenthOfEachDecibel) {
    const struct {
        int i;
        KelUint32 linear;
    } rows[] = {{0, 1}, {1, 1}, {2, 2}, {5, 3}, {9, 8}, {10, 10}, {30, 1000}, {60, 1000000}, {95, 3162277660u}};
    for (const auto &row : rows) {
        EXPECT_EQ(row.linear, kelEnergyRankerLinearEnergy[row.i]) << row.i;
    }
}

TEST(EnergyRankerSmoothing, TakesNineTenthsOfTheOldAndATenthOfTheNew) {
    TestClock clock;
    KelTestAllocator alloc;
    const struct {
        KelUint64 before;
        int dbfs;
        KelUint64 after;
        const char *why;
    } rows[] = {
        {0, -36, 100000, "1,000,000 / 10"},
        {100000, -36, 190000, "90,000 + 100,000"},
        {0, -96, 0, "the floor's 1 / 10 is 0"},
        {0, -120, 0, "below the floor counts as the floor"},
        {0, 0, 316227766, "0 dBFS takes the top entry, as -1 does"},
        {0, -1, 316227766, "the top entry"},
        {25, -80, 22, "25 / 10 * 9 + 40 / 10: integer steps in that order"},
        {19, -83, 11, "19 / 10 * 9 + 2"},
    };
    KelEnergyRankerCandidate c;
    ASSERT_TRUE(KelEnergyRankerCandidateConstruct(&c, nullptr, alloc.Get()));
    EXPECT_EQ(-96, KelEnergyRankerCandidateGetEnergy(&c));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        KelEnergyRankerCandidateSetWeightedEnergy(&c, row.before);
        KelTimeAdvanceTestClock_(kMs);
        KelEnergyRankerCandidateSetEnergy(&c, static_cast<KelInt8>(row.dbfs));
        EXPECT_EQ(row.after, KelEnergyRankerCandidateGetWeightedEnergy(&c));
        EXPECT_EQ(row.dbfs, KelEnergyRankerCandidateGetEnergy(&c));
        EXPECT_EQ(KelTimeGetCurrentMonotonicTime(), KelEnergyRankerCandidateGetEnergyUpdateTime(&c));
    }
    KelBool changed = true;
    EXPECT_TRUE(KelEnergyRankerCandidateUpdate(&c, -10, false, &changed)) << "no ranker: smoothing only";
    EXPECT_FALSE(changed);
    EXPECT_EQ(-1, KelEnergyRankerCandidateGetRank(&c));
    KelEnergyRankerCandidateDestruct(&c);
}

TEST_F(EnergyRankerTest, FirstSpeakerInAnEmptyRankerTakesRankOne) {
    EXPECT_TRUE(Update('A', -36));
    EXPECT_EQ(100000u, KelEnergyRankerCandidateGetWeightedEnergy(C('A')));
    EXPECT_EQ(1, Rank('A'));
    EXPECT_EQ("A", Order());
    EXPECT_EQ(1u, LinesContaining("from rank -1 to 1 with energy 100000(liear average) -36(dBFS) "));
    EXPECT_FALSE(Update('A', -36)) << "rank 1 stays";
}

TEST_F(EnergyRankerTest, QuietCandidatesNeverRank) {
    // The integer smoothing settles where w / 10 * 9 + table / 10 == w: at 19
    // for -76 dBFS (adding 10 a time), 2 for -83 dBFS; below 20 no climbing.
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(Update('A', -76));
        EXPECT_FALSE(Update('B', -83));
    }
    EXPECT_EQ(19u, KelEnergyRankerCandidateGetWeightedEnergy(C('A')));
    EXPECT_EQ(2u, KelEnergyRankerCandidateGetWeightedEnergy(C('B')));
    EXPECT_EQ(-1, Rank('A'));
    EXPECT_EQ(-1, Rank('B'));
    EXPECT_EQ("", Order());
    EXPECT_TRUE(Update('A', -75)) << "adding 12: 19 / 10 * 9 + 12 = 21";
    EXPECT_EQ(21u, KelEnergyRankerCandidateGetWeightedEnergy(C('A')));
    EXPECT_EQ(1, Rank('A'));
}

// A at -20, B at -30, C at -40 dBFS (one update each from 0: 3,981,071,
// 398,107 and 39,810), all fresh.
TEST_F(EnergyRankerTest, LouderNewcomerPushesTheLowestOut) {
    EXPECT_TRUE(Update('A', -20));
    EXPECT_TRUE(Update('B', -30));
    EXPECT_TRUE(Update('C', -40));
    EXPECT_EQ("CBA", Order());
    EXPECT_EQ(3, Rank('C'));
    // D at -25 dBFS (1,258,925): two thirds of it (839,282) reach B's energy
    // but not A's.
    EXPECT_TRUE(Update('D', -25));
    EXPECT_EQ(2, Rank('D'));
    EXPECT_EQ(3, Rank('B'));
    EXPECT_EQ(-1, Rank('C'));
    EXPECT_EQ(nullptr, C('C')->node);
    EXPECT_EQ("BDA", Order());
    // E no louder than the lowest ranked, with every rank taken: stays out.
    EXPECT_FALSE(Update('E', -30));
    EXPECT_EQ(-1, Rank('E'));
    // With room for four it takes rank 4.
    KelEnergyRankerSetMaxRank(&ranker, 4);
    EXPECT_EQ(4u, KelEnergyRankerGetMaxRank(&ranker));
    KelEnergyRankerCandidateSetWeightedEnergy(C('E'), 0);
    EXPECT_TRUE(Update('E', -30));
    EXPECT_EQ("EBDA", Order());
    EXPECT_EQ(4, Rank('E'));
}

TEST_F(EnergyRankerTest, ListedCandidatesClimbPastQuieterOnesOnly) {
    Update('A', -20);
    Update('B', -30);
    Update('C', -40);
    // C's energy rises past B's but not A's: B and C trade places.
    KelEnergyRankerCandidateSetWeightedEnergy(C('C'), 0);
    EXPECT_TRUE(Update('C', -26));  // 1,000,000: B's 398,107 is below two thirds
    EXPECT_EQ("BCA", Order());
    EXPECT_EQ(3, Rank('B'));
    EXPECT_EQ(2, Rank('C'));
    // Falling energies move no one down by their own update.
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(Update('C', -90));
        EXPECT_FALSE(Update('A', -90));
    }
    EXPECT_EQ("BCA", Order());
    // The loudest climbs all the way.
    KelEnergyRankerCandidateSetWeightedEnergy(C('B'), 0);
    EXPECT_TRUE(Update('B', -10));
    EXPECT_EQ("CAB", Order());
    EXPECT_EQ(1, Rank('B'));
    EXPECT_EQ(2, Rank('A'));
    EXPECT_EQ(3, Rank('C'));
}

TEST_F(EnergyRankerTest, SilenceForMoreThanTwoSecondsIsOvertaken) {
    const struct {
        KelTime gap;
        bool overtaken;
    } rows[] = {{2 * kSec, false}, {2 * kSec + 1, true}, {2500 * kMs, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.gap);
        KelEnergyRankerCandidateSetRanker(C('A'), &ranker);
        KelEnergyRankerCandidateSetRanker(C('B'), &ranker);
        KelEnergyRankerCandidateSetWeightedEnergy(C('A'), 0);
        KelEnergyRankerCandidateSetWeightedEnergy(C('B'), 0);
        Update('A', -10);
        KelTimeAdvanceTestClock_(row.gap);
        const size_t degradedBefore = LinesContaining("Degrading Energy due to timeout for candidate A");
        EXPECT_TRUE(Update('B', -40)) << "B ranks either way";
        EXPECT_EQ(row.overtaken ? 1 : 2, Rank('B'));
        EXPECT_EQ(row.overtaken ? 2 : 1, Rank('A'));
        EXPECT_EQ(row.overtaken ? 0u : 39810717u, KelEnergyRankerCandidateGetWeightedEnergy(C('A')));
        EXPECT_EQ(row.overtaken ? 1u : 0u, LinesContaining("Degrading Energy due to timeout for candidate A") -
                                                degradedBefore);
    }
}

TEST_F(EnergyRankerTest, LeavingMovesTheLowerRanksUpAndTheyReportItOnce) {
    Update('A', -20);
    Update('B', -30);
    Update('C', -40);
    KelEnergyRankerCandidateSetRanker(C('B'), nullptr);  // B leaves
    EXPECT_EQ(-1, Rank('B'));
    EXPECT_EQ(nullptr, C('B')->ranker);
    EXPECT_EQ("CA", Order());
    EXPECT_EQ(2, Rank('C'));
    EXPECT_EQ(1, Rank('A'));
    EXPECT_TRUE(Update('C', -40)) << "rank unchanged, but moved by the removal";
    EXPECT_EQ(1u, LinesContaining("and rank 2 due to removal of a higher ranked candidate "));
    EXPECT_FALSE(Update('C', -40)) << "reported once";
    // Destruction leaves the same way.
    KelEnergyRankerCandidateDestruct(C('A'));
    KelEnergyRankerCandidateConstruct(C('A'), &ranker, alloc.Get());
    EXPECT_EQ(1, Rank('C'));
    EXPECT_EQ("C", Order());
}

TEST_F(EnergyRankerTest, CopiesAndAssignmentsHoldNoNode) {
    Update('A', -20);
    Update('B', -30);
    KelEnergyRankerCandidate copy;
    ASSERT_TRUE(KelEnergyRankerCandidateConstructCopy(&copy, C('B')));
    EXPECT_EQ(2, KelEnergyRankerCandidateGetRank(&copy));
    EXPECT_EQ(nullptr, copy.node);
    EXPECT_EQ(&ranker, copy.ranker);
    EXPECT_STREQ("B", KelStringGetCStr(&copy.name));
    EXPECT_EQ(KelEnergyRankerCandidateGetWeightedEnergy(C('B')), KelEnergyRankerCandidateGetWeightedEnergy(&copy));
    KelEnergyRankerCandidateDestruct(&copy);
    EXPECT_EQ("BA", Order()) << "destroying an unlisted copy touches no list";

    // Assigning over a listed candidate takes it out first.
    ASSERT_EQ(C('A'), KelEnergyRankerCandidateAssign(C('A'), C('C')));
    EXPECT_EQ("B", Order());
    EXPECT_EQ(1, Rank('B'));
    EXPECT_EQ(-1, Rank('A'));
    EXPECT_STREQ("C", KelStringGetCStr(&C('A')->name));

    // A ranker going away detaches its candidates.
    KelEnergyRanker other;
    ASSERT_TRUE(KelEnergyRankerConstructCopy(&other, &ranker));
    KelEnergyRankerCandidateSetRanker(C('D'), &other);
    Update('D', -20);
    EXPECT_EQ(1, Rank('D'));
    KelEnergyRankerDestruct(&other);
    EXPECT_EQ(-1, Rank('D'));
    EXPECT_EQ(nullptr, C('D')->ranker);
    EXPECT_EQ(nullptr, C('D')->node);
    // Assigning a ranker detaches its own candidates too.
    KelEnergyRanker empty;
    ASSERT_TRUE(KelEnergyRankerConstruct(&empty, alloc.Get()));
    KelEnergyRankerSetMaxRank(&empty, 5);
    ASSERT_EQ(&ranker, KelEnergyRankerAssign(&ranker, &empty));
    EXPECT_EQ(5u, KelEnergyRankerGetMaxRank(&ranker));
    EXPECT_EQ(nullptr, C('B')->ranker);
    EXPECT_EQ("", Order());
    KelEnergyRankerDestruct(&empty);
}

TEST_F(EnergyRankerTest, ARefusedNodeLeavesTheCandidateUnlisted) {
    alloc.FailNth(1, true);
    Update('A', -20);
    alloc.FailNone();
    EXPECT_EQ(1, Rank('A')) << "the rank is set before the node";
    EXPECT_EQ(nullptr, C('A')->node);
    EXPECT_EQ("", Order());
    KelEnergyRankerCandidateSetRank(C('A'), -1);
}

// Candidates updated from threads of their own, as the receive threads of
// several streams do: the list keeps ranks 1 to n, each node its own.
TEST_F(EnergyRankerTest, ConcurrentUpdatesKeepTheRanksWhole) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i) {
        threads.emplace_back([this, i, seed] {
            std::mt19937 rng(seed + static_cast<uint32_t>(i));
            for (int n = 0; n < 2000; ++n) {
                KelBool changed;
                KelEnergyRankerCandidateUpdate(&candidates[i], static_cast<KelInt8>(-static_cast<int>(rng() % 97)),
                                               true, &changed);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    const std::string order = Order();
    ASSERT_LE(order.size(), 3u);
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(static_cast<KelInt32>(order.size() - i), Rank(order[i])) << order;
    }
    for (char name = 'A'; name <= 'D'; ++name) {
        EXPECT_EQ(order.find(name) == std::string::npos, Rank(name) == -1) << name;
    }
}

}  // namespace
